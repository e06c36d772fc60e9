/*
 * Tests the command tree end to end. TestRoot builds a root with show, list, create and fail
 * subcommands whose handlers write into a RunLog. RunTree executes that root on one argument
 * vector, with standard output and standard error captured in string writers, and returns the
 * error text, both streams and the log as one Outcome. The table tests then check which of three
 * results each input gives: help or version text with no handler run, a framework error with
 * nothing printed, or exactly one handler run with the words and flags it saw. The remaining tests
 * cover error codes passing through, unknown help topics, the completion command, moving the tree
 * and the suggestion rules.
 */
#include "cli/command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/error.h"

namespace tolvy::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What a handler saw, for the tests to check.
struct RunLog {
  std::string command;  // empty when no handler ran
  // Positional words left after flags and their values were removed, as the handler received them.
  Args args;
  // Only ListCmd fills this, with its status list joined by commas, so an empty list logs an empty
  // string.
  std::string status;
};

// A small tree shaped like the real one, built by functions as the real
// commands are (so it is moved around before running).
Command ShowCmd(RunLog* log) {
  // ExactArgs(1) rejects zero or two words before Run is reached, which is why the argument-count
  // cases in FrameworkErrors expect an empty log.
  return Command({
      .Use = "show <id>",
      .Short = "Show a task",
      .Args = ExactArgs(1),
      .Run = [log](Command& cmd, const Args& args) -> Error {
        log->command = cmd.CommandPath();
        log->args = args;
        return {};
      },
  });
}

Command ListCmd(RunLog* log) {
  struct ListFlags {
    bool ready = false;
    std::vector<std::string> status;
    std::string branch;
  };
  // The flag storage is on the heap and shared with the handler's capture, so the addresses given
  // to Flags() stay valid after cmd is returned and moved into the root; a local struct would be
  // gone when this function returns.
  auto flags = std::make_shared<ListFlags>();
  Command cmd({
      .Use = "list",
      .Aliases = {"ls"},
      .Short = "List tasks",
      .Long = "List the tasks.\n\nFilters combine.\n",
      .Run = [log, flags](Command& cmd, const Args& args) -> Error {
        log->command = cmd.CommandPath();
        log->args = args;
        log->status = fmt::format("{}", fmt::join(flags->status, ","));
        return {};
      },
  });
  cmd.Flags().Bool(&flags->ready, "ready", false, "only ready tasks");
  cmd.Flags().StringList(&flags->status, "status", {}, "filter by status (repeatable)");
  // With an optional value a bare --branch stores the marker instead of taking the next word, so
  // in "list --branch main" the word main stays a positional argument.
  cmd.Flags().String(&flags->branch, "branch", "", "only tasks of a branch").OptionalValue("__auto__");
  return cmd;
}

// Returns a coded error so that RunErrorsComeBackUnchanged can check that the code survives
// Execute.
Command FailCmd() {
  return Command({
      .Use = "fail",
      .Short = "Always fails",
      .Run = [](Command&, const Args&) -> Error { return NewCoded(ErrorCode::CONFLICT, "it failed"); },
  });
}

Command TestRoot(RunLog* log) {
  // The root has a Version but no Run, so with no subcommand Execute prints kRootHelp, and -v
  // prints "app version v1.2.3".
  Command root({.Use = "app", .Short = "app — does things", .Version = "v1.2.3"});
  root.Add(ShowCmd(log));
  root.Add(ListCmd(log));
  root.Add(Command({.Use = "create <title>",
                    .Aliases = {"c"},
                    .Short = "Create a task",
                    .Args = ExactArgs(1),
                    .Run = [log](Command& cmd, const Args& args) -> Error {
                      // CommandPath gives the canonical name, so a run reached through the alias c
                      // still logs "app create".
                      log->command = cmd.CommandPath();
                      log->args = args;
                      return {};
                    }}));
  root.Add(FailCmd());
  return root;
}

struct Outcome {
  std::string err;
  std::string out;
  std::string errout;
  RunLog log;
};

// Each call builds a fresh tree, so flag values from one case never leak into the next; the tree
// is local, and its pointer to o.log is not used after Execute returns.
Outcome RunTree(const std::vector<std::string>& args) {
  Outcome o;
  Command root = TestRoot(&o.log);
  support::StringWriter out, errout;
  root.SetOut(&out);
  root.SetErr(&errout);
  Error err = root.Execute(args);
  // A null Error becomes the empty string, which the tables use to mean success.
  o.err = err ? err.Message() : "";
  o.out = out.Str();
  o.errout = errout.Str();
  return o;
}

// Joins words with single spaces for failure messages and for comparing argument lists; an empty
// vector gives "", so no arguments compares equal to an empty expectation.
std::string Args(const std::vector<std::string>& a) { return fmt::format("{}", fmt::join(a, " ")); }

// Commands are listed by name, including the completion and help entries that the tree adds
// itself, with the description column aligned to the longest name, completion.
const char* const kRootHelp =
    "app — does things\n"
    "\n"
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  create      Create a task\n"
    "  fail        Always fails\n"
    "  help        Help about any command\n"
    "  list        List tasks\n"
    "  show        Show a task\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for app\n"
    "  -v, --version   version for app\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

// Every case must end with no error, nothing on the error stream and no handler run; help asked
// for anywhere, even with too many words for show, is printed instead of running or failing.
TEST(Execute, HelpAndVersionPaths) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // "help ls" resolves the alias to list, prints Long in place of Short, adds an Aliases section
  // and shows the branch flag's optional value in brackets.
  const Case cases[] = {
      {{}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"-v"}, "app version v1.2.3\n"},
      {{"--version"}, "app version v1.2.3\n"},
      {{"--version=true"}, "app version v1.2.3\n"},
      // Help wins over version, and over the argument count.
      {{"-h", "-v"}, kRootHelp},
      {{"show", "-h"}, "Show a task\n\nUsage:\n  app show <id> [flags]\n\nFlags:\n  -h, --help   help for show\n"},
      {{"show", "1", "2", "--help"},
       "Show a task\n\nUsage:\n  app show <id> [flags]\n\nFlags:\n  -h, --help   help for show\n"},
      {{"help", "show"}, "Show a task\n\nUsage:\n  app show <id> [flags]\n\nFlags:\n  -h, --help   help for show\n"},
      {{"help", "ls"},
       "List the tasks.\n\nFilters combine.\n\nUsage:\n  app list [flags]\n\nAliases:\n  list, ls\n\nFlags:\n"
       "      --ready                        only ready tasks\n"
       "      --status strings               filter by status (repeatable)\n"
       "      --branch string[=\"__auto__\"]   only tasks of a branch\n"
       "  -h, --help                         help for list\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunTree(c.args);
    EXPECT_EQ(o.err, "") << Args(c.args);
    EXPECT_EQ(o.out, c.out) << Args(c.args);
    EXPECT_EQ(o.errout, "") << Args(c.args);
    EXPECT_EQ(o.log.command, "") << Args(c.args);
  }
}

// Parse, lookup and argument-count errors are returned as the error text rather than printed, and
// no handler runs.
TEST(Execute, FrameworkErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In "--ready x nope" the flag is not the root's, so it takes x as its value and nope is looked
  // up as the command; suggestions ignore case, so LST is matched against list.
  const Case cases[] = {
      {{"show"}, "accepts 1 arg(s), received 0"},
      {{"show", "1", "2"}, "accepts 1 arg(s), received 2"},
      {{"c"}, "accepts 1 arg(s), received 0"},
      {{"shwo"}, "unknown command \"shwo\" for \"app\"\n\nDid you mean this?\n\tshow\n"},
      {{"LST"}, "unknown command \"LST\" for \"app\"\n\nDid you mean this?\n\tlist\n"},
      // Several suggestions keep the order in which the commands were added.
      {{"C"}, "unknown command \"C\" for \"app\"\n\nDid you mean this?\n\tcreate\n\tcompletion\n"},
      // The help command is never suggested.
      {{"hel"}, "unknown command \"hel\" for \"app\""},
      {{"zzzzzz"}, "unknown command \"zzzzzz\" for \"app\""},
      {{"--ready", "x", "nope"}, "unknown command \"nope\" for \"app\""},
      {{"list", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"list", "--version"}, "unknown flag: --version"},
      {{"list", "--status"}, "flag needs an argument: --status"},
      {{"list", "--ready=2"}, "invalid argument \"2\" for \"--ready\" flag: strconv.ParseBool: parsing \"2\": invalid syntax"},
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"show", "-x", "1"}, "unknown shorthand flag: 'x' in -x"},
      {{"show", "---x"}, "bad flag syntax: ---x"},
      {{"completion", "bash", "extra"}, "unknown command \"extra\" for \"app completion bash\""},
      {{"fail"}, "it failed"},
  };
  for (const auto& c : cases) {
    Outcome o = RunTree(c.args);
    EXPECT_EQ(o.err, c.err) << Args(c.args);
    EXPECT_EQ(o.out, "") << Args(c.args);
    EXPECT_EQ(o.errout, "") << Args(c.args);
    EXPECT_EQ(o.log.command, "") << Args(c.args);
  }
}

TEST(Execute, RunsTheChosenCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string args_seen;
    std::string status;
  };
  const Case cases[] = {
      {{"show", "PROJ-1"}, "app show", "PROJ-1", ""},
      {{"ls"}, "app list", "", ""},
      {{"list", "extra", "words"}, "app list", "extra words", ""},
      {{"list", "--status", "todo,done", "x", "--status=a"}, "app list", "x", "todo,done,a"},
      {{"list", "--branch", "main"}, "app list", "main", ""},
      {{"list", "--", "-x", "--ready"}, "app list", "-x --ready", ""},
      {{"c", "Fix it"}, "app create", "Fix it", ""},
      // A flag before the command name: an unknown one takes the next word as its value.
      {{"--status", "todo", "list"}, "app list", "", "todo"},
      // The command name need not come first among the words.
      {{"-h=false", "show", "x"}, "app show", "x", ""},
  };
  for (const auto& c : cases) {
    Outcome o = RunTree(c.args);
    EXPECT_EQ(o.err, "") << Args(c.args);
    EXPECT_EQ(o.log.command, c.command) << Args(c.args);
    // Joining the handler's words lets the expectation be one string, with "" meaning no
    // arguments.
    EXPECT_EQ(Args(o.log.args), c.args_seen) << Args(c.args);
    EXPECT_EQ(o.log.status, c.status) << Args(c.args);
    EXPECT_EQ(o.out, "") << Args(c.args);
  }
}

// The handler's coded error comes back with its code intact, not wrapped in a framework message.
TEST(Execute, RunErrorsComeBackUnchanged) {
  RunLog log;
  Command root = TestRoot(&log);
  support::StringWriter out;
  root.SetOut(&out);
  Error err = root.Execute({"fail"});
  ASSERT_TRUE(err);
  ASSERT_TRUE(err.Code().has_value());
  EXPECT_EQ(*err.Code(), ErrorCode::CONFLICT);
}

// Each unknown topic word is quoted with backquotes, or with double quotes when it contains a
// backquote itself. The root usage follows on the error stream, and Execute still returns no
// error.
TEST(Execute, UnknownHelpTopicGoesToErrorStreamAndSucceeds) {
  Outcome o = RunTree({"help", "nope", "a`b"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.errout, StartsWith("Unknown help topic [`nope` \"a`b\"]\nUsage:\n  app [command]\n"));
  EXPECT_THAT(o.errout, HasSubstr("\n  show        Show a task\n"));
}

// completion without a shell name is not an error: it prints its own help, listing the shell
// subcommands, on standard output.
TEST(Execute, CompletionCommandShowsItsHelp) {
  Outcome o = RunTree({"completion"});
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, StartsWith("Generate the autocompletion script for app for the specified shell.\n"));
  EXPECT_THAT(o.out, HasSubstr("\n  bash        Generate the autocompletion script for bash\n"));
  EXPECT_THAT(o.out, HasSubstr("\n  zsh         Generate the autocompletion script for zsh\n"));
}

// After the move each child must point at the new root for Parent and CommandPath to work;
// FindChild resolves an alias to the same child pointer and gives null for an unknown name.
TEST(Command, TreeSurvivesBeingMoved) {
  RunLog log;
  Command root = TestRoot(&log);
  Command moved = std::move(root);
  Command* show = moved.FindChild("show");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->Parent(), &moved);
  EXPECT_EQ(show->CommandPath(), "app show");
  EXPECT_EQ(moved.FindChild("ls"), moved.FindChild("list"));
  EXPECT_EQ(moved.FindChild("nope"), nullptr);
}

// A name is suggested when the input is within two edits of it or is a prefix of it, ignoring
// case; "sohw" counts as two edits.
TEST(Command, SuggestionsUseDistanceAndPrefix) {
  RunLog log;
  Command root = TestRoot(&log);
  using V = std::vector<std::string>;
  EXPECT_EQ(root.SuggestionsFor("shw"), V{"show"});
  EXPECT_EQ(root.SuggestionsFor("sohw"), V{"show"});
  EXPECT_EQ(root.SuggestionsFor("SHOW"), V{"show"});
  EXPECT_EQ(root.SuggestionsFor("f"), V{"fail"});  // prefix, although three edits away
  EXPECT_EQ(root.SuggestionsFor("lisst"), V{"list"});
  EXPECT_EQ(root.SuggestionsFor("lqqqt"), V{});  // three edits
  EXPECT_EQ(root.SuggestionsFor("ls"), V{"list"});  // aliases are not suggested, names are
}

}  // namespace
}  // namespace tolvy::cli
