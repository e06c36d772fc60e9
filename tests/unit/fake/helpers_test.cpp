// The end-to-end helpers: child processes, temporary directories, files and git repositories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "../../support/files.h"
#include "../../support/process.h"

namespace tolvy::testsupport {
namespace {

// A minimal environment, so the child sees only PATH.
Environment PathOnly() { return {{"PATH", "/usr/bin:/bin"}}; }

TEST(RunProcess, LargeOutputOnBothStreamsAndLargeInputDoNotDeadlock) {
  // cat echoes 1 MiB while the runner is still writing it: a runner that writes all input before
  // reading would block forever on the full pipes.
  const std::string input(1 << 20, 'x');
  // The shell echoes the 1 MiB input on stdout, then writes 300000 zero bytes turned into 'e' on
  // stderr, and exits 3.
  const ProcessResult r =
      RunProcess({"sh", "-c", "cat; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3"}, PathOnly(), "", input,
                 std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text.size(), input.size());
  EXPECT_EQ(r.stdout_text, input);
  EXPECT_EQ(r.stderr_text, std::string(300000, 'e'));
}

TEST(RunProcess, ExactEnvironmentAndWorkingDirectory) {
  TempDir dir;
  // The child gets exactly the given variables, none inherited from the test.
  const ProcessResult env = RunProcess({"env"}, {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}});
  EXPECT_EQ(env.stdout_text, "ONLY=this\nPATH=/usr/bin:/bin\n");
  // -P resolves symlinks, so the result is compared with the realpath of the temporary directory.
  const ProcessResult pwd = RunProcess({"pwd", "-P"}, PathOnly(), dir.path());
  char resolved[4096];
  ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
  EXPECT_EQ(pwd.stdout_text, std::string(resolved) + "\n");
}

TEST(RunProcess, TimeOutKillsTheWholeGroup) {
  const auto start = std::chrono::steady_clock::now();
  // The shell's child sleeps too; the output pipe stays open until the whole group is gone.
  const ProcessResult r = RunProcess({"sh", "-c", "sleep 30 & sleep 30"}, PathOnly(), "", "",
                                     std::chrono::milliseconds(300));
  // A timeout is reported with term_signal 9, SIGKILL.
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, 9);
  // Returning within 10 s shows the backgrounded sleep was killed along with the shell.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProcess, MissingProgramAndMissingDirectory) {
  const ProcessResult missing = RunProcess({"no-such-program-here"}, PathOnly());
  // 127 comes both for a program that is not found and for a working directory that does not
  // exist, with the program's name in stderr.
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_THAT(missing.stderr_text, ::testing::HasSubstr("no-such-program-here"));
  EXPECT_EQ(RunProcess({"true"}, PathOnly(), "/nonexistent/dir").exit_code, 127);
}

TEST(Files, TempDirRemovesEverythingEvenWithoutPermissions) {
  std::string kept;
  {
    TempDir dir;
    kept = dir.path();
    WriteFile(dir.Path("a/b/c.txt"), "hello");
    EXPECT_EQ(ReadFile(dir.Path("a/b/c.txt")), "hello");
    // Writing again replaces the content instead of appending to it.
    WriteFile(dir.Path("a/b/c.txt"), "bye");
    EXPECT_EQ(ReadFile(dir.Path("a/b/c.txt")), "bye");
    // With mode 0 on "a", its contents can be neither listed nor entered, and TempDir must still
    // remove the tree.
    ASSERT_EQ(chmod(dir.Path("a").c_str(), 0), 0);
  }
  EXPECT_FALSE(FileExists(kept));
  // TryReadFile gives nullopt where ReadFile throws.
  EXPECT_EQ(TryReadFile(kept + "/a/b/c.txt"), std::nullopt);
  EXPECT_THROW(ReadFile(kept + "/a/b/c.txt"), std::runtime_error);
}

TEST(Files, GitRepositoryOnTheGivenBranch) {
  TempDir dir;
  // With commit false the branch is unborn: HEAD already names feature/x, but rev-parse finds no
  // commit.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    const std::string repo = dir.Path(commit ? "with" : "unborn");
    MakeGitRepo(repo, "feature/x", commit);
    const ProcessResult head = RunProcess({"git", "symbolic-ref", "--short", "HEAD"}, CurrentEnvironment(), repo);
    EXPECT_EQ(head.stdout_text, "feature/x\n");
    const ProcessResult log = RunProcess({"git", "rev-parse", "--verify", "-q", "HEAD"}, CurrentEnvironment(), repo);
    EXPECT_EQ(log.exit_code == 0, commit);
  }
}

}  // namespace
}  // namespace tolvy::testsupport
