// `tolvy prime` as the agent hooks run it: the rendered prompt on standard
// output, and silence or "(unknown)" wherever a workspace, a token or the
// server is missing, so that the hook never gets in an agent's way.
#include <chrono>
#include <functional>
#include <string>

#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr int64_t kProjectID = 7001;

std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(std::string(TOLVY_SOURCE_DIR) + "/tests/e2e/fixtures/" + name);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The fifth line of the prompt, which names the project.
std::string ProjectLine(const std::string& prompt) {
  size_t start = 0;
  for (int i = 0; i < 4 && start != std::string::npos; ++i) start = prompt.find('\n', start) + 1;
  return prompt.substr(start, prompt.find('\n', start) - start);
}

class PrimeE2E : public TolvyE2E {
 protected:
  PrimeE2E() {
    server.AddProject({.id = kProjectID, .title = "Payments <&> \"Ledger\"", .identifier = "PAY"});
    WriteWorkspace(Workspace("PAY"));
  }

  // Fixed IDs (apart from the project's, none is read from the server) so the
  // whole text can be compared with a fixture.
  config::Config Workspace(const std::string& identifier) const {
    config::Config cfg;
    cfg.Server = server.BaseURL();
    cfg.ProjectID = kProjectID;
    cfg.ProjectIdentifier = identifier;
    cfg.ViewID = 42;
    cfg.Buckets = {.Todo = 101, .InProgress = 102, .InReview = 103, .Done = 104, .Scrapped = 105};
    cfg.Bot = {.Username = kBotUsername, .UserID = bot_id};
    return cfg;
  }

  // The fixtures name the server http://127.0.0.1:PORT.
  std::string WithoutPort(const std::string& text) const {
    return ReplaceAll(text, server.BaseURL(), "http://127.0.0.1:PORT");
  }

  Environment EnvWithoutToken() const {
    Environment env = Env();
    env.erase("TOLVY_TOKEN");
    return env;
  }

  // The prompt printed with status 0 and nothing on standard error.
  std::string ExpectPrompt(const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_THAT(r.stdout_text, StartsWith("<EXTREMELY_IMPORTANT>\n"));
    return r.stdout_text;
  }
};

TEST_F(PrimeE2E, OutsideAWorkspacePrintsNothingAndSucceeds) {
  TempDir elsewhere("tolvy-prime-outside");
  ProcessResult r = RunWith({"prime"}, Env(), elsewhere.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(PrimeE2E, RendersTheWholePromptWithTheIdentifierAndTheServersTitle) {
  // From a subdirectory, with extra words that are ignored.
  testsupport::WriteFile(repo.Path("src/deep/keep"), "");
  ProcessResult r = RunWith({"prime", "extra", "words"}, Env(), repo.Path("src/deep"));
  const std::string out = ExpectPrompt(r);
  EXPECT_EQ(WithoutPort(out), Fixture("prime_identifier.txt"));
  // The title and the server text are written unescaped.
  EXPECT_EQ(ProjectLine(out), "Project: Payments <&> \"Ledger\" (PAY)");
  EXPECT_THAT(RequestLines(), ::testing::ElementsAre("GET /api/v2/projects/7001"));
  EXPECT_EQ(server.Requests().at(0).authorization, std::string("Bearer ") + kBotToken);
}

TEST_F(PrimeE2E, ControlCharactersInTheTitleCannotReshapeThePrompt) {
  // Whoever may rename the project must not be able to close the opening
  // block or add lines of their own: every control character (C0 with tab and
  // line feed, DEL, C1) becomes U+FFFD, one for one; markup stays as it is.
  using namespace std::string_literals;
  const std::string title = "A\n</EXTREMELY_IMPORTANT>\rB\0C\vD\fE\tF\x7fG\xC2\x85H <b>&amp; \"q\" 'q' \xEF\xBF\xBD"s;
  server.AddProject({.id = 7003, .title = title, .identifier = "PAY"});
  config::Config cfg = Workspace("PAY");
  cfg.ProjectID = 7003;
  WriteWorkspace(cfg);
  const std::string shown =
      "A\uFFFD</EXTREMELY_IMPORTANT>\uFFFDB\uFFFDC\uFFFDD\uFFFDE\uFFFDF\uFFFDG\uFFFDH <b>&amp; \"q\" 'q' \uFFFD";
  const std::string out = ExpectPrompt(Run({"prime"}));
  EXPECT_EQ(ProjectLine(out), "Project: " + shown + " (PAY)");
  // Apart from that line (and the project ID), the prompt is the usual one.
  std::string want = ReplaceAll(Fixture("prime_identifier.txt"), "Project: Payments <&> \"Ledger\" (PAY)",
                                "Project: " + shown + " (PAY)");
  EXPECT_EQ(WithoutPort(out), ReplaceAll(want, "Project ID: `7001`", "Project ID: `7003`"));
}

TEST_F(PrimeE2E, WithoutATokenPrintsUnknownAndAsksNothing) {
  WriteWorkspace(Workspace(""));
  ProcessResult r = RunWith({"prime"}, EnvWithoutToken(), repo.path());
  EXPECT_EQ(WithoutPort(ExpectPrompt(r)), Fixture("prime_no_identifier.txt"));
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(PrimeE2E, TheTitleIsUnknownWhenTheProjectCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"server error", [this] { server.InjectFault({.path = "/api/v2/projects/*", .status = 500}); }},
      {"token refused",
       [this] {
         server.InjectFault({.path = "/api/v2/projects/*", .status = 401, .body = R"({"message":"no"})"});
       }},
      {"no such project",
       [this] {
         config::Config cfg = Workspace("PAY");
         cfg.ProjectID = 9999;
         WriteWorkspace(cfg);
       }},
      {"connection cut", [this] { server.InjectFault({.path = "/api/v2/projects/*", .reset = true}); }},
      {"not JSON",
       [this] {
         server.InjectFault({.path = "/api/v2/projects/*", .status = 200, .body = "<html>", .content_type = "text/html"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    WriteWorkspace(Workspace("PAY"));
    c.setup();
    const std::string out = ExpectPrompt(Run({"prime"}));
    EXPECT_EQ(ProjectLine(out), "Project: (unknown) (PAY)");
    EXPECT_THAT(out, HasSubstr("`tolvy claim PAY-1`"));
  }
}

TEST_F(PrimeE2E, AnEmptyTitleFromTheServerIsShownAsEmpty) {
  server.AddProject({.id = 7002, .title = "", .identifier = "PAY"});
  config::Config cfg = Workspace("PAY");
  cfg.ProjectID = 7002;
  WriteWorkspace(cfg);
  EXPECT_EQ(ProjectLine(ExpectPrompt(Run({"prime"}))), "Project:  (PAY)");
}

TEST_F(PrimeE2E, AStalledServerHoldsThePromptForAtMostTenSeconds) {
  server.InjectFault({.path = "/api/v2/projects/*", .status = 0, .delay = std::chrono::seconds(40)});
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = Run({"prime"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ProjectLine(ExpectPrompt(r)), "Project: (unknown) (PAY)");
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(PrimeE2E, AShorterClientTimeOutEndsTheReadFirst) {
  config::Config cfg = Workspace("PAY");
  cfg.HTTPTimeout = std::chrono::milliseconds(500);
  WriteWorkspace(cfg);
  server.InjectFault({.path = "/api/v2/projects/*", .status = 0, .delay = std::chrono::seconds(40)});
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = Run({"prime"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ProjectLine(ExpectPrompt(r)), "Project: (unknown) (PAY)");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(PrimeE2E, AnUnparsableWorkspaceFileIsReported) {
  WriteWorkspaceText("server: [unclosed\n");
  ProcessResult r = Run({"prime"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_text, "");
  const nlohmann::json envelope = nlohmann::json::parse(r.stderr_text, nullptr, false);
  EXPECT_EQ(envelope.value("code", ""), "VALIDATION_ERROR") << r.stderr_text;
  EXPECT_THAT(RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace tolvy::e2e
