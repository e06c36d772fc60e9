// The completion scripts are run by the real shells: bash always (the build
// machine has it), zsh and fish when installed.
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.h"
#include "support/process.h"

namespace tolvy::cli {
namespace {

using ::testing::HasSubstr;

// A smaller tree than the command tests use: list gets the repeatable status flag with shorthand s
// and the optional-value branch flag, so every script has to handle both value-taking and marker
// flags, and two descriptions contain an apostrophe the scripts must quote.
Command Tree() {
  auto noop = [](Command&, const Args&) -> Error { return {}; };
  Command root({.Use = "app", .Short = "app — does things", .Version = "v1"});
  root.Add(Command({.Use = "show <id>", .Short = "Show a task", .Args = ExactArgs(1), .Run = noop}));
  Command list({.Use = "list", .Aliases = {"ls"}, .Short = "List tasks", .Run = noop});
  // The values are never read here, only the definitions.
  static bool ready;
  // Static storage outlives Tree, so the addresses bound to list stay valid after the tree is
  // returned and moved.
  static std::vector<std::string> status;
  static std::string branch;
  list.Flags().Bool(&ready, "ready", false, "only ready tasks");
  list.Flags().StringList(&status, "status", 's', {}, "filter by status: it's repeatable");
  list.Flags().String(&branch, "branch", "", "branch").OptionalValue("__auto__");
  root.Add(std::move(list));
  root.Add(Command({.Use = "api <METHOD> <PATH>", .Short = "Raw REST — for what tolvy doesn't wrap", .Run = noop}));
  return root;
}

// The script is produced through the completion subcommand, so each call also checks that Execute
// accepts that shell name.
std::string Script(const std::string& shell) {
  Command root = Tree();
  support::StringWriter out;
  root.SetOut(&out);
  Error err = root.Execute({"completion", shell});
  EXPECT_FALSE(err) << err.Message();
  return out.Str();
}

// Asks the POSIX shell whether the program is on the search path; a failed spawn counts as absent.
bool HaveShell(const std::string& shell) {
  auto r = support::RunCommand({"sh", "-c", "command -v " + shell});
  return r && r->Success();
}

// Completes the last word of `words` with the bash script; one candidate a line.
std::string BashComplete(const std::string& script, const std::vector<std::string>& words) {
  // Sets COMP_WORDS and COMP_CWORD as bash does before calling a completion function, then runs
  // the script's _app and prints COMPREPLY one entry a line.
  std::string driver = script + "\nCOMP_WORDS=(";
  for (const auto& w : words) driver += "'" + w + "' ";
  // The doubled braces are fmt escapes for a literal ${COMPREPLY[@]}; COMP_CWORD is the last
  // index, so the last word is the one completed.
  driver += fmt::format(")\nCOMP_CWORD={}\n_app\nprintf '%s\\n' \"${{COMPREPLY[@]}}\"\n", words.size() - 1);
  auto r = support::RunCommand({"bash", "--norc", "-c", driver});
  EXPECT_TRUE(r && r->Success()) << (r ? r->StderrText : r.error().Message());
  return r ? r->StdoutText : "";
}

TEST(Completion, BashCompletesCommandsAndFlagsOfTheCommandReached) {
  const std::string script = Script("bash");
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // An empty reply shows as one newline, because printf with no arguments still prints its format
  // once. Candidates follow the command reached: after list only list's flags are offered, and the
  // word after -s is its value, so nothing is offered there.
  const Case cases[] = {
      {{"app", ""}, "api\ncompletion\nhelp\nlist\nshow\n"},
      {{"app", "s"}, "show\n"},
      {{"app", "-"}, "--help\n-h\n--version\n-v\n"},
      {{"app", "ls", "--"}, "--ready\n--status\n--branch\n--help\n"},
      {{"app", "list", "--ready", "--st"}, "--status\n"},
      // The word after a flag that takes a value is that value, not a command.
      {{"app", "list", "-s", ""}, "\n"},
      {{"app", "--x", "list", "--br"}, "--branch\n"},
      {{"app", "list", "--branch", "--r"}, "--ready\n"},
      {{"app", "completion", ""}, "bash\nfish\npowershell\nzsh\n"},
      {{"app", "completion", "zsh", "--n"}, "--no-descriptions\n"},
      {{"app", "show", "-"}, "--help\n-h\n"},
      {{"app", "show", "x", "s"}, "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BashComplete(script, c.words), c.want) << fmt::format("{}", fmt::join(c.words, " "));
  }
}

// zsh -f skips startup files; the stubs replace the completion system, so FILES marks an argument
// position and _describe prints the array named by its fourth argument.
TEST(Completion, ZshScriptIsValidAndCompletes) {
  if (!HaveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string script = Script("zsh");
  // Run the completion function with _describe and _files replaced by stubs
  // that print what would be offered.
  std::string driver = "_describe() { print -l -- \"${(@P)4}\" }\n_files() { print FILES }\ncompdef() { :; }\n" +
                       script + "\nwords=(app list --ready '')\nCURRENT=4\n_app\n" +
                       "words=(app ls -s '')\nCURRENT=4\n_app\n" + "words=(app a)\nCURRENT=2\n_app\n";
  auto r = support::RunCommand({"zsh", "-f", "-c", driver});
  ASSERT_TRUE(r && r->Success()) << (r ? r->StderrText : r.error().Message());
  // The word after -s is a value, so one of the three runs offers nothing, and since the stub does
  // no filtering, every command appears for the prefix a.
  EXPECT_EQ(r->StdoutText,
            "FILES\n"
            "api:Raw REST — for what tolvy doesn't wrap\n"
            "completion:Generate the autocompletion script for the specified shell\n"
            "help:Help about any command\n"
            "list:List tasks\n"
            "show:Show a task\n");
}

TEST(Completion, FishScriptIsValidAndCompletes) {
  if (!HaveShell("fish")) GTEST_SKIP() << "fish is not installed";
  const std::string script = Script("fish");
  std::string driver = script + "\ncomplete -C 'app list --st'\ncomplete -C 'app ls --ready -s todo --r'\ncomplete -C 'app sh'\n";
  auto r = support::RunCommand({"fish", "--no-config", "-c", driver});
  ASSERT_TRUE(r && r->Success()) << (r ? r->StderrText : r.error().Message());
  EXPECT_EQ(r->StdoutText,
            "--status\tfilter by status: it's repeatable\n"
            "--ready\tonly ready tasks\n"
            "show\tShow a task\n");
}

// The option removes the description text from the fish script but keeps the candidates
// themselves.
TEST(Completion, NoDescriptionsLeavesThemOut) {
  Command root = Tree();
  support::StringWriter out;
  root.SetOut(&out);
  ASSERT_FALSE(root.Execute({"completion", "fish", "--no-descriptions"}));
  EXPECT_THAT(out.Str(), HasSubstr("-a 'show'\n"));
  EXPECT_THAT(out.Str(), ::testing::Not(HasSubstr("Show a task")));
}

// Only fragments are checked: an alias maps to the full command path, -s marks its next word to be
// skipped, and a quote inside a description is doubled within PowerShell's single-quoted string.
TEST(Completion, PowerShellScriptNamesEveryCommandAndFlag) {
  const std::string script = Script("powershell");
  EXPECT_THAT(script, HasSubstr("Register-ArgumentCompleter -Native -CommandName 'app'"));
  EXPECT_THAT(script, HasSubstr("'app:ls' { $cmd = 'app list' }"));
  EXPECT_THAT(script, HasSubstr("'app list:-s' { $skip = $true }"));
  EXPECT_THAT(script, HasSubstr("'api\tRaw REST — for what tolvy doesn''t wrap'"));
}

}  // namespace
}  // namespace tolvy::cli
