/*
 * Tests the runtime in two parts. resolveTaskID turns a user's task reference into a task ID
 * through one filtered listing on a FakeMorvane server. loadRuntime builds the config and an
 * authenticated client from the working directory, the environment and a credentials store. The
 * Resolve fixture seeds a project with identifier PROJ and tasks with indexes 12, 5 and 2. The
 * Load fixture points HOME at a temporary directory, unsets the keyring variables and TOLVY_TOKEN,
 * and writes .tolvy.yml into a temporary workspace. ScopedEnv and ScopedChdir put the process
 * state back after each test.
 */
#include "commands/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "../../support/fake_morvane.h"
#include "../../support/files.h"
#include "credentials/file_backend.h"
#include "process_state.h"
#include "support/error.h"

namespace tolvy::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedChdir;
using testing::ScopedEnv;
using testsupport::FakeMorvane;
using testsupport::TempDir;

struct Failure {
  ErrorCode code;
  std::string message;
};
// What a reference should resolve to: a task ID or a coded failure.
using Want = std::variant<int64_t, Failure>;

// For an expected ID, the call must succeed with that ID. For an expected failure, it must fail
// with a code. Codes are compared by name so a mismatch prints readably, and the message must
// match exactly.
void ExpectResolves(runtime& rt, const std::string& raw, const Want& want) {
  SCOPED_TRACE("reference \"" + raw + "\"");
  Expected<int64_t> got = rt.resolveTaskID(raw);
  if (const int64_t* id = std::get_if<int64_t>(&want)) {
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, *id);
    return;
  }
  const Failure& f = std::get<Failure>(want);
  ASSERT_FALSE(got) << "resolved to " << *got;
  ASSERT_TRUE(got.error().Code().has_value()) << got.error().Message();
  EXPECT_EQ(CodeName(*got.error().Code()), CodeName(f.code));
  EXPECT_EQ(got.error().Message(), f.message);
}

class Resolve : public ::testing::Test {
 protected:
  // Tasks are added in index order 12, 5, 2, so their IDs do not follow their indexes. Resolving
  // must match on the index, not the ID.
  Resolve() {
    server.Start();
    const int64_t bot = server.AddUser({.username = "bot"});
    server.AddToken("tok", bot);
    project = server.AddProject({.title = "P", .identifier = "PROJ"});
    task12 = server.AddTask({.project_id = project, .index = 12, .title = "twelve"});
    task5 = server.AddTask({.project_id = project, .index = 5, .title = "five"});
    task2 = server.AddTask({.project_id = project, .index = 2, .title = "two"});
  }
  // Only the identifier varies. The client uses the bot's "tok" token against the fake server.
  runtime Runtime(const std::string& identifier) {
    config::Config cfg;
    cfg.Server = server.BaseURL();
    cfg.ProjectID = project;
    cfg.ProjectIdentifier = identifier;
    return runtime{cfg, client::New(server.BaseURL(), "tok")};
  }
  FakeMorvane server;
  int64_t project = 0, task12 = 0, task5 = 0, task2 = 0;
};

// The table shows these rules. Whitespace is trimmed, a leading '+' and leading zeros are
// accepted, and the identifier matches in any case. Every int64 value parses, including a bare
// "-3", while values out of range are invalid. A not-found message shows the reference as
// identifier, dash and number, so "#99" appears as "PROJ-99". The identifier is everything before
// the last '-', so "PROJ-1-2" has identifier "PROJ-1". An empty number after a dash, or a bare
// non-number, gets the message listing the three forms.
TEST_F(Resolve, ReferenceFormsWithIdentifier) {
  runtime rt = Runtime("PROJ");
  const std::string p = std::to_string(project);
  auto invalid = [](std::string quoted) { return Failure{ErrorCode::VALIDATION_ERROR, "invalid task ID " + quoted}; };
  auto forms = [](std::string quoted) {
    return Failure{ErrorCode::VALIDATION_ERROR, "invalid task ID " + quoted + " (expected PROJ-NN, #NN, or NN)"};
  };
  auto notFound = [&](std::string shown) {
    return Failure{ErrorCode::NOT_FOUND, "task " + shown + " not found in project " + p};
  };
  const std::vector<std::pair<std::string, Want>> cases = {
      {"#12", task12},
      {" \t#12  \n", task12},
      {"12", task12},
      {"+12", task12},
      {"#+5", task5},
      {"PROJ-12", task12},
      {"proj-12", task12},
      {"PROJ-0012", task12},
      {"PROJ-+5", task5},
      {" PROJ-2 ", task2},
      {"-3", notFound("PROJ--3")},
      {"#99", notFound("PROJ-99")},
      {"9223372036854775807", notFound("PROJ-9223372036854775807")},
      {"-9223372036854775808", notFound("PROJ--9223372036854775808")},
      {"", Failure{ErrorCode::VALIDATION_ERROR, "empty task ID"}},
      {" \t ", Failure{ErrorCode::VALIDATION_ERROR, "empty task ID"}},
      {"#", invalid("\"#\"")},
      {"#x", invalid("\"#x\"")},
      {"# 5", invalid("\"# 5\"")},
      {"#0x1", invalid("\"#0x1\"")},
      {"#1_000", invalid("\"#1_000\"")},
      {"#99999999999999999999", invalid("\"#99999999999999999999\"")},
      {"PROJ-x", invalid("\"PROJ-x\"")},
      {"PROJ- 12", invalid("\"PROJ- 12\"")},
      {"PROJ-99999999999999999999", invalid("\"PROJ-99999999999999999999\"")},
      {"-", forms("\"-\"")},
      {"PROJ-", forms("\"PROJ-\"")},
      {"12abc", forms("\"12abc\"")},
      {"99999999999999999999", forms("\"99999999999999999999\"")},
      {"-99999999999999999999", forms("\"-99999999999999999999\"")},
      {"ABC-12",
       Failure{ErrorCode::VALIDATION_ERROR, "task \"ABC-12\" has identifier \"ABC\", but this repo's .tolvy.yml uses \"PROJ\""}},
      {"PROJ-1-2", Failure{ErrorCode::VALIDATION_ERROR,
                           "task \"PROJ-1-2\" has identifier \"PROJ-1\", but this repo's .tolvy.yml uses \"PROJ\""}},
      {"ABC-x", Failure{ErrorCode::VALIDATION_ERROR,
                        "task \"ABC-x\" has identifier \"ABC\", but this repo's .tolvy.yml uses \"PROJ\""}},
  };
  for (const auto& [raw, want] : cases) ExpectResolves(rt, raw, want);
}

// Without an identifier, any text before the last '-' is accepted and only the number after it
// counts. A not-found reference is shown as "#" plus the number.
TEST_F(Resolve, ReferenceFormsWithoutIdentifier) {
  runtime rt = Runtime("");
  const std::string p = std::to_string(project);
  ExpectResolves(rt, "ABC-12", task12);
  ExpectResolves(rt, "PROJ-1-2", task2);
  ExpectResolves(rt, "anything at all-5", task5);
  ExpectResolves(rt, "-3", Failure{ErrorCode::NOT_FOUND, "task #-3 not found in project " + p});
  ExpectResolves(rt, "x-y", Failure{ErrorCode::VALIDATION_ERROR, "invalid task ID \"x-y\""});
}

// Matching uses full Unicode case folding, not just ASCII. "kät" and a Kelvin-sign spelling both
// match "KÄT".
TEST_F(Resolve, IdentifierComparedWithoutRegardToCase) {
  runtime rt = Runtime("KÄT");
  ExpectResolves(rt, "kät-12", task12);
  ExpectResolves(rt, "\u212A\u00C4T-12", task12);  // Kelvin sign folds to k
}

// One reference costs exactly one GET, filtered on its index, for page 1 with 50 per page.
// Malformed or mismatched references fail before any request is sent.
TEST_F(Resolve, OneFilteredListingPerReference) {
  runtime rt = Runtime("PROJ");
  server.ClearRequests();
  ASSERT_TRUE(rt.resolveTaskID("PROJ-12"));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/api/v2/projects/" + std::to_string(project) + "/tasks");
  EXPECT_EQ(reqs[0].raw_query, "filter=index+%3D+12&page=1&per_page=50");

  // A malformed reference sends nothing.
  server.ClearRequests();
  EXPECT_FALSE(rt.resolveTaskID("ABC-12"));
  EXPECT_FALSE(rt.resolveTaskID("#x"));
  EXPECT_TRUE(server.Requests().empty());
}

// The injected listing includes a null item and two tasks with index 12. The null is skipped, the
// first match (80) wins over the later one (90), and an index not in the items is reported as not
// found.
TEST_F(Resolve, FirstTaskWithTheIndexWinsWhateverElseTheServerSends) {
  runtime rt = Runtime("PROJ");
  server.InjectFault({.method = "GET",
                      .path = "/api/v2/projects/*/tasks",
                      .status = 200,
                      .body = R"({"items":[{"id":70,"index":3},null,{"id":80,"index":12},{"id":90,"index":12}],)"
                              R"("total":3,"page":1,"per_page":50,"total_pages":1})"});
  ExpectResolves(rt, "#12", int64_t{80});
  ExpectResolves(rt, "#3", int64_t{70});
  ExpectResolves(rt, "#4", Failure{ErrorCode::NOT_FOUND,
                                   "task PROJ-4 not found in project " + std::to_string(project)});
}

// A 403 from the listing comes back as AUTH_ERROR with the server's message kept.
TEST_F(Resolve, ListingFailureComesBackUnchanged) {
  runtime rt = Runtime("PROJ");
  server.InjectFault({.path = "/api/v2/projects/*/tasks", .status = 403, .body = R"({"message":"Forbidden here"})"});
  Expected<int64_t> got = rt.resolveTaskID("#12");
  ASSERT_FALSE(got);
  EXPECT_EQ(AsCoded(got.error()).Code(), ErrorCode::AUTH_ERROR);
  EXPECT_THAT(got.error().Message(), HasSubstr("Forbidden here"));
}

// ---- Loading the runtime from the working directory and the environment.

class Load : public ::testing::Test {
 protected:
  Load() {
    // No keyring (no session bus), no token unless a test sets one.
    env.Set("HOME", home.path())
        .Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
        .Set("XDG_RUNTIME_DIR", std::nullopt)
        .Set("TOLVY_TOKEN", std::nullopt);
  }
  // This writes project 7, view 8 and bot bot-x with user ID 3, plus any extra lines. The default
  // server text ends in a slash.
  void Workspace(const std::string& extra, const std::string& server = "http://127.0.0.1:9/") {
    testsupport::WriteFile(work.Path(".tolvy.yml"), "server: " + server +
                                                        "\nproject_id: 7\nview_id: 8\nbot:\n"
                                                        "    username: bot-x\n    user_id: 3\n" +
                                                        extra);
  }
  // The real dependencies, made after the environment is arranged: these
  // tests check how the runtime finds its file and token on a real machine.
  Expected<runtime> LoadRuntime() {
    Deps d = NewDeps();
    return loadRuntime(d);
  }
  TempDir home{"tolvy-load-home"};
  TempDir work{"tolvy-load-work"};
  ScopedEnv env;
};

// With no .tolvy.yml found, the error is NOT_CONFIGURED with the text below. It still matches
// config::ErrNotFound.
TEST_F(Load, NoWorkspaceFile) {
  ScopedChdir cd(work.path());
  Expected<runtime> rt = LoadRuntime();
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Code(), ErrorCode::NOT_CONFIGURED);
  EXPECT_EQ(rt.error().Message(), "no .tolvy.yml found — run `tolvy init` in your repo first");
  EXPECT_TRUE(rt.error().Is(config::ErrNotFound));
}

// The file is found by walking up from a/b, and the token comes from TOLVY_TOKEN. The client's
// base URL loses the trailing slash while the config keeps it, and http_timeout sets the client
// timeout.
TEST_F(Load, FoundUpwardAndTokenFromEnvironment) {
  Workspace("http_timeout: 45s\n");
  testsupport::WriteFile(work.Path("a/b/keep"), "");
  env.Set("TOLVY_TOKEN", "env-token");
  ScopedChdir cd(work.Path("a/b"));
  Expected<runtime> rt = LoadRuntime();
  ASSERT_TRUE(rt) << rt.error().Message();
  EXPECT_EQ(rt->cfg.ProjectID, 7);
  EXPECT_EQ(rt->cfg.Path(), work.Path(".tolvy.yml"));
  EXPECT_EQ(rt->client.Token, "env-token");
  EXPECT_EQ(rt->client.BaseURL, "http://127.0.0.1:9");
  EXPECT_EQ(rt->client.HTTPClient.Timeout, std::chrono::seconds(45));
}

// A missing, zero or negative http_timeout keeps the 30-second default; only a positive value such
// as 1500ms replaces it.
TEST_F(Load, TimeoutOnlyReplacedWhenPositive) {
  env.Set("TOLVY_TOKEN", "t");
  ScopedChdir cd(work.path());
  for (const char* extra : {"", "http_timeout: 0s\n", "http_timeout: -5s\n"}) {
    Workspace(extra);
    Expected<runtime> rt = LoadRuntime();
    ASSERT_TRUE(rt) << rt.error().Message();
    EXPECT_EQ(rt->client.HTTPClient.Timeout, std::chrono::seconds(30)) << extra;
  }
  Workspace("http_timeout: 1500ms\n");
  Expected<runtime> rt = LoadRuntime();
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->client.HTTPClient.Timeout, std::chrono::milliseconds(1500));
}

TEST_F(Load, TokenKeyedByTheServerTextAsWritten) {
  // The credentials file holds a token only for the text with the slash.
  credentials::FileBackend file(home.Path(".config/tolvy/credentials.yml"));
  // The file lives under HOME, which the fixture pointed at home, so the real dependencies read
  // this same file.
  ASSERT_FALSE(file.Set("http://127.0.0.1:9/", "bot-x", "file-token"));
  ScopedChdir cd(work.path());

  Workspace("");
  Expected<runtime> rt = LoadRuntime();
  ASSERT_TRUE(rt) << rt.error().Message();
  EXPECT_EQ(rt->client.Token, "file-token");
  EXPECT_EQ(rt->client.BaseURL, "http://127.0.0.1:9");

  Workspace("", "http://127.0.0.1:9");
  rt = LoadRuntime();
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Code(), ErrorCode::AUTH_ERROR);
  EXPECT_EQ(rt.error().Message(), "no token for bot-x on http://127.0.0.1:9 — run `tolvy login` to mint a fresh one");
  EXPECT_TRUE(rt.error().Is(credentials::ErrNotFound));
}

// A store that fails every read with its own error.
class FailingStore : public credentials::Store {
 public:
  // Every read fails, so loadRuntime's handling of a store error can be checked on its own.
  Expected<std::string> Get(std::string_view, std::string_view) override {
    return Fail(Errorf("file: parse credentials: bad"));
  }
  std::string Name() const override { return "failing"; }
  Error Set(std::string_view, std::string_view, std::string_view) override { return Errorf("not here"); }
};

// Deps are built directly here, with no real lookup. A store read failure becomes AUTH_ERROR whose
// message does not contain the store's text but whose cause keeps it. NewClient is never called.
TEST(LoadSeam, StoreFailureIsAnAuthErrorWithoutItsText) {
  config::Config cfg;
  cfg.Server = "http://127.0.0.1:9/";
  cfg.Bot.Username = "bot-x";
  int clients = 0;
  Deps d{
      .LoadWorkspace = [&]() -> Expected<config::Config> { return cfg; },
      .Store = std::make_shared<FailingStore>(),
      .NewClient =
          [&](std::string_view server, std::string_view token) {
            ++clients;
            return client::New(server, token);
          },
  };
  Expected<runtime> rt = loadRuntime(d);
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Code(), ErrorCode::AUTH_ERROR);
  EXPECT_EQ(rt.error().Message(), "no token for bot-x on http://127.0.0.1:9/ — run `tolvy login` to mint a fresh one");
  ASSERT_TRUE(rt.error().Cause());
  EXPECT_EQ(rt.error().Cause().Message(), "file: parse credentials: bad");
  EXPECT_EQ(clients, 0);  // no client without a token
}

// A credentials file with broken YAML, read through the real dependencies, gives the same
// AUTH_ERROR with a cause attached.
TEST_F(Load, StoreFailureIsAnAuthErrorWithoutItsText) {
  testsupport::WriteFile(home.Path(".config/tolvy/credentials.yml"), "credentials: [unclosed\n");
  Workspace("");
  ScopedChdir cd(work.path());
  Expected<runtime> rt = LoadRuntime();
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Code(), ErrorCode::AUTH_ERROR);
  EXPECT_EQ(rt.error().Message(),
            "no token for bot-x on http://127.0.0.1:9/ — run `tolvy login` to mint a fresh one");
  EXPECT_TRUE(rt.error().Cause());
}

// TOLVY_TOKEN is set so the only failure comes from parsing the config. loadRuntime returns it as
// VALIDATION_ERROR with exactly the message config::Load gives.
TEST_F(Load, LoadErrorsComeBackUnchanged) {
  testsupport::WriteFile(work.Path(".tolvy.yml"), "server: [\n");
  env.Set("TOLVY_TOKEN", "t");
  ScopedChdir cd(work.path());
  Expected<runtime> rt = LoadRuntime();
  ASSERT_FALSE(rt);
  Expected<config::Config> direct = config::Load(work.Path(".tolvy.yml"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(rt.error().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(rt.error().Message(), direct.error().Message());
}

}  // namespace
}  // namespace tolvy::commands
