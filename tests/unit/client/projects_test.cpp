// Server information, sign-in, projects, shares, views, tokens and bot users.
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/paging.h"
#include "loopback_server.h"
#include "support/error.h"
#include "support/fake_morvane.h"
#include "support/record.h"

namespace tolvy::client {
namespace {

using Code = ErrorCode;
using testing::Answer;
using testing::LoopbackServer;
using testing::Pages;
using testsupport::FakeMorvane;

// Permission groups come out sorted by key (labels before tasks), while the actions inside a group
// keep their list order. A created time that was never set prints as year 1 in UTC.
TEST(ClientRecords, RequestBodies) {
  APIToken token;
  token.Title = "tolvy bot";
  token.Permissions = {{"tasks", {"read_one", "read_all"}}, {"labels", {"create"}}};
  token.ExpiresAt = FarFuture;
  EXPECT_EQ(support::ToJSON(token),
            R"({"title":"tolvy bot","permissions":{"labels":["create"],"tasks":["read_one","read_all"]},)"
            R"("expires_at":"9999-12-31T00:00:00Z","created":"0001-01-01T00:00:00Z"})");
  // owner_id is absent while unset and, once set to 42, is written between expires_at and created.
  token.OwnerID = 42;
  EXPECT_EQ(support::ToJSON(token),
            R"({"title":"tolvy bot","permissions":{"labels":["create"],"tasks":["read_one","read_all"]},)"
            R"("expires_at":"9999-12-31T00:00:00Z","owner_id":42,"created":"0001-01-01T00:00:00Z"})");

  // PermissionRead is written as 0. A Project with only a title still carries id 0, so id is
  // written even at zero, unlike owner_id.
  EXPECT_EQ(support::ToJSON(ProjectUser{.Username = "bot", .Permission = PermissionRead}),
            R"({"username":"bot","permission":0})");
  EXPECT_EQ(support::ToJSON(Project{.Title = "New"}), R"({"id":0,"title":"New"})");
  EXPECT_EQ(support::ToJSON(BotUserCreate{.Username = "bot-repo"}), R"({"username":"bot-repo"})");
  // An empty password is still sent as an empty string, not dropped.
  EXPECT_EQ(support::ToJSON(LoginRequest{.Username = "u", .Password = ""}), R"({"username":"u","password":""})");
  // Every field here is set, so all five appear, in the order grant_type, code, client_id,
  // redirect_uri, code_verifier.
  EXPECT_EQ(support::ToJSON(OAuthTokenRequest{.GrantType = "authorization_code", .Code = "c", .ClientID = "tolvy-cli",
                                              .RedirectURI = "http://127.0.0.1:5/callback", .CodeVerifier = "v"}),
            R"({"grant_type":"authorization_code","code":"c","client_id":"tolvy-cli",)"
            R"("redirect_uri":"http://127.0.0.1:5/callback","code_verifier":"v"})");
  // FarFuture formats with no fractional seconds, the same text the token bodies above carry.
  EXPECT_EQ(support::FormatRFC3339Nano(FarFuture), "9999-12-31T00:00:00Z");
}

// Each test gets a fresh fake holding user alice (password pw) and the bearer token "tok" bound to
// her. The client c sends that token on every request.
class ClientAccountOps : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Start();
    user = fake.AddUser({.username = "alice", .password = "pw"});
    fake.AddToken("tok", user);
    c = New(fake.BaseURL(), "tok");
  }
  FakeMorvane fake;
  int64_t user = 0;
  Client c;
};

TEST_F(ClientAccountOps, InfoLoginAndOAuthExchange) {
  // The extra unknown key in the info answer must not break decoding.
  fake.SetInfo({{"version", "v0.24.1"}, {"frontend_url", "http://x/"}, {"extra", true}});
  // This anonymous client has an empty token and a base URL with a trailing slash. The recorded
  // path /api/v2/info shows the slash is not doubled, and the next check shows that no
  // Authorization header goes out when the token is empty.
  Client anon = New(fake.BaseURL() + "/", "");
  auto info = anon.Info();
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Version, "v0.24.1");
  EXPECT_FALSE(fake.RequestsTo("GET", "/api/v2/info").front().has_authorization);

  // LongToken is serialized as long_token:true after username and password.
  auto login = anon.Login({.Username = "alice", .Password = "pw", .LongToken = true});
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_FALSE(login->Token.empty());
  auto req = fake.RequestsTo("POST", "/api/v2/login").front();
  EXPECT_EQ(req.body, R"({"username":"alice","password":"pw","long_token":true})");

  // A wrong password is reported as AUTH_ERROR rather than as a generic failure.
  auto bad = anon.Login({.Username = "alice", .Password = "wrong"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code(), Code::AUTH_ERROR);

  // Only grant_type and code are set, and the recorded body carries only those two, so empty OAuth
  // fields are left out. LoginRequest instead keeps an empty password.
  auto exchanged = anon.ExchangeOAuthCode({.GrantType = "authorization_code", .Code = "nope"});
  ASSERT_FALSE(exchanged);
  auto oauth = fake.RequestsTo("POST", "/api/v2/oauth/token").front();
  EXPECT_EQ(oauth.content_type, "application/json");
  EXPECT_EQ(oauth.body, R"({"grant_type":"authorization_code","code":"nope"})");
}

// The body goes out with id 0, and the fake assigns the positive ID that comes back.
TEST_F(ClientAccountOps, ProjectsSharesAndViews) {
  auto made = c.CreateProject({.Title = "Fresh"});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_GT(made->ID, 0);
  EXPECT_EQ(fake.RequestsTo("POST", "/api/v2/projects").front().body, R"({"id":0,"title":"Fresh"})");

  auto got = c.GetProject(made->ID);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Title, "Fresh");

  // Listing views sends no query string at all, so no page or per_page parameters, unlike
  // ListProjects.
  auto views = c.ListProjectViews(made->ID);
  ASSERT_TRUE(views) << views.error().Message();
  ASSERT_FALSE(views->empty());
  auto viewReq = fake.RequestsTo("GET", "/api/v2/projects/" + std::to_string(made->ID) + "/views");
  ASSERT_EQ(viewReq.size(), 1u);
  EXPECT_EQ(viewReq[0].raw_query, "");

  // The share target must already exist in the fake. PermissionReadWrite is written as 1.
  fake.AddBotUser(user, "bot-repo");
  auto share = c.ShareProjectWithUser(made->ID, {.Username = "bot-repo", .Permission = PermissionReadWrite});
  ASSERT_TRUE(share) << share.error().Message();
  EXPECT_EQ(fake.RequestsTo("POST", "/api/v2/projects/" + std::to_string(made->ID) + "/users").front().body,
            R"({"username":"bot-repo","permission":1})");
  // Sharing the same user a second time is refused with CONFLICT.
  auto again = c.ShareProjectWithUser(made->ID, {.Username = "bot-repo", .Permission = PermissionReadWrite});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Code(), Code::CONFLICT);
}

TEST_F(ClientAccountOps, TokensAndBots) {
  // An empty display name leaves "name" out of the body. Compare the request with name "X" further
  // down.
  auto bot = c.CreateBotUser("bot-repo", "");
  ASSERT_TRUE(bot) << bot.error().Message();
  EXPECT_EQ(bot->Username, "bot-repo");
  EXPECT_EQ(fake.RequestsTo("POST", "/api/v2/user/bots").front().body, R"({"username":"bot-repo"})");

  // The duplicate username fails with some refusal other than the missing-endpoint one. The exact
  // mapping of such a 400 is pinned in the loopback test below.
  auto taken = c.CreateBotUser("bot-repo", "Repo Bot");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().Code(), Code::BOT_USERS_UNAVAILABLE);

  // The token is owned by the bot just created, so its ID shows up as owner_id in the body.
  APIToken req{.Title = "bot token", .Permissions = {{"tasks", {"read_all"}}}, .ExpiresAt = FarFuture,
               .OwnerID = bot->ID};
  auto token = c.CreateToken(req);
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_FALSE(token->Token.empty());
  EXPECT_EQ(fake.RequestsTo("POST", "/api/v2/tokens").front().body,
            fmt::format(R"({{"title":"bot token","permissions":{{"tasks":["read_all"]}},)"
                        R"("expires_at":"9999-12-31T00:00:00Z","owner_id":{},"created":"0001-01-01T00:00:00Z"}})",
                        bot->ID));

  // With the bot endpoints switched off, the 404 on POST /user/bots is wrapped. The outer error is
  // BOT_USERS_UNAVAILABLE with a fixed hint, while the cause keeps NOT_FOUND and the original
  // "METHOD path: status" message.
  fake.SetBotUsersAvailable(false);
  auto gone = c.CreateBotUser("bot-other", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Code(), Code::BOT_USERS_UNAVAILABLE);
  EXPECT_EQ(gone.error().Message(), "this Morvane instance does not expose /user/bots \u2014 upgrade to a newer version");
  ASSERT_TRUE(gone.error().Cause());
  EXPECT_EQ(gone.error().Cause().Code(), Code::NOT_FOUND);
  EXPECT_TRUE(gone.error().Cause().Message().starts_with("POST /user/bots: 404 "));
}

TEST(ClientCreateBotUser, OtherRefusalsPassUnchanged) {
  // Only the 404 case is translated. A 400 keeps its own mapping (VALIDATION_ERROR), and the
  // message is built as the method, the path without /api/v2, the status and the server's message.
  LoopbackServer srv(Answer(400, R"({"message":"user with this username already exists"})"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto bot = c.CreateBotUser("x", "X");
  ASSERT_FALSE(bot);
  EXPECT_EQ(bot.error().Code(), Code::VALIDATION_ERROR);
  EXPECT_EQ(bot.error().Message(), "POST /user/bots: 400 user with this username already exists");
  EXPECT_EQ(srv.requests()[0].body, R"({"username":"x","name":"X"})");
}

// The two scripted pages come back as items 3,1 and then 2. ListProjects requests page 1 and then
// page 2 with per_page 50 and appends the items in server order, without sorting.
TEST(ClientListProjects, EveryPageInServerOrder) {
  LoopbackServer srv(Pages({R"({"items":[{"id":3,"title":"c"},{"id":1,"title":"a"}],"total_pages":2})",
                            R"({"items":[{"id":2,"title":"b"}],"total_pages":2})"}));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto projects = c.ListProjects();
  ASSERT_TRUE(projects) << projects.error().Message();
  ASSERT_EQ(projects->size(), 3u);
  EXPECT_EQ((*projects)[0].ID, 3);
  EXPECT_EQ((*projects)[1].ID, 1);
  EXPECT_EQ((*projects)[2].ID, 2);
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v2/projects?page=1&per_page=50");
  EXPECT_EQ(seen[1].target, "/api/v2/projects?page=2&per_page=50");
}

TEST(ClientListProjects, StopsAndFailures) {
  {
    // Without total_pages only the first page is read, even though a second one is scripted.
    LoopbackServer srv(Pages({R"({"items":[{"id":1}]})", R"({"items":[{"id":2}]})"}));
    Client c = New(srv.url(), "t");
    auto p = c.ListProjects();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 1u);
    EXPECT_EQ(srv.requests().size(), 1u);
  }
  {
    // A page without items ends the walk, whatever total_pages says.
    LoopbackServer srv(Pages({R"({"items":[],"total_pages":2})", R"({"items":[{"id":2}],"total_pages":2})"}));
    Client c = New(srv.url(), "t");
    auto p = c.ListProjects();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->empty());
    EXPECT_EQ(srv.requests().size(), 1u);
  }
  {
    // A failure on page 2 fails the whole call and drops the item already read from page 1. The
    // 500 maps to UNKNOWN, and the message falls back to the status text.
    LoopbackServer srv(Pages({R"({"items":[{"id":1}],"total_pages":2})", "!500"}));
    Client c = New(srv.url(), "t");
    auto p = c.ListProjects();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Code(), Code::UNKNOWN);
    EXPECT_EQ(p.error().Message(), "GET /projects: 500 Internal Server Error");
  }
}

// doListAll keeps a null item as an empty entry, so three entries come from the items 1, null and
// 2. The null items array on page 3 adds nothing, and three requests are made in all.
TEST(ClientDoListAll, KeepsAbsentEntriesAndWalksPages) {
  LoopbackServer srv(Pages({R"({"items":[{"id":1},null],"total_pages":3})", R"({"items":[{"id":2}],"total_pages":3})",
                            R"({"items":null,"total_pages":3})"}));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto all = doListAll<BotUser>(c, "/user/bots");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0]->ID, 1);
  EXPECT_FALSE((*all)[1]);
  EXPECT_EQ((*all)[2]->ID, 2);
  EXPECT_EQ(srv.requests().size(), 3u);
  EXPECT_EQ(srv.requests()[2].target, "/api/v2/user/bots?page=3&per_page=50");

  // doList fetches just one page with the given query and reports total_pages. With page=2 the
  // second scripted answer comes back, holding one item.
  auto one = doList<BotUser>(c, "/user/bots", {{"page", {"2"}}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->totalPages, 3);
  ASSERT_EQ(one->items.size(), 1u);
}

// Matching is byte-exact. "Bot-Repo" (id 1) differs in case and the null entry is skipped, so id 2
// is returned, the first exact match, ahead of id 3 on page 2.
TEST(ClientFindMyBotByUsername, ExactBytesOnly) {
  LoopbackServer srv(Pages({R"({"items":[null,{"id":1,"username":"Bot-Repo"},{"id":2,"username":"bot-repo"}],"total_pages":2})",
                            R"({"items":[{"id":3,"username":"bot-repo"}],"total_pages":2})"}));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto found = c.FindMyBotByUsername("bot-repo");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->ID, 2);

  // A prefix or a padded name finds nothing. That gives an empty optional, not an error.
  auto none = c.FindMyBotByUsername("bot-rep");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto padded = c.FindMyBotByUsername(" repo-bot");
  ASSERT_TRUE(padded);
  EXPECT_FALSE(*padded);
}

TEST(ClientFindMyBotByUsername, ListingFailurePassesUp) {
  // A listing failure is passed up unchanged: the 401 stays AUTH_ERROR and the message names the
  // GET on /user/bots.
  LoopbackServer srv(Answer(401, R"({"message":"invalid token"})"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto found = c.FindMyBotByUsername("x");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Code(), Code::AUTH_ERROR);
  EXPECT_EQ(found.error().Message(), "GET /user/bots: 401 invalid token");
}

}  // namespace
}  // namespace tolvy::client
