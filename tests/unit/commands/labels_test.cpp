/*
 * Tests the label and git helpers used by the labels command. normalizeLabelTitle and branchLabel
 * build label titles. getOrCreateLabelByTitle searches the server and posts a new label only when
 * no result has the exact title. runGit and currentGitBranch run git through a
 * support::CommandRunner, using an environment built by scrubGitEnv. The lookup tests use a local
 * test server; the git tests use real repositories in temporary directories, or a shell script
 * first on PATH that logs its arguments and environment.
 */
#include "commands/labels.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/fake_morvane.h"
#include "../../support/files.h"
#include "../../support/process.h"
#include "process_state.h"
#include "support/error.h"

namespace tolvy::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedChdir;
using testing::ScopedEnv;
using testsupport::FakeMorvane;
using testsupport::TempDir;

// The prefix is added only when the trimmed title does not start with exactly "tolvy:". A title
// that is all white space becomes empty instead of getting a prefix.
TEST(NormalizeLabelTitle, Namespaces) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"ui", "tolvy:ui"},
      {"  ui\t", "tolvy:ui"},
      {"tolvy:ui", "tolvy:ui"},
      {" tolvy:ui ", "tolvy:ui"},
      {"Tolvy:ui", "tolvy:Tolvy:ui"},  // the prefix test is case-sensitive
      {"tolvy:", "tolvy:"},
      {"", ""},
      {" \t\n", ""},
      {"\u00a0ui\u2003", "tolvy:ui"},  // Unicode white space is trimmed too
      {"needs review", "tolvy:needs review"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeLabelTitle(c.raw), c.want) << '"' << c.raw << '"';
}

TEST(BranchLabel, PlainConcatenation) {
  EXPECT_EQ(branchLabel("feature/x"), "tolvy:branch:feature/x");
  // Unlike normalizeLabelTitle, nothing is trimmed: spaces and case go into the label as given.
  EXPECT_EQ(branchLabel(" Main "), "tolvy:branch: Main ");
  EXPECT_EQ(branchLabel(""), "tolvy:branch:");
}

TEST(ScrubGitEnv, DropsGitVariablesAndForbidsOptionalLocks) {
  // Only names starting with exactly "GIT_" are dropped, and the test is case-sensitive, so "GIT",
  // "git_lower" and "MY_GIT_X" stay. The caller's GIT_OPTIONAL_LOCKS is removed, and
  // GIT_OPTIONAL_LOCKS=0 is added last, even to an empty list.
  EXPECT_THAT(scrubGitEnv({"HOME=/h", "GIT_DIR=/x", "PATH=/bin", "GIT_WORK_TREE=/y", "git_lower=1", "MY_GIT_X=2",
                           "GIT_OPTIONAL_LOCKS=1", "GIT=3"}),
              ElementsAre("HOME=/h", "PATH=/bin", "git_lower=1", "MY_GIT_X=2", "GIT=3", "GIT_OPTIONAL_LOCKS=0"));
  EXPECT_THAT(scrubGitEnv({}), ElementsAre("GIT_OPTIONAL_LOCKS=0"));
}

// ---- Finding or creating a label.

class LabelLookup : public ::testing::Test {
 protected:
  // Each lookup test starts with a running server, one user named bot, and a client that uses that
  // user's token "tok".
  LabelLookup() {
    server.Start();
    const int64_t user = server.AddUser({.username = "bot"});
    server.AddToken("tok", user);
    c = client::New(server.BaseURL(), "tok");
  }
  FakeMorvane server;
  client::Client c;
};

TEST_F(LabelLookup, PicksTheExactTitleAmongSearchResults) {
  server.AddLabel({.title = "tolvy:ui-old"});
  const int64_t want = server.AddLabel({.title = "tolvy:ui"});
  // The request log is cleared here, so the count below covers only the lookup.
  server.ClearRequests();

  Expected<client::Label> got = getOrCreateLabelByTitle(c, "tolvy:ui");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->ID, want);
  EXPECT_EQ(got->Title, "tolvy:ui");
  // An exact match needs a single GET with the title as q and no POST. The near miss
  // "tolvy:ui-old" in the same results must be passed over.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "GET");
  EXPECT_EQ(server.Requests()[0].Query("q"), "tolvy:ui");
}

TEST_F(LabelLookup, CreatesWhenOnlyOtherCaseExists) {
  const int64_t other = server.AddLabel({.title = "tolvy:UI"});
  server.ClearRequests();

  Expected<client::Label> got = getOrCreateLabelByTitle(c, "tolvy:ui");
  ASSERT_TRUE(got) << got.error().Message();
  // Matching is case-sensitive: "tolvy:UI" does not satisfy "tolvy:ui", so a second label is
  // created.
  EXPECT_NE(got->ID, other);
  EXPECT_EQ(got->Title, "tolvy:ui");
  auto posts = server.RequestsTo("POST", "/api/v2/labels");
  ASSERT_EQ(posts.size(), 1u);
  // The POST body is the whole new label record, with id 0 and both timestamps.
  EXPECT_EQ(posts[0].body,
            R"({"id":0,"title":"tolvy:ui","created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(server.Labels().size(), 2u);
}

TEST_F(LabelLookup, FailuresComeBackUnchanged) {
  server.InjectFault({.method = "GET", .path = "/api/v2/labels", .status = 403, .body = R"({"message":"no"})"});
  Expected<client::Label> got = getOrCreateLabelByTitle(c, "tolvy:ui");
  ASSERT_FALSE(got);
  // A 403 on the search comes back as AUTH_ERROR, and no create is tried.
  EXPECT_EQ(AsCoded(got.error()).Code(), ErrorCode::AUTH_ERROR);
  EXPECT_THAT(server.RequestsTo("POST", "/api/v2/labels"), IsEmpty());

  server.ClearFaults();
  server.InjectFault({.method = "POST", .path = "/api/v2/labels", .status = 500, .body = R"({"message":"boom"})"});
  got = getOrCreateLabelByTitle(c, "tolvy:ui");
  ASSERT_FALSE(got);
  // When the search works but the create fails, the server's message text reaches the caller's
  // error.
  EXPECT_THAT(got.error().Message(), ::testing::HasSubstr("boom"));
}

// ---- The branch query, with the real git.

// The real children, as the program runs them.
const support::CommandRunner realGit = support::RunCommand;

class GitBranch : public ::testing::Test {
 protected:
  // Runs git in dir with the system and global config turned off, so host settings cannot shape
  // the test repository. Any nonzero exit fails the test.
  void GitIn(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto env = testsupport::CurrentEnvironment();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    auto r = testsupport::RunProcess(args, env, dir);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  }
  TempDir dir{"tolvy-branch"};
  ScopedEnv env;
};

TEST_F(GitBranch, NamesTheCheckedOutBranch) {
  testsupport::MakeGitRepo(dir.path(), "feature/x");
  ScopedChdir cd(dir.path());
  EXPECT_EQ(currentGitBranch(realGit), "feature/x");
  // runGit already drops the trailing newline, so its raw answer equals the branch name here.
  Expected<std::string> raw = runGit(realGit, {"rev-parse", "--abbrev-ref", "HEAD"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "feature/x");
}

// In every case below, currentGitBranch gives an empty string instead of an error. runGit itself
// reports failure outside a repository and when git is missing.
TEST_F(GitBranch, NoBranchCases) {
  // Detached head.
  testsupport::MakeGitRepo(dir.Path("detached"), "main");
  GitIn(dir.Path("detached"), {"checkout", "-q", "--detach"});
  {
    ScopedChdir cd(dir.Path("detached"));
    EXPECT_EQ(currentGitBranch(realGit), "");
  }
  // A repository whose branch has no commit yet: git cannot name HEAD.
  testsupport::MakeGitRepo(dir.Path("unborn"), "main", false);
  {
    ScopedChdir cd(dir.Path("unborn"));
    EXPECT_EQ(currentGitBranch(realGit), "");
  }
  // Outside any repository.
  testsupport::WriteFile(dir.Path("plain/file"), "");
  {
    ScopedChdir cd(dir.Path("plain"));
    EXPECT_EQ(currentGitBranch(realGit), "");
    EXPECT_FALSE(runGit(realGit, {"rev-parse", "--abbrev-ref", "HEAD"}));
  }
  // No git on the search path.
  testsupport::MakeGitRepo(dir.Path("repo"), "main");
  ScopedChdir cd(dir.Path("repo"));
  // PATH now names a directory that holds only a plain file, so no git can be found. The directory
  // change stays in force to the end of the test.
  env.Set("PATH", dir.Path("plain"));
  EXPECT_EQ(currentGitBranch(realGit), "");
  EXPECT_FALSE(runGit(realGit, {"--version"}));
}

TEST(GitRunner, TheBranchQueryGoesThroughTheGivenRunner) {
  std::vector<std::string> seen;
  const support::CommandRunner fake = [&](const std::vector<std::string>& argv, const std::string&,
                                          const std::vector<std::string>* env,
                                          std::stop_token) -> Expected<support::CommandResult> {
    seen = argv;
    EXPECT_NE(env, nullptr);  // the scrubbed environment, never the caller's as is
    return support::CommandResult{.ExitStatus = 0, .StdoutText = "topic\n"};
  };
  EXPECT_EQ(currentGitBranch(fake), "topic");
  // The runner gets the full argv, starting with "git", and the trailing newline of the answer is
  // removed.
  EXPECT_EQ(seen, (std::vector<std::string>{"git", "rev-parse", "--abbrev-ref", "HEAD"}));

  const support::CommandRunner failing =
      [](const std::vector<std::string>&, const std::string&, const std::vector<std::string>*,
         std::stop_token) -> Expected<support::CommandResult> { return support::CommandResult{.ExitStatus = 128}; };
  EXPECT_EQ(currentGitBranch(failing), "");
  // A nonzero exit gives an empty branch. runGit's error text is just "exit status" followed by
  // the code.
  EXPECT_EQ(runGit(failing, {"status"}).error().Message(), "exit status 128");
}

TEST_F(GitBranch, CallerGitVariablesAreIgnored) {
  testsupport::MakeGitRepo(dir.Path("here"), "feature/here");
  testsupport::MakeGitRepo(dir.Path("other"), "other-branch");
  // These variables point at the other repository. If they were passed on, git would answer
  // other-branch instead of the working directory's branch.
  env.Set("GIT_DIR", dir.Path("other/.git")).Set("GIT_WORK_TREE", dir.Path("other"));
  ScopedChdir cd(dir.Path("here"));
  EXPECT_EQ(currentGitBranch(realGit), "feature/here");
}

// A stand-in git that records its arguments and environment and prints `out`.
void InstallFakeGit(const TempDir& bin, const std::string& out) {
  // The script writes one argument per line to the .args log and its whole environment to the .env
  // log. It then prints out through printf, so escapes in out such as \n are expanded by the
  // shell.
  testsupport::WriteFile(bin.Path("git"), "#!/bin/sh\n"
                                          "printf '%s\\n' \"$@\" > \"$FAKE_GIT_LOG.args\"\n"
                                          "env > \"$FAKE_GIT_LOG.env\"\n"
                                          "printf '" + out + "'\n");
  // The script must be executable to be run through PATH.
  ASSERT_EQ(::chmod(bin.Path("git").c_str(), 0755), 0);
}

TEST_F(GitBranch, OutputAndEnvironmentOfTheChild) {
  TempDir bin("tolvy-fake-git");
  // The output is two spaces, main, then CR LF twice. This separates runGit's trimming from
  // currentGitBranch's.
  InstallFakeGit(bin, "  main\\r\\n\\r\\n");
  env.Set("PATH", bin.path() + ":/usr/bin:/bin")
      .Set("FAKE_GIT_LOG", dir.Path("log"))
      .Set("GIT_DIR", "/nowhere")
      .Set("GIT_OPTIONAL_LOCKS", "1");

  Expected<std::string> raw = runGit(realGit, {"rev-parse", "--abbrev-ref", "HEAD"});
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(*raw, "  main");  // only the trailing run of CR and LF goes
  // currentGitBranch also trims the leading spaces that runGit keeps.
  EXPECT_EQ(currentGitBranch(realGit), "main");

  EXPECT_EQ(testsupport::ReadFile(dir.Path("log.args")), "rev-parse\n--abbrev-ref\nHEAD\n");
  const std::string childEnv = testsupport::ReadFile(dir.Path("log.env"));
  // The child sees GIT_OPTIONAL_LOCKS forced to 0 and no GIT_DIR. Ordinary variables such as
  // FAKE_GIT_LOG are passed through.
  EXPECT_THAT(childEnv, ::testing::HasSubstr("GIT_OPTIONAL_LOCKS=0\n"));
  EXPECT_THAT(childEnv, ::testing::Not(::testing::HasSubstr("GIT_DIR=")));
  EXPECT_THAT(childEnv, ::testing::Not(::testing::HasSubstr("GIT_OPTIONAL_LOCKS=1")));
  EXPECT_THAT(childEnv, ::testing::HasSubstr("FAKE_GIT_LOG=" + dir.Path("log") + "\n"));
}

TEST_F(GitBranch, DetachedAnswerAndFailingGit) {
  TempDir bin("tolvy-fake-git");
  env.Set("PATH", bin.path() + ":/usr/bin:/bin").Set("FAKE_GIT_LOG", dir.Path("log"));
  InstallFakeGit(bin, "HEAD\\n");
  // An answer of HEAD, which git gives for a detached head, counts as no branch.
  EXPECT_EQ(currentGitBranch(realGit), "");

  // Printing main and then exiting 3 shows that output is ignored once the exit status is nonzero.
  testsupport::WriteFile(bin.Path("git"), "#!/bin/sh\necho main\nexit 3\n");
  EXPECT_EQ(currentGitBranch(realGit), "");
  Expected<std::string> raw = runGit(realGit, {"status"});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().Message(), "exit status 3");
}

}  // namespace
}  // namespace tolvy::commands
