// What a failed `tolvy init` leaves behind, step by step: nothing is rolled
// back, so each failure leaves exactly what the steps before it made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "init_e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using testsupport::Fault;

// What stays after a run.
struct Leftovers {
  size_t buckets = 3;      // on the fresh view, which starts with three
  bool bot = false;        // the bot user "bot-my-app" exists
  size_t shares = 0;       // of the fresh project
  size_t minted = 0;       // API tokens on the server
  bool stored = false;     // HOME's credentials file
  bool workspace = false;  // .tolvy.yml
  // The defaulted comparison covers all six fields, so one EXPECT_EQ checks the whole server and
  // disk state.
  bool operator==(const Leftovers&) const = default;
};

// gtest calls this overload in failure messages, so a mismatch prints each field instead of raw
// bytes.
void PrintTo(const Leftovers& l, std::ostream* os) {
  *os << "{buckets " << l.buckets << ", bot " << l.bot << ", shares " << l.shares << ", minted " << l.minted
      << ", stored " << l.stored << ", workspace " << l.workspace << "}";
}

// A project "Fresh" whose Kanban view lacks In Review and Scrapped, so the
// bucket step has something to create.
class InitFailures : public InitE2E {
 public:
  // What the table's set-up steps reach.
  FakeMorvane& Server() { return server; }
  std::string HomePath(const std::string& rel) const { return home.Path(rel); }
  const std::string& App() const { return app; }
  int64_t FreshView() const { return fresh_view_; }

 protected:
  InitFailures() {
    auto seed = server.SeedKanbanProject({.title = "Fresh", .identifier = "FR"}, {"Todo", "Doing", "Done"});
    fresh_ = seed.project_id;
    fresh_view_ = seed.view_id;
  }

  // --server and --token skip those questions, and --yes-buckets and --no-hooks skip the rest, so
  // a run with no input goes through every step until one fails.
  std::vector<std::string> Args() const {
    return {"--server",      Address(),   "--token", kHumanToken, "--project", std::to_string(fresh_),
            "--yes-buckets", "--no-hooks"};
  }

  // Reads the state after a run: the server's buckets, bot, shares and tokens, plus the two files.
  Leftovers Now() const {
    return Leftovers{.buckets = server.Buckets(fresh_view_).size(),
                     .bot = BotID(kAppBot) != 0,
                     .shares = server.Shares(fresh_).size(),
                     .minted = MintedTokens(),
                     .stored = testsupport::FileExists(CredsPath()),
                     .workspace = testsupport::FileExists(ConfigPath())};
  }

  int64_t fresh_ = 0, fresh_view_ = 0;
};

struct FailureCase {
  const char* name;
  // setup gets the fixture and the argument list before the run, to inject a server fault or
  // change flags.
  std::function<void(InitFailures&, std::vector<std::string>&)> setup;
  const char* code;
  std::string message;  // the whole message, or its beginning when `prefixOnly`
  // When true, the message must start with message and carry more text after it; an empty prefix
  // then only requires a non-empty message.
  bool prefixOnly;
  Leftovers left;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InitFailureTable : public InitFailures, public testing::WithParamInterface<FailureCase> {};

TEST_P(InitFailureTable, LeavesWhatTheEarlierStepsMade) {
  const FailureCase& c = GetParam();
  std::vector<std::string> args = Args();
  // Set-up runs after Args() is built, so cases can edit flags as well as server state.
  c.setup(*this, args);
  ProcessResult r = Init(args);
  const std::string message = ExpectInitFailure(r, c.code);
  if (c.prefixOnly) {
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    // A prefix-only match must be longer than the prefix, so the cause's own text is present.
    EXPECT_GT(message.size(), c.message.size()) << "the cause's text follows";
  } else {
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(Now(), c.left);
}

// Builds a fault for a method and path. The default body gives the failing response a message
// text.
Fault At(std::string method, std::string path, int status, std::string body = R"({"message":"boom"})") {
  return Fault{.method = std::move(method), .path = std::move(path), .status = status, .body = std::move(body)};
}

// Replaces the value after an existing flag, or appends the pair. A flag that is found must be
// followed by its value.
void Arg(std::vector<std::string>& args, const std::string& name, const std::string& value) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it != args.end()) {
    *(it + 1) = value;
  } else {
    args.insert(args.end(), {name, value});
  }
}

// The snapshots build on each other as the steps succeed. 5 buckets is the three seeded ones plus
// In Review and Scrapped; then the bot, the share, one minted token and the stored credentials.
const Leftovers kNothing{};
const Leftovers kBuckets{.buckets = 5};
const Leftovers kBot{.buckets = 5, .bot = true};
const Leftovers kShared{.buckets = 5, .bot = true, .shares = 1};
const Leftovers kMinted{.buckets = 5, .bot = true, .shares = 1, .minted = 1};
const Leftovers kStored{.buckets = 5, .bot = true, .shares = 1, .minted = 1, .stored = true};

INSTANTIATE_TEST_SUITE_P(
    InitSteps, InitFailureTable,
    testing::Values(
        FailureCase{"discovery", [](auto& f, auto&) { f.Server().InjectFault(At("GET", "/api/v2/info", 503)); },
                    "VALIDATION_ERROR", "", true, kNothing},
        FailureCase{"signin",
                    [](auto&, auto& args) {
                      // Removes "--token" and its value, so the wrong password is the only
                      // credential.
                      args.erase(std::find(args.begin(), args.end(), "--token"),
                                 std::find(args.begin(), args.end(), "--token") + 2);
                      args.insert(args.end(), {"--username", "owner", "--password", "wrong"});
                    },
                    "AUTH_ERROR", "", true, kNothing},
        FailureCase{"project", [](auto&, auto& args) { Arg(args, "--project", "9999"); }, "NOT_FOUND", "", true,
                    kNothing},
        FailureCase{"view", [](auto& f, auto& args) { Arg(args, "--view", std::to_string(f.FreshView() + 100)); },
                    "NOT_FOUND", "", true, kNothing},
        FailureCase{"second bucket",
                    [](auto& f, auto&) {
                      // Only the second bucket POST fails. In Review is already made, giving 4
                      // buckets, and the message names Scrapped.
                      Fault fault = At("POST", "/api/v2/projects/*/views/*/buckets", 500);
                      fault.nth = 2;
                      f.Server().InjectFault(fault);
                    },
                    "UNKNOWN", "create bucket \"Scrapped\": ", true, Leftovers{.buckets = 4}},
        FailureCase{"bot user", [](auto& f, auto&) { f.Server().InjectFault(At("POST", "/api/v2/user/bots", 500)); },
                    "UNKNOWN", "", true, kBuckets},
        FailureCase{"share",
                    [](auto& f, auto&) { f.Server().InjectFault(At("POST", "/api/v2/projects/*/users", 404)); },
                    "UNKNOWN", "share project with bot: ", true, kBot},
        FailureCase{"routes", [](auto& f, auto&) { f.Server().InjectFault(At("GET", "/api/v2/routes", 500)); },
                    "UNKNOWN", "fetch /routes: ", true, kShared},
        FailureCase{"no permissions", [](auto& f, auto&) { f.Server().SetRoutes(nlohmann::json::object()); }, "UNKNOWN",
                    "no API token permissions available \u2014 Morvane /routes returned no matching groups", false,
                    kShared},
        FailureCase{"mint", [](auto& f, auto&) { f.Server().InjectFault(At("POST", "/api/v2/tokens", 500)); },
                    "UNKNOWN", "mint bot token: ", true, kShared},
        FailureCase{"token without text",
                    [](auto& f, auto&) {
                      // The faulted 201 carries no token text, and the server records no token, so
                      // minted stays 0 as in kShared.
                      f.Server().InjectFault(
                          At("POST", "/api/v2/tokens", 201, R"({"id":7,"title":"tolvy for Fresh"})"));
                    },
                    "UNKNOWN", "POST /tokens did not return a token plaintext \u2014 cannot continue", false, kShared},
        FailureCase{"store",
                    [](auto& f, auto&) { testsupport::WriteFile(f.HomePath(".config/tolvy"), "not a directory"); },
                    "UNKNOWN", "store bot token: ", true, kMinted},
        FailureCase{"workspace",
                    [](auto& f, auto& args) {
                      // A regular file "plain" stands where a directory is needed, so writing
                      // plain/.tolvy.yml fails after the token is stored.
                      testsupport::WriteFile(f.App() + "/plain", "");
                      args.insert(args.end(), {"--config", f.App() + "/plain/.tolvy.yml"});
                    },
                    "UNKNOWN", "write ", true, kStored}),
    [](const auto& info) {
      // Spaces in case names become underscores, because gtest test names must not contain spaces.
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(InitFailures, WorkspaceFailureNamesThePathAndKeepsTheToken) {
  testsupport::WriteFile(app + "/plain", "");
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"--config", app + "/plain/.tolvy.yml"});
  ProcessResult r = Init(args);
  const std::string message = ExpectInitFailure(r, "UNKNOWN");
  // The message names the exact path it could not write. The credentials written just before it
  // remain.
  EXPECT_TRUE(message.starts_with("write " + app + "/plain/.tolvy.yml: ")) << message;
  EXPECT_THAT(testsupport::ReadFile(CredsPath()), testing::HasSubstr("account: bot-my-app\n"));
}

TEST_F(InitFailures, ConflictOnTheShareIsTolerated) {
  // A 409 on the share counts as already shared: init succeeds and prints no "Shared project"
  // line.
  server.InjectFault(At("POST", "/api/v2/projects/*/users", 409, R"({"message":"already shared"})"));
  ProcessResult r = Init(Args());
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stderr_text, testing::HasSubstr(Progress("Project already shared with \"bot-my-app\"")));
  EXPECT_EQ(r.stderr_text.find("Shared project with"), std::string::npos);
  EXPECT_TRUE(testsupport::FileExists(ConfigPath()));
}

// Creation of the bot user answered with 404: the server has no bot users.
TEST_F(InitFailures, BotCreationWithoutTheEndpoint) {
  // A 404 on creation gets its own error code. The buckets made earlier stay, and nothing after
  // them is made.
  server.InjectFault(At("POST", "/api/v2/user/bots", 404, R"({"message":"Not Found"})"));
  ProcessResult r = Init(Args());
  EXPECT_EQ(ExpectInitFailure(r, "BOT_USERS_UNAVAILABLE"),
            "this Morvane instance does not expose /user/bots \u2014 upgrade to a newer version");
  EXPECT_EQ(Now(), kBuckets);
}

// A server that offers no bot users at all answers the lookup before the
// creation with 404 already: that is the missing endpoint, reported as such.
TEST_F(InitFailures, ServerWithoutBotUsersAtAll) {
  // Here the lookup before creation already gets 404, so no creation request is sent, and the
  // error is the same.
  server.SetBotUsersAvailable(false);
  ProcessResult r = Init(Args());
  EXPECT_EQ(ExpectInitFailure(r, "BOT_USERS_UNAVAILABLE"),
            "this Morvane instance does not expose /user/bots \u2014 upgrade to a newer version");
  EXPECT_EQ(Now(), kBuckets);
  EXPECT_TRUE(server.RequestsTo("POST", "/api/v2/user/bots").empty());
}

}  // namespace
}  // namespace tolvy::e2e
