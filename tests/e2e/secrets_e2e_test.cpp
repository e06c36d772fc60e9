// Secrets through the real binary: the bot's token, the owner's token,
// password and one-time code never show on standard output or error, nor in
// any file a run leaves outside the credential store; the files that hold a
// token are private; and the bearer token never follows a redirect to
// another host.
#include <gtest/gtest-spi.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>

#include "fault_world.h"

namespace tolvy::e2e::faults {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

int ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class SecretsE2E : public ::testing::Test {
 protected:
  SecretsE2E() {
    const Ids ids = w.IDs();
    task = w.Server().AddTask({.project_id = ids.project, .title = "Secret keeping",
                               .buckets = {{ids.view, ids.buckets.Todo}}});
    w.Git({"checkout", "-q", "-b", "feature/secrets"});
  }

  // Runs and scans; returns the result for more checks.
  ProcessResult Scan(const std::vector<std::string>& args, const std::string& input = "") {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    TimedResult tr = w.Timed(args, input);
    w.ExpectNoSecretLeaked(tr.r);
    return tr.r;
  }

  World w;
  int64_t task = 0;
};

// The scan reads the files it must read, skips only the credential store,
// and reports a secret planted anywhere else.
TEST_F(SecretsE2E, TheScanSeesWhatItMustSee) {
  EXPECT_THAT(FilesUnder(w.RepoDir()), ::testing::Contains(".tolvy.yml"));
  EXPECT_THAT(FilesUnder(w.RepoDir()), ::testing::Contains(::testing::StartsWith(".git/")));
  EXPECT_THAT(FilesUnder(w.HomeDir()), ::testing::Contains(".config/tolvy/credentials.yml"));
  EXPECT_THAT(testsupport::ReadFile(w.CredentialsPath()), HasSubstr(kSecretBotToken));
  w.ExpectNoSecretLeaked(ProcessResult{});

  testsupport::WriteFile(w.RepoDir() + "/docs/notes.txt", std::string("pasted ") + kSecretTOTP);
  ProcessResult printed;
  printed.stderr_text = std::string("Bearer ") + kSecretBotToken;
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    w.ExpectNoSecretLeaked(printed);
  }
  ASSERT_EQ(results.size(), 2);
  EXPECT_THAT(results.GetTestPartResult(0).message(), HasSubstr("standard error"));
  EXPECT_THAT(results.GetTestPartResult(1).message(), HasSubstr("repo/docs/notes.txt"));
}

TEST_F(SecretsE2E, TaskCommandsSucceedingAndFailingKeepThemOut) {
  const std::string t = std::to_string(task);
  const std::vector<std::vector<std::string>> runs = {
      {"list"},
      {"show", "PROJ-1"},
      {"claim", "PROJ-1"},
      {"create", "Another", "-s", "in-review", "--label", "x", "--parent", "PROJ-1"},
      {"update", "PROJ-1", "-c", "<p>c</p>", "--label-add", "y", "--label-remove", "x", "-s", "in-review"},
      {"prime"},
      {"api", "GET", "/tasks/" + t},
      {"api", "GET", "/nowhere"},
  };
  for (const auto& args : runs) {
    const bool refused = args.back() == "/nowhere";  // the server answers 404
    EXPECT_EQ(Scan(args).exit_code, refused ? 1 : 0);
  }

  // Refused and broken answers, where messages carry the server's text.
  w.Server().InjectFault({.path = "/api/v2/**", .status = 401, .body = R"({"message":"token rejected"})"});
  for (const auto& args : runs) {
    ProcessResult r = Scan(args);
    if (args[0] != "prime") {
      EXPECT_EQ(r.exit_code, 1);
    }
  }
  w.Server().ClearFaults();
  w.Server().InjectFault({.path = "/api/v2/**", .reset = true});
  for (const auto& args : runs) Scan(args);
  w.Server().ClearFaults();

  // The token from the environment instead of the file.
  std::filesystem::remove(w.CredentialsPath());
  Environment env = w.RunEnv();
  env["TOLVY_TOKEN"] = kSecretBotToken;
  ProcessResult r = w.RunWith({"show", "PROJ-1"}, env, w.RepoDir());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  w.ExpectNoSecretLeaked(r);
}

TEST_F(SecretsE2E, SignInTextsStayOutAndTheStoredTokenIsPrivate) {
  // Let the binary make the credential store from nothing.
  std::filesystem::remove_all(w.HomeDir() + "/.config");

  ProcessResult r = Scan({"login", "--username", "owner", "--password", kSecretPassword, "--totp", kSecretTOTP});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  w.ExpectCredentialFilesPrivate();
  EXPECT_EQ(ModeOf(w.HomeDir() + "/.config"), 0700);
  const std::string minted = w.StoredToken();
  EXPECT_THAT(minted, ::testing::StartsWith("tk_"));

  // Typed answers: the password read from standard input is not echoed.
  r = Scan({"login", "--use-password", "--totp", kSecretTOTP}, std::string("owner\n") + kSecretPassword + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stderr_text, HasSubstr("Morvane password: "));
  EXPECT_NE(w.StoredToken(), minted);

  // A wrong one-time code: refused, and neither text is reported back.
  r = Scan({"login", "--username", "owner", "--password", kSecretPassword, "--totp", "000000"});
  EXPECT_EQ(r.exit_code, 1);
  r = Scan({"login", "--token", kSecretHumanToken});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  w.ExpectCredentialFilesPrivate();

  // The task commands go on with the stored token alone.
  EXPECT_EQ(Scan({"show", "PROJ-1"}).exit_code, 0);
}

TEST_F(SecretsE2E, OnboardingWritesNoSecretIntoTheRepository) {
  std::filesystem::remove(w.RepoDir() + "/.tolvy.yml");
  std::filesystem::remove_all(w.HomeDir() + "/.config");
  const Ids ids = w.IDs();
  ProcessResult r = Scan({"init", "--server", w.Server().BaseURL(), "--project", std::to_string(ids.project),
                          "--view", std::to_string(ids.view), "--username", "owner", "--password", kSecretPassword,
                          "--totp", kSecretTOTP, "--bot-username", "bot-onboard", "--yes-buckets",
                          "--install-claude", "--install-opencode"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_TRUE(testsupport::FileExists(w.RepoDir() + "/.tolvy.yml"));
  EXPECT_TRUE(testsupport::FileExists(w.RepoDir() + "/.claude/settings.json"));
  EXPECT_TRUE(testsupport::FileExists(w.RepoDir() + "/.opencode/plugin/tolvy-prime.ts"));
  w.ExpectCredentialFilesPrivate();
  EXPECT_EQ(ModeOf(w.RepoDir() + "/.claude/settings.json"), 0600);
}

// The standard world redirected, one call at a time, to a second server on
// another port: the bearer token must not go along.
TEST_F(SecretsE2E, BearerTokenNeverFollowsARedirectToAnotherHost) {
  FakeMorvane other;
  other.Start();
  struct Case {
    int status;
    std::string method, path;
    std::vector<std::string> args;
  };
  const std::string t = std::to_string(task);
  const std::string p = std::to_string(w.ProjectID());
  const std::vector<Case> cases = {
      {302, "GET", "/api/v2/projects/" + p + "/tasks", {"list"}},
      {307, "GET", "/api/v2/tasks/" + t, {"show", "PROJ-1"}},
      {307, "POST", "/api/v2/projects/" + p + "/tasks", {"create", "Moved"}},
      {308, "POST", "/api/v2/tasks/" + t + "/comments", {"update", "PROJ-1", "-c", "<p>x</p>"}},
      {307, "GET", "/api/v2/projects/" + p, {"prime"}},
      {302, "GET", "/api/v2/tasks/" + t, {"api", "GET", "/tasks/" + t}},
      {307, "POST", "/api/v2/tokens", {"login", "--token", kSecretHumanToken}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + std::to_string(c.status));
    other.ClearRequests();
    w.Server().ClearFaults();
    w.Server().InjectFault({.method = c.method, .path = c.path, .status = c.status, .body = "",
                            .headers = {{"Location", other.BaseURL() + c.path}}, .times = 1});
    ProcessResult r = Scan(c.args);
    const auto followed = other.Requests();
    ASSERT_THAT(followed, ::testing::Not(IsEmpty())) << r.stderr_text;
    for (const RecordedRequest& req : followed) {
      EXPECT_FALSE(req.has_authorization) << req.method << " " << req.path << ": " << req.authorization;
    }
    // The first server saw the token; the second saw nothing secret at all.
    EXPECT_TRUE(w.Server().Requests().back().has_authorization);
    for (const RecordedRequest& req : followed) {
      for (const std::string& s : w.Secrets()) {
        EXPECT_EQ(req.body.find(s), std::string::npos) << s;
        EXPECT_EQ(req.raw_query.find(s), std::string::npos) << s;
      }
    }
  }
}

}  // namespace
}  // namespace tolvy::e2e::faults
