/*
 * Tests three helpers. RepoRoot returns the top of the git repository that holds the start
 * directory; outside a repository, without git on PATH, or with a stop already requested, it
 * returns the start itself, made absolute and normalized. SuggestedBotUsername turns a directory's
 * last name into a bot user name. Config::FormatTaskID joins a project identifier and a task
 * index. Each RepoRoot case builds its own directories under a TempDir, and git's view of the
 * environment is changed only through ScopedEnv, which puts the old value back when the scope
 * ends.
 */
#include "config/config.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "temp_dir.h"

namespace tolvy::config {
namespace {

using testing::TempDir;

// A fatal assertion in a void helper returns only from the helper, so the calling test goes on
// after a failed git run.
void Git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto r = support::RunCommand(args, dir);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(r->Success()) << r->StderrText;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the guard; every use here
  // passes a string literal.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was unset, so the destructor removes it again instead of setting it to
  // an empty value.
  std::optional<std::string> old_;
};

TEST(RepoRoot, InsideARepositoryGivesItsTop) {
  TempDir dir;
  // A blank at the end of a directory name is part of the path.
  std::string repo = dir.Mkdir("my repo ");
  Git(repo, {"init", "-q"});
  std::string deep = dir.Mkdir("my repo /src/pkg");
  // The repository's own directory and a directory two levels below it both resolve to the same
  // top.
  for (const std::string& start : {repo, deep}) {
    auto root = RepoRoot({}, start);
    ASSERT_TRUE(root.has_value()) << root.error().Message();
    EXPECT_EQ(*root, repo) << start;
  }
}

TEST(RepoRoot, OutsideARepositoryGivesTheAbsoluteStart) {
  TempDir dir;
  std::string plain = dir.Mkdir("plain/sub");
  // GIT_CEILING_DIRECTORIES keeps git from finding a repository above the temp dir.
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", dir.path().c_str());
  auto root = RepoRoot({}, plain);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, plain);

  // The working directory is shared by the whole process, so it is put back before any ASSERT can
  // return early and leave later tests in the temp dir.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Relative to dir, the "." and the trailing slash drop out, so "plain/./sub/" gives
  // dir/plain/sub.
  auto relative = RepoRoot({}, "plain/./sub/");
  auto empty_start = RepoRoot({}, "");
  std::filesystem::current_path(old);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(*relative, plain);
  ASSERT_TRUE(empty_start.has_value());
  EXPECT_EQ(*empty_start, dir.path());
}

TEST(RepoRoot, WithoutGitTheStartIsTheRoot) {
  TempDir dir;
  std::string repo = dir.Mkdir("repo");
  Git(repo, {"init", "-q"});
  std::string sub = dir.Mkdir("repo/sub");
  // PATH names a directory that is never created, so git cannot be found and the subdirectory
  // comes back instead of the repository top.
  ScopedEnv path("PATH", (dir / "empty-bin").c_str());
  auto root = RepoRoot({}, sub);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, sub);
}

TEST(RepoRoot, AStoppedContextFallsBackToTheStart) {
  TempDir dir;
  std::string repo = dir.Mkdir("repo");
  Git(repo, {"init", "-q"});
  std::stop_source stopped;
  stopped.request_stop();
  // The stop is requested before the call, yet the result is still normalized: "repo/../repo"
  // gives dir/repo.
  auto root = RepoRoot(stopped.get_token(), dir / "repo/../repo");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, repo);
}

// Going by these cases, names are lower-cased and each run of spaces, dots, hyphens or underscores
// becomes one hyphen, trimmed at both ends. Tabs and non-ASCII letters are dropped unless
// lower-casing turns them into ASCII. The result is "bot" alone when nothing survives.
TEST(SuggestedBotUsername, Examples) {
  struct Case {
    std::string dir;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/home/me/My Repo.Next", "bot-my-repo-next"},
      {"/src/__x__", "bot-x"},
      {"API_Server", "bot-api-server"},
      {"/w/\xc3\x9cn\xc3\xaf" "code", "bot-ncode"},  // Ünïcode
      {"/", "bot"},
      {"", "bot"},  // "." has nothing that survives
      {"-", "bot"},
      {"/w/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "bot"},  // 日本語
      {"/w/repo/", "bot-repo"},
      {"/w/repo///", "bot-repo"},
      {"/w/a..b--c  d", "bot-a-b-c-d"},
      {"/w/tab\there", "bot-tabhere"},
      {"/w/v1.2.3", "bot-v1-2-3"},
      {"/w/\xc4\xb0STANBUL", "bot-istanbul"},  // İ lower-cases to i
      {"/w/\xe2\x84\xaa" "elvin", "bot-kelvin"},  // KELVIN SIGN lower-cases to k
      {"/w/caf\xc3\xa9!", "bot-caf"},
  };
  for (const Case& c : cases) EXPECT_EQ(SuggestedBotUsername(c.dir), c.want) << c.dir;
}

TEST(FormatTaskID, WithAndWithoutIdentifier) {
  struct Case {
    std::string identifier;
    int64_t index;
    std::string want;
  };
  // With an identifier the index follows a hyphen; without one it follows "#". Zero and negative
  // indexes are printed as they are.
  const std::vector<Case> cases = {
      {"PROJ", 7, "PROJ-7"},
      {"", 7, "#7"},
      {"PROJ", 12, "PROJ-12"},
      {"", -3, "#-3"},
      {"AB", 0, "AB-0"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.ProjectIdentifier = c.identifier;
    EXPECT_EQ(cfg.FormatTaskID(c.index), c.want);
  }
}

}  // namespace
}  // namespace tolvy::config
