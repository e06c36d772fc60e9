/*
 * Tests RunCommand, which starts a program from an argument list and gives either an error or a
 * result. The result holds the captured standard output and error text, an exit status and a
 * signal number. The tests cover capture of both streams, passing arguments without a shell, and
 * output big enough to fill the pipes on both streams. They also cover the working directory and
 * environment, empty standard input, start failures, which PATH entries are searched, descriptor
 * inheritance, signal reporting and cancellation through a stop token. Two tests change
 * process-wide state (an environment variable, PATH, the current directory) and set it back
 * afterwards.
 */
#include "support/process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvy::support {
namespace {

TEST(RunCommand, CapturesBothStreamsAndTheExitStatus) {
  // The shell writes to both streams and exits with 3. The result shows that status with Signal 0,
  // since the child ended by exiting, and Success() is false.
  auto r = RunCommand({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->StdoutText, "out");
  EXPECT_EQ(r->StderrText, "err");
  EXPECT_EQ(r->ExitStatus, 3);
  EXPECT_EQ(r->Signal, 0);
  EXPECT_FALSE(r->Success());
}

TEST(RunCommand, ArgumentsReachTheChildUnchangedWithoutAShell) {
  // Each argument holds something a shell would act on: a space, $, *, quotes or ;. printf echoes
  // each one followed by |, and the text comes out unchanged only if the list reaches the program
  // directly.
  auto r = RunCommand({"printf", "%s|", "a b", "$HOME", "*", "'q'", ";x"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->StdoutText, "a b|$HOME|*|'q'|;x|");
  EXPECT_TRUE(r->Success());
}

TEST(RunCommand, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe buffer on each stream: a reader that waited for the
  // end of standard output first would hang while the child fills standard error.
  auto r = RunCommand({"sh", "-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; "
                                   "head -c 1000000 /dev/zero"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Standard output gets two runs of 1000000 bytes on either side of the 1000000 written to
  // standard error.
  EXPECT_EQ(r->StdoutText.size(), 2000000u);
  EXPECT_EQ(r->StderrText.size(), 1000000u);
}

TEST(RunCommand, WorkingDirectoryAndEnvironment) {
  testsupport::TempDir dir;
  // The second argument is the working directory the child starts in.
  auto here = RunCommand({"pwd"}, dir.path());
  ASSERT_TRUE(here.has_value());
  // pwd prints the physical path; $TMPDIR may lead through a symbolic link.
  EXPECT_EQ(here->StdoutText, std::filesystem::canonical(dir.path()).string() + "\n");

  ::setenv("TOLVY_PROCESS_TEST", "inherited", 1);
  // With no environment list given, the child inherits this process's environment, including the
  // variable set just above.
  auto inherited = RunCommand({"sh", "-c", "printf %s \"$TOLVY_PROCESS_TEST\""});
  ASSERT_TRUE(inherited.has_value());
  EXPECT_EQ(inherited->StdoutText, "inherited");

  std::vector<std::string> env = {"ONLY=this"};
  // A non-null list replaces the inherited environment entirely, so env prints the single entry.
  // The empty braces keep the default working directory.
  auto replaced = RunCommand({"env"}, {}, &env);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().Message();
  EXPECT_EQ(replaced->StdoutText, "ONLY=this\n");
  ::unsetenv("TOLVY_PROCESS_TEST");
}

TEST(RunCommand, StandardInputIsEmpty) {
  // wc -c reports zero bytes, which shows the child's standard input ends at once rather than
  // reading the test's own input.
  auto r = RunCommand({"wc", "-c"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->StdoutText, "0\n");
}

TEST(RunCommand, StartFailuresAreErrors) {
  auto missing = RunCommand({"tolvy-no-such-program-xyz"});
  ASSERT_FALSE(missing.has_value());
  // Start errors name what could not be started, so the message is searched for the program name.
  EXPECT_NE(missing.error().Message().find("tolvy-no-such-program-xyz"), std::string::npos);

  auto bad_dir = RunCommand({"true"}, "/nonexistent/tolvy/dir");
  ASSERT_FALSE(bad_dir.has_value());
  // A working directory that does not exist is a start error too, and its message names that
  // directory.
  EXPECT_NE(bad_dir.error().Message().find("/nonexistent/tolvy/dir"), std::string::npos);

  // An empty argument list is an error, not a started process.
  EXPECT_FALSE(RunCommand({}).has_value());
}

TEST(RunCommand, ProgramsAreFoundOnlyInAbsolutePathEntries) {
  testsupport::TempDir dir;
  std::string bin = dir.Path("bin");
  std::string prog = dir.Path("bin/tolvy-test-prog");
  testsupport::WriteFile(prog, "#!/bin/sh\nprintf found\n");
  ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
  // getenv may return null, so an unset PATH is kept as an empty string.
  std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // getcwd with a null buffer allocates the path, which is released with std::free once the
  // directory is restored.
  char* old_cwd = ::getcwd(nullptr, 0);

  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  // bin is an absolute path here, so the program is found by its bare name.
  auto absolute = RunCommand({"tolvy-test-prog"});

  // ".", "" and relative entries would pick up a program lying in the directory
  // the command runs in, such as a checked-out repository.
  ASSERT_EQ(::chdir(bin.c_str()), 0);
  ::setenv("PATH", (".::bin:" + old_path).c_str(), 1);
  // PATH now starts with ".", "" and the relative "bin", and the command runs inside bin. The name
  // lookup must still fail, because none of those entries is absolute.
  auto dot = RunCommand({"tolvy-test-prog"}, bin);
  // A name that contains a slash skips the PATH search and resolves against the working directory,
  // so this run succeeds.
  auto by_slash = RunCommand({"./tolvy-test-prog"}, bin);

  ::setenv("PATH", old_path.c_str(), 1);
  // PATH and the directory are restored before the assertions below, any of which may return
  // early.
  ASSERT_EQ(::chdir(old_cwd), 0);
  std::free(old_cwd);

  ASSERT_TRUE(absolute.has_value()) << absolute.error().Message();
  EXPECT_EQ(absolute->StdoutText, "found");
  ASSERT_FALSE(dot.has_value());
  EXPECT_EQ(dot.error().Message(), "exec: \"tolvy-test-prog\": executable file not found in $PATH");
  ASSERT_TRUE(by_slash.has_value()) << by_slash.error().Message();
  EXPECT_EQ(by_slash->StdoutText, "found");
}

TEST(RunCommand, OwnDescriptorsDoNotLeakIntoTheChild) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  // If the open descriptor were inherited, ls would list it as an extra entry beyond those
  // expected below.
  auto r = RunCommand({"ls", "/proc/self/fd"});
  ::close(fd);
  ASSERT_TRUE(r.has_value());
  // 0, 1, 2 and the descriptor ls itself uses to read the directory.
  EXPECT_EQ(r->StdoutText, "0\n1\n2\n3\n");
}

TEST(RunCommand, ASignalEndingTheChildIsReported) {
  // The shell sends SIGTERM to itself ($$), so it ends by a signal, and ExitStatus is -1 instead
  // of a code.
  auto r = RunCommand({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Signal, SIGTERM);
  EXPECT_EQ(r->ExitStatus, -1);
  EXPECT_FALSE(r->Success());
}

TEST(RunCommand, StopKillsTheChild) {
  std::stop_source source;
  // After 200 ms this thread requests a stop while sleep 30 is still running.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // The fourth argument is the stop token. The 10-second bound shows the child was killed with
  // SIGKILL rather than waited for through its 30 seconds.
  auto r = RunCommand({"sleep", "30"}, {}, nullptr, source.get_token());
  stopper.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Already stopped: nothing is started.
  EXPECT_FALSE(RunCommand({"true"}, {}, nullptr, source.get_token()).has_value());
}

}  // namespace
}  // namespace tolvy::support
