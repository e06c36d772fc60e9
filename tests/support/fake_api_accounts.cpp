// Account endpoints of the stand-in server: info, routes, login, the user, bot users, API tokens,
// and the OAuth authorize page with its PKCE code exchange.
#include <algorithm>
#include <cctype>
#include <openssl/sha.h>

#include "support/fake_api_common.h"

namespace tolvy::testsupport {
namespace {

Reply GetInfo(Call& c) { return JSONReply(200, c.st.InfoJSON()); }

Reply GetRoutes(Call& c) { return JSONReply(200, c.st.RoutesJSON()); }

Reply GetUser(Call& c) { return JSONReply(200, c.st.UserJSON(c.user_id)); }

// All fields are read before f.bad is checked, so a wrongly typed field is reported before any
// credential check.
Reply Login(Call& c) {
  Reply r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  const std::string username = f.Str("username").value_or("");
  const std::string password = f.Str("password").value_or("");
  const std::string totp = f.Str("totp_passcode").value_or("");
  // long_token is read only so that a non-boolean value is flagged; its value changes nothing
  // here.
  f.Bool("long_token");
  if (!f.bad.empty()) return f.BadReply();
  if (username.empty() || password.empty()) return ErrorReply(400, "Please provide a username and password.", 1010);
  const FakeUser* u = c.st.FindUserByName(username);
  // A user with no password, such as a bot made by CreateBot, can never log in this way.
  if (u == nullptr || u->password.empty() || u->password != password) {
    return ErrorReply(401, "Wrong username or password.", 1011);
  }
  // A passcode is demanded only from users that have one set, and it must match exactly.
  if (!u->totp.empty() && totp != u->totp) return ErrorReply(401, "Invalid totp passcode.", 1017);
  // Each login adds a new token with a fresh secret; earlier ones are not removed.
  FakeToken t{.token = c.st.NewSecret("session-"), .user_id = u->id, .title = "login"};
  c.st.AddTokenLocked(t);
  return JSONReply(200, {{"token", t.token}});
}

// ---- Bot users.

Reply ListBots(Call& c) {
  // When bots are switched off in the state, the route answers 404 as if it did not exist.
  if (!c.st.bots_available) return ErrorReply(404, "Not Found");
  std::vector<json> items;
  for (const auto& [id, u] : c.st.users) {
    // bot_owner_id 0 marks an ordinary user, so only bots owned by the caller are listed.
    if (u.bot_owner_id != 0 && u.bot_owner_id == c.user_id) items.push_back(c.st.BotJSON(u));
  }
  return PagedReply(c, items);
}

Reply CreateBot(Call& c) {
  if (!c.st.bots_available) return ErrorReply(404, "Not Found");
  // A bot calling this is refused, so every bot made here is owned by an ordinary user.
  if (c.st.users.at(c.user_id).bot_owner_id != 0) return ErrorReply(403, "Bot users cannot own bot users.", 1020);
  Reply r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  const std::string username = f.Str("username").value_or("");
  const std::string name = f.Str("name").value_or("");
  if (!f.bad.empty()) return f.BadReply();
  // Checks run in the order empty, taken, prefix, so a taken name without the bot- prefix reports
  // the duplicate.
  if (username.empty()) return ErrorReply(400, "The username cannot be empty.", 1004);
  if (c.st.FindUserByName(username) != nullptr) {
    return ErrorReply(400, "A user with this username already exists.", 1001);
  }
  if (!username.starts_with("bot-")) return ErrorReply(400, "Bot usernames must start with \"bot-\".", 1021);
  // The bot gets no password, so Login refuses it; CreateToken lets its owner make tokens for it.
  FakeUser bot{.username = username, .name = name, .bot_owner_id = c.user_id};
  const int64_t id = c.st.AddUserLocked(bot);
  return JSONReply(201, c.st.BotJSON(c.st.users[id]));
}

// ---- API tokens.

bool OwnsUser(const FakeMorvane::State& st, int64_t owner, int64_t user) {
  // owner owns user when both are the same, or when user is a bot whose bot_owner_id is owner; an
  // id missing from users is owned only by itself.
  if (owner == user) return true;
  auto it = st.users.find(user);
  return it != st.users.end() && it->second.bot_owner_id == owner;
}

Reply ListTokens(Call& c) {
  std::vector<json> items;
  for (const auto& [id, t] : c.st.tokens) {
    // Only API tokens of the caller and of the caller's bots are listed; TokenJSON gets false here
    // and true only in CreateToken's 201 answer.
    if (t.api_token && OwnsUser(c.st, c.user_id, t.user_id)) items.push_back(c.st.TokenJSON(t, false));
  }
  return PagedReply(c, items);
}

Reply CreateToken(Call& c) {
  Reply r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  const std::string title = f.Str("title").value_or("");
  const std::string expires = f.Str("expires_at").value_or("");
  const int64_t owner = f.Int("owner_id").value_or(0);
  if (!f.bad.empty()) return f.BadReply();
  if (title.empty()) return ErrorReply(400, "The token title cannot be empty.", 14001);
  auto expiry = ParseRFC3339(expires);
  if (!expiry) return ErrorReply(400, "The token needs an expiry date.", 14002);
  // The expiry must be after the state's own clock, not the host's time.
  if (*expiry <= c.st.clock) return ErrorReply(400, "The token expiry date must be in the future.", 14003);
  // permissions maps a group name to an array of action names; a missing, non-object or empty
  // value gets one shared error.
  const json perms = body->value("permissions", json());
  if (!perms.is_object() || perms.empty()) return ErrorReply(400, "At least one permission is required.", 14004);
  const json offered = c.st.RoutesJSON();
  Permissions granted;
  for (auto it = perms.begin(); it != perms.end(); ++it) {
    if (!it.value().is_array()) return ErrorReply(400, "Invalid value for permissions.", 2002);
    for (const json& action : it.value()) {
      if (!action.is_string()) return ErrorReply(400, "Invalid value for permissions.", 2002);
      const std::string a = action.get<std::string>();
      // Each action must be a key under its group in the routes listing; e.g.
      // {"tasks":["read_all"]} passes only if RoutesJSON()["tasks"] has a "read_all" key.
      if (!offered.contains(it.key()) || !offered[it.key()].is_object() || !offered[it.key()].contains(a)) {
        return ErrorReply(400, "Permission " + a + " of group " + it.key() + " is invalid.", 14005);
      }
      granted[it.key()].push_back(a);
    }
  }
  // Permissions are checked before the owner, so a bad permission is reported even for a user that
  // does not exist.
  const int64_t user = owner == 0 ? c.user_id : owner;
  if (!c.st.users.contains(user)) return ErrorReply(404, "The user does not exist.", 1005);
  if (!OwnsUser(c.st, c.user_id, user)) {
    return ErrorReply(403, "Tokens can only be made for yourself or your bot users.", 14006);
  }
  FakeToken t{.token = c.st.NewSecret("tk_"), .user_id = user, .title = title, .api_token = true,
              .permissions = granted, .expires_at = expires};
  const int64_t id = c.st.AddTokenLocked(t);
  return JSONReply(201, c.st.TokenJSON(c.st.tokens[id], true));
}

Reply DeleteToken(Call& c) {
  auto it = c.st.tokens.find(c.ids[0]);
  // Unknown ids, non-API tokens and tokens of users the caller does not own all get the same 404.
  if (it == c.st.tokens.end() || !it->second.api_token || !OwnsUser(c.st, c.user_id, it->second.user_id)) {
    return ErrorReply(404, "The token does not exist.", 14007);
  }
  c.st.tokens.erase(it);
  return JSONReply(200, {{"message", "Successfully deleted."}});
}

// ---- OAuth.

Reply OAuthError(const std::string& error, const std::string& description) {
  // The description appears twice, once as error_description and once as message.
  return JSONReply(400, {{"error", error}, {"error_description", description}, {"message", description}, {"code", 400}});
}

bool VerifierOK(const std::string& v) {
  // RFC 7636: 43 to 128 characters of the unreserved set.
  return v.size() >= 43 && v.size() <= 128 && std::all_of(v.begin(), v.end(), [](unsigned char ch) {
           return std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
         });
}

Reply IssueTokens(FakeMorvane::State& st, int64_t user_id) {
  // The access token is stored like a login token, and a refresh token is kept against the user in
  // refresh_tokens until it is used.
  FakeToken t{.token = st.NewSecret("oauth-"), .user_id = user_id, .title = "oauth"};
  st.AddTokenLocked(t);
  const std::string refresh = st.NewSecret("refresh-");
  st.refresh_tokens[refresh] = user_id;
  return JSONReply(200, {{"access_token", t.token}, {"token_type", "bearer"}, {"expires_in", 3600},
                         {"refresh_token", refresh}});
}

Reply OAuthToken(Call& c) {
  // Only the media type before any ';' counts, compared in lower case: "Application/JSON;
  // charset=utf-8" becomes "application/json".
  const std::string type = Lower(c.req.content_type.substr(0, c.req.content_type.find(';')));
  if (type != "application/json") return OAuthError("invalid_request", "the token request must be a JSON body");
  // Parses without throwing; bad JSON comes back discarded and is answered as invalid_request.
  json body = json::parse(c.req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return OAuthError("invalid_request", "the body is not a JSON object");
  Fields f{body};
  const std::string grant = f.Str("grant_type").value_or("");
  const std::string code = f.Str("code").value_or("");
  const std::string client_id = f.Str("client_id").value_or("");
  const std::string redirect_uri = f.Str("redirect_uri").value_or("");
  const std::string verifier = f.Str("code_verifier").value_or("");
  const std::string refresh = f.Str("refresh_token").value_or("");
  if (!f.bad.empty()) return OAuthError("invalid_request", "invalid value for " + f.bad);
  if (grant == "refresh_token") {
    auto it = c.st.refresh_tokens.find(refresh);
    if (it == c.st.refresh_tokens.end()) return OAuthError("invalid_grant", "unknown refresh token");
    const int64_t user = it->second;
    // The refresh token is erased before new ones are issued, so each one works once and the pair
    // rotates.
    c.st.refresh_tokens.erase(it);
    return IssueTokens(c.st, user);
  }
  if (grant != "authorization_code") return OAuthError("unsupported_grant_type", "unsupported grant type");
  auto g = std::find_if(c.st.grants.begin(), c.st.grants.end(), [&](const OAuthGrant& x) { return x.code == code; });
  if (code.empty() || g == c.st.grants.end() || g->used) {
    return OAuthError("invalid_grant", "the authorization code is invalid or was already used");
  }
  // A code is spent by any exchange attempt, as a real server would do against replay.
  g->used = true;
  // These checks come after the code is marked used, so a mismatched client, redirect or verifier
  // still spends the code.
  if (client_id != g->client_id) return OAuthError("invalid_client", "client_id does not match the authorization");
  if (redirect_uri != g->redirect_uri) {
    return OAuthError("invalid_grant", "redirect_uri does not match the authorization");
  }
  if (!VerifierOK(verifier)) return OAuthError("invalid_request", "code_verifier is malformed");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The challenge must equal the base64url text of the SHA-256 of the verifier's bytes; a 32-byte
  // digest takes 43 base64url characters without padding, the only challenge length OAuthAuthorize
  // accepts.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  if (Base64URL(digest, sizeof digest) != g->challenge) {
    return OAuthError("invalid_grant", "code_verifier does not match the code_challenge");
  }
  return IssueTokens(c.st, g->user_id);
}

Reply HTMLReply(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<!doctype html><html><body><p>" + text + "</p></body></html>";
  return r;
}

}  // namespace

// Not listed in AccountRoutes; takes the state and request directly. A bad redirect_uri or a
// missing client_id is answered with an HTML page instead of a redirect, and every later error
// redirects with error, error_description and the echoed state.
Reply OAuthAuthorize(FakeMorvane::State& st, const RecordedRequest& req) {
  const std::string redirect_uri = req.Query("redirect_uri");
  const std::string client_id = req.Query("client_id");
  if (!redirect_uri.starts_with("http://") && !redirect_uri.starts_with("https://")) {
    return HTMLReply(400, "invalid redirect_uri");
  }
  if (client_id.empty()) return HTMLReply(400, "missing client_id");
  const std::string state = req.Query("state");
  auto redirect = [&](const std::vector<std::pair<std::string, std::string>>& params) {
    // Joins with '&' when redirect_uri already has a query, else with '?'; values are
    // query-escaped, while keys are written as given.
    std::string url = redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&");
    bool first = true;
    for (const auto& [k, v] : params) {
      url += (first ? "" : "&") + k + "=" + URLQueryEscape(v);
      first = false;
    }
    Reply r;
    r.status = 302;
    r.content_type = "text/html; charset=utf-8";
    r.headers.push_back({"Location", url});
    r.body = "<a href=\"" + url + "\">Found</a>.";
    return r;
  };
  auto fail = [&](const std::string& error, const std::string& description) {
    return redirect({{"error", error}, {"error_description", description}, {"state", state}});
  };
  // A configured denial overrides every check that follows it.
  if (st.oauth_denial) return fail(st.oauth_denial->first, st.oauth_denial->second);
  if (req.Query("response_type") != "code") return fail("unsupported_response_type", "response_type must be code");
  if (req.Query("code_challenge_method") != "S256") {
    return fail("invalid_request", "code_challenge_method must be S256");
  }
  const std::string challenge = req.Query("code_challenge");
  if (challenge.size() != 43) return fail("invalid_request", "code_challenge must be a SHA-256 digest");
  const FakeUser* approver = nullptr;
  // The approver is the named user when oauth_approver is set, else the first non-bot user met
  // while iterating users; a name that matches no one leads to access_denied.
  if (!st.oauth_approver.empty()) {
    approver = st.FindUserByName(st.oauth_approver);
  } else {
    for (const auto& [id, u] : st.users) {
      if (u.bot_owner_id == 0) {
        approver = &u;
        break;
      }
    }
  }
  if (approver == nullptr) return fail("access_denied", "no user approved the request");
  OAuthGrant g{st.NewSecret("code-"), client_id, redirect_uri, challenge, approver->id, false};
  st.grants.push_back(g);
  return redirect({{"code", g.code}, {"state", state}});
}

// Each entry gives method, path, a permission group and action (empty for the account basics), a
// flag that is false only for /info, /login and /oauth/token, and the handler.
std::vector<Route> AccountRoutes() {
  return {
      {"GET", "/info", "", "", false, GetInfo},
      {"GET", "/routes", "", "", true, GetRoutes},
      {"POST", "/login", "", "", false, Login},
      {"POST", "/oauth/token", "", "", false, OAuthToken},
      {"GET", "/user", "", "", true, GetUser},
      {"GET", "/user/bots", "user_bots", "read_all", true, ListBots},
      {"POST", "/user/bots", "user_bots", "create", true, CreateBot},
      {"GET", "/tokens", "tokens", "read_all", true, ListTokens},
      {"POST", "/tokens", "tokens", "create", true, CreateToken},
      {"DELETE", "/tokens/{id}", "tokens", "delete", true, DeleteToken},
  };
}

}  // namespace tolvy::testsupport
