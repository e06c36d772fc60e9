// Server information, sign-in, project, share, view, token and bot-user operations.
#include <fmt/format.h>

#include "client/client.h"
#include "client/paging.h"
#include "support/error.h"

namespace tolvy::client {

Expected<client::Info> Client::Info() {
  return decoded<client::Info>([&](client::Info* out) { return Do("GET", "/info", {}, nullptr, out); });
}

// The request body carries username and password always, and totp_passcode and long_token only
// when set. See LoginRequest's field list.
Expected<LoginResponse> Client::Login(const LoginRequest& req) {
  return decoded<LoginResponse>([&](LoginResponse* out) { return Do("POST", "/login", {}, req, out); });
}

// Sends every OAuthTokenRequest field that is set. Only grant_type travels when empty.
Expected<OAuthTokenResponse> Client::ExchangeOAuthCode(const OAuthTokenRequest& req) {
  return decoded<OAuthTokenResponse>(
      [&](OAuthTokenResponse* out) { return Do("POST", "/oauth/token", {}, req, out); });
}

Expected<std::vector<Project>> Client::ListProjects() {
  // Walks the listing through doListAll before presentOnly reduces it. A failure on any page fails
  // the whole listing, and no partial list is returned.
  auto all = doListAll<Project>(*this, "/projects");
  if (!all) return Fail(all.error());
  return presentOnly(std::move(*all));
}

Expected<Project> Client::GetProject(int64_t id) {
  return decoded<Project>([&](Project* out) { return Do("GET", fmt::format("/projects/{}", id), {}, nullptr, out); });
}

// Project's id and title are always sent, so a new project goes out with "id": 0. A zero
// parent_project_id is left out, which makes the project top-level.
Expected<Project> Client::CreateProject(const Project& p) {
  return decoded<Project>([&](Project* out) { return Do("POST", "/projects", {}, p, out); });
}

Expected<ProjectUser> Client::ShareProjectWithUser(int64_t projectID, const ProjectUser& share) {
  return decoded<ProjectUser>(
      [&](ProjectUser* out) { return Do("POST", fmt::format("/projects/{}/users", projectID), {}, share, out); });
}

Expected<std::vector<ProjectView>> Client::ListProjectViews(int64_t projectID) {
  // A single doList call with no query, not the doListAll walk that ListProjects uses.
  auto page = doList<ProjectView>(*this, fmt::format("/projects/{}/views", projectID), {});
  if (!page) return Fail(page.error());
  return presentOnly(std::move(page->items));
}

Expected<APIToken> Client::CreateToken(const APIToken& token) {
  return decoded<APIToken>([&](APIToken* out) { return Do("POST", "/tokens", {}, token, out); });
}

// Only a NOT_FOUND, as read through AsCoded, becomes BOT_USERS_UNAVAILABLE. The coded error is
// wrapped as its cause. Any other error comes back as the original err, not the coded copy.
Error BotUsersUnavailable(const Error& err) {
  Error coded = AsCoded(err);
  if (coded.Code() != ErrorCode::NOT_FOUND) return err;
  return WrapCoded(ErrorCode::BOT_USERS_UNAVAILABLE, coded,
                   "this Morvane instance does not expose /user/bots \u2014 upgrade to a newer version");
}

Expected<BotUser> Client::CreateBotUser(std::string_view username, std::string_view name) {
  // Built outside the lambda because the lambda captures by reference and reads it during the
  // call.
  const BotUserCreate body{std::string(username), std::string(name)};
  auto bot = decoded<BotUser>([&](BotUser* out) { return Do("POST", "/user/bots", {}, body, out); });
  // Only creation maps a missing endpoint this way. ListBotUsers, and so FindMyBotByUsername, pass
  // the raw error through.
  if (!bot) return Fail(BotUsersUnavailable(bot.error()));
  return bot;
}

Expected<std::vector<BotUser>> Client::ListBotUsers() {
  auto all = doListAll<BotUser>(*this, "/user/bots");
  if (!all) return Fail(all.error());
  return presentOnly(std::move(*all));
}

// Fetches every bot across all pages and compares usernames exactly. The first match is moved out
// of the local list. No match gives an empty optional, while a failed listing gives an error.
Expected<std::optional<BotUser>> Client::FindMyBotByUsername(std::string_view username) {
  auto bots = ListBotUsers();
  if (!bots) return Fail(bots.error());
  for (auto& b : *bots) {
    if (b.Username == username) return std::optional<BotUser>(std::move(b));
  }
  return std::optional<BotUser>();
}

}  // namespace tolvy::client
