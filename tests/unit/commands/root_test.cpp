/*
 * Tests the root command tree and the Execute entry point. RunRoot builds the root with NewDeps
 * but swaps in string writers for output and errors, runs the arguments, and returns the error
 * message with the standard output text; it also checks that nothing reached the error writer.
 * CaptureFd redirects a raw file descriptor into a temporary file for code that writes to the
 * process streams directly. The tests cover subcommand order, sorted help, the version flag,
 * argument counts, and Execute's exit status and JSON error envelope, including exceptions that
 * escape a run function.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/root.h"

namespace tolvy::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Catches what is written straight to one of the process's descriptors.
class CaptureFd {
 public:
  // All stdio buffers are flushed before the redirect, so earlier buffered output does not land in
  // the capture. saved_ keeps a duplicate of the original descriptor for restoring later.
  explicit CaptureFd(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd)) {
    std::fflush(nullptr);
    dup2(fileno(file_), fd_);
  }
  // The descriptor is restored here only if Release has not already done it, since Release sets
  // saved_ to -1.
  ~CaptureFd() {
    if (saved_ >= 0) Release();
    std::fclose(file_);
  }
  // A second flush pushes any buffered stdio output into the temporary file before the original
  // descriptor is put back. The file is then read from its start.
  std::string Release() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  int fd_;
  std::FILE* file_;
  int saved_;
};

struct Outcome {
  std::string err;
  std::string out;
};

// An empty err string means the command succeeded.
Outcome RunRoot(const std::vector<std::string>& args) {
  support::StringWriter out, errout;
  Deps d = NewDeps();
  d.Out = &out;
  d.Err = &errout;
  cli::Command root = Root("v9.9.9", d);
  Error err = root.Execute(args);
  EXPECT_EQ(errout.Str(), "");
  return {err ? err.Message() : "", out.Str()};
}

// Each name must be found at or after the position just past the previous match, so the present
// commands form a subsequence of the fixed order. With {"version", "show", "prime"}, pos goes 0,
// 1, 4, 8.
TEST(Root, SubcommandsComeInTheFixedOrder) {
  const std::vector<std::string> order = {"version", "init",  "list",  "show", "create",
                                          "update",  "claim", "prime", "api",  "login"};
  Deps d;
  cli::Command root = Root("v1", d);
  std::vector<std::string> names;
  for (const cli::Command* c : root.Commands()) names.push_back(c->Name());
  // Every command present is one of the ten, in the fixed relative order.
  size_t pos = 0;
  for (const auto& name : names) {
    auto it = std::find(order.begin() + static_cast<std::ptrdiff_t>(pos), order.end(), name);
    ASSERT_NE(it, order.end()) << name << " is unexpected or out of order";
    pos = static_cast<size_t>(it - order.begin()) + 1;
  }
  for (const char* built_here : {"version", "show", "claim", "prime"}) {
    EXPECT_NE(root.FindChild(built_here), nullptr) << built_here;
  }
  EXPECT_FALSE(root.Runnable());
  EXPECT_TRUE(root.Flags().Empty());
}

// Running with no arguments prints help and no error. The command list is sliced out of the help
// text to check its order.
TEST(Root, BareCallPrintsTheSortedHelp) {
  Outcome o = RunRoot({});
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, StartsWith("tolvy — a wisps-shaped CLI for Morvane\n\nUsage:\n  tolvy [command]\n\n"
                                "Available Commands:\n"));
  EXPECT_THAT(o.out, HasSubstr("\n  completion  Generate the autocompletion script for the specified shell\n"));
  EXPECT_THAT(o.out, HasSubstr("\n  help        Help about any command\n"));
  EXPECT_THAT(o.out, HasSubstr("\n  show        Show a task by PROJ-NN, #NN, or numeric ID\n"));
  EXPECT_THAT(o.out, HasSubstr("\nFlags:\n  -h, --help      help for tolvy\n  -v, --version   version for tolvy\n"));
  // The listed names are in byte order.
  size_t start = o.out.find("Available Commands:\n") + 20;
  size_t end = o.out.find("\n\n", start);
  std::vector<std::string> listed;
  for (size_t p = start; p < end;) {
    size_t nl = o.out.find('\n', p);
    listed.push_back(o.out.substr(p + 2, o.out.find(' ', p + 2) - (p + 2)));
    p = nl == std::string::npos ? end : nl + 1;
  }
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_GE(listed.size(), 6u);
}

// Only the root knows -v and --version; subcommands reject them as unknown flags.
TEST(Root, VersionFlagOnTheRootOnly) {
  EXPECT_EQ(RunRoot({"-v"}).out, "tolvy version v9.9.9\n");
  EXPECT_EQ(RunRoot({"--version"}).out, "tolvy version v9.9.9\n");
  EXPECT_EQ(RunRoot({"show", "-v"}).err, "unknown shorthand flag: 'v' in -v");
  EXPECT_EQ(RunRoot({"prime", "--version"}).err, "unknown flag: --version");
}

// show and claim each require exactly one argument. A wrong count produces the message below and
// no output, while "claim -h" prints help to the output writer.
TEST(Root, ShowAndClaimTakeExactlyOneArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"show"}, "accepts 1 arg(s), received 0"},
      {{"show", "1", "2"}, "accepts 1 arg(s), received 2"},
      {{"claim"}, "accepts 1 arg(s), received 0"},
      {{"claim", "PROJ-1", "x"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    Outcome o = RunRoot(c.args);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  Outcome help = RunRoot({"claim", "-h"});
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out,
            "Claim a task: assign the bot, move to In Progress, tag with branch\n\nUsage:\n  tolvy claim <id> [flags]\n\n"
            "Flags:\n  -h, --help   help for claim\n");
}

// prime accepts any number of arguments, so no argument-count error may appear.
TEST(Root, PrimeTakesAnyArgumentsAndHasItsLongHelp) {
  Outcome o = RunRoot({"prime", "a", "b", "c"});
  EXPECT_THAT(o.err, Not(HasSubstr("arg(s)")));
  Outcome help = RunRoot({"help", "prime"});
  EXPECT_THAT(help.out, StartsWith("Renders the embedded prompt template against this repo's .tolvy.yml and\n"));
  EXPECT_THAT(help.out, HasSubstr("silently with status 0 — that makes the hook safe to install globally.\n\nUsage:\n"
                                  "  tolvy prime [flags]\n"));
}

// With the real dependencies, "version" writes to file descriptor 1 and ignores extra words.
TEST(Root, VersionCommandWritesToStandardOutput) {
  Deps d = NewDeps();
  cli::Command root = Root("v9.9.9", d);
  CaptureFd capture(1);
  Error err = root.Execute({"version", "ignored", "words"});
  std::string written = capture.Release();
  EXPECT_FALSE(err);
  EXPECT_EQ(written, "v9.9.9\n");

  // The same through the seam, and nothing on the error stream.
  EXPECT_EQ(RunRoot({"version"}).out, "v9.9.9\n");
}

// An unknown command exits with status 1. It writes a JSON envelope with the code and the escaped
// error text to stderr and nothing to stdout. --version exits with 0 and writes only to stdout.
TEST(Execute, ExitStatusAndEnvelope) {
  {
    CaptureFd err(2);
    CaptureFd out(1);
    EXPECT_EQ(Execute("v2", {"shwo"}), 1);
    EXPECT_EQ(out.Release(), "");
    EXPECT_EQ(err.Release(),
              "{\"code\":\"UNKNOWN\",\"error\":\"unknown command \\\"shwo\\\" for \\\"tolvy\\\"\\n\\n"
              "Did you mean this?\\n\\tshow\\n\"}\n");
  }
  {
    CaptureFd err(2);
    CaptureFd out(1);
    EXPECT_EQ(Execute("v2", {"--version"}), 0);
    EXPECT_EQ(out.Release(), "tolvy version v2\n");
    EXPECT_EQ(err.Release(), "");
  }
}

// An exception that escapes a run function (a thread that cannot start,
// memory running out) is reported like any failure instead of ending the
// process through std::terminate.
TEST(Execute, EscapingExceptionBecomesTheEnvelope) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
  };
  // The expected message is the exception's what() text, JSON-escaped. A thrown value that is not
  // an exception class gets a fixed message.
  const Case cases[] = {
      {"system error", [] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
       std::system_error(EAGAIN, std::generic_category(), "thread").what()},
      {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"text with quotes", [] { throw std::runtime_error("bad \"x\"\n"); }, "bad \\\"x\\\"\\n"},
      {"not an exception class", [] { throw 42; }, "unexpected failure of an unknown kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::StringWriter out, errout;
    Deps d;
    d.Out = &out;
    d.Err = &errout;
    // "login --token t" reaches LoadWorkspace, so the exception escapes during the run. The lambda
    // captures c by reference, which stays valid for this loop pass.
    d.LoadWorkspace = [&]() -> Expected<config::Config> {
      c.raise();
      return config::Config{};
    };
    EXPECT_EQ(Execute("v1", {"login", "--token", "t"}, d), 1);
    EXPECT_EQ(out.Str(), "");
    EXPECT_EQ(errout.Str(), "{\"code\":\"UNKNOWN\",\"error\":\"" + c.message + "\"}\n");
  }
}

// Even when the error writer itself throws, Execute returns 1 and lets no exception escape.
TEST(Execute, EnvelopeThatCannotBeWrittenGivesUpQuietly) {
  struct Throwing : support::Writer {
    Error Write(std::string_view) override { throw std::bad_alloc(); }
  } throwing;
  Deps d;
  d.Out = &throwing;
  d.Err = &throwing;
  d.LoadWorkspace = []() -> Expected<config::Config> { throw std::runtime_error("boom"); };
  int status = 0;
  EXPECT_NO_THROW(status = Execute("v1", {"login"}, d));
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace tolvy::commands
