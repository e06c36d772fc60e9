// The entry point and the command tree, run as a user runs the program. None
// of these calls needs a workspace or a server: they run in an empty
// directory with a fresh HOME and no token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/files.h"
#include "../support/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolvy::testsupport::ProcessResult;

// Each test gets its own empty HOME and working directory, so every run starts without a
// workspace, stored credentials or a token.
class RootE2E : public ::testing::Test {
 protected:
  RootE2E() : home_("tolvy-root-home"), work_("tolvy-root-work") {}

  // Takes args by value so the binary path can be put in front without changing the caller's
  // vector.
  ProcessResult Tolvy(std::vector<std::string> args) {
    tolvy::testsupport::Environment env = tolvy::testsupport::CurrentEnvironment();
    // Removing the variable leaves the binary with no token from the environment, and HOME points
    // at the empty temporary directory.
    env.erase("TOLVY_TOKEN");
    env["HOME"] = home_.path();
    args.insert(args.begin(), TOLVY_BINARY);
    return tolvy::testsupport::RunProcess(args, env, work_.path());
  }

  // Whether the command has been added to the tree (some land later).
  bool Registered(const std::string& name) {
    // Counts a command as registered unless help reports "Unknown help topic" on standard error,
    // so any other failure of the help call still reads as registered.
    ProcessResult r = Tolvy({"help", name});
    return r.stderr_text.find("Unknown help topic") == std::string::npos;
  }

  // A failure: status 1, nothing on standard output, exactly the envelope on standard error.
  void ExpectFailure(const std::vector<std::string>& args, const std::string& message_json) {
    ProcessResult r = Tolvy(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text, "");
    // message_json is pasted into the JSON unchanged, so it must already be escaped: a quote in
    // the message is written \\\" in the C++ literal, which is \" in the JSON.
    EXPECT_EQ(r.stderr_text, "{\"code\":\"UNKNOWN\",\"error\":\"" + message_json + "\"}\n");
  }

  tolvy::testsupport::TempDir home_;
  tolvy::testsupport::TempDir work_;
};

TEST_F(RootE2E, BareCallPrintsHelp) {
  ProcessResult r = Tolvy({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_THAT(r.stdout_text, StartsWith("tolvy — a wisps-shaped CLI for Morvane\n\nUsage:\n  tolvy [command]\n"));
  EXPECT_THAT(r.stdout_text, HasSubstr("\n  completion  Generate the autocompletion script for the specified shell\n"));
  EXPECT_THAT(r.stdout_text, HasSubstr("\n  help        Help about any command\n"));
  EXPECT_THAT(r.stdout_text, HasSubstr("\n  version     Print the tolvy version\n"));
  EXPECT_THAT(r.stdout_text, HasSubstr("  -h, --help      help for tolvy\n  -v, --version   version for tolvy\n"));
}

TEST_F(RootE2E, VersionTexts) {
  ProcessResult plain = Tolvy({"version"});
  EXPECT_EQ(plain.exit_code, 0);
  // The version text must be non-empty and end in exactly one newline, with no space or newline
  // inside it.
  ASSERT_GT(plain.stdout_text.size(), 1u);
  ASSERT_EQ(plain.stdout_text.back(), '\n');
  const std::string version = plain.stdout_text.substr(0, plain.stdout_text.size() - 1);
  EXPECT_EQ(version.find_first_of(" \n"), std::string::npos);
  // Extra words after version are ignored, and the text stays the same.
  EXPECT_EQ(Tolvy({"version", "extra", "words"}).stdout_text, version + "\n");
  for (const char* flag : {"-v", "--version"}) {
    ProcessResult r = Tolvy({flag});
    EXPECT_EQ(r.exit_code, 0);
    // The root flags add a "tolvy version " prefix to the same version text.
    EXPECT_EQ(r.stdout_text, "tolvy version " + version + "\n");
    EXPECT_EQ(r.stderr_text, "");
  }
}

TEST_F(RootE2E, UnknownCommands) {
  // A near miss such as "shwo" gets a "Did you mean" suggestion; a name like "frobnicate", close
  // to no command, gets none.
  ExpectFailure({"shwo"}, "unknown command \\\"shwo\\\" for \\\"tolvy\\\"\\n\\nDid you mean this?\\n\\tshow\\n");
  ExpectFailure({"frobnicate"}, "unknown command \\\"frobnicate\\\" for \\\"tolvy\\\"");
}

TEST_F(RootE2E, FlagErrors) {
  ExpectFailure({"--bogus"}, "unknown flag: --bogus");
  ExpectFailure({"show", "-x", "1"}, "unknown shorthand flag: 'x' in -x");
  ExpectFailure({"show", "---y", "1"}, "bad flag syntax: ---y");
}

TEST_F(RootE2E, ArgumentCountsComeBeforeAnyWork) {
  // In a directory without a workspace: the count error, not a workspace error.
  ExpectFailure({"show"}, "accepts 1 arg(s), received 0");
  ExpectFailure({"show", "1", "2"}, "accepts 1 arg(s), received 2");
  ExpectFailure({"claim"}, "accepts 1 arg(s), received 0");
}

TEST_F(RootE2E, ApiNeedsMethodAndPath) {
  // Skips rather than fails while api is not in the tree.
  if (!Registered("api")) GTEST_SKIP() << "api is not in the tree yet";
  ExpectFailure({"api", "GET"}, "accepts 2 arg(s), received 1");
}

TEST_F(RootE2E, HelpFlagWinsOverTheArgumentCount) {
  ProcessResult r = Tolvy({"show", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text,
            "Show a task by PROJ-NN, #NN, or numeric ID\n\nUsage:\n  tolvy show <id> [flags]\n\n"
            "Flags:\n  -h, --help   help for show\n");
  // help show and show -h must print the same text.
  EXPECT_EQ(Tolvy({"help", "show"}).stdout_text, r.stdout_text);
}

TEST_F(RootE2E, VersionFlagAfterListFails) {
  if (!Registered("list")) GTEST_SKIP() << "list is not in the tree yet";
  // -v is only a root flag, so after list it is unknown.
  ExpectFailure({"list", "-v"}, "unknown shorthand flag: 'v' in -v");
}

TEST_F(RootE2E, AliasesSelectTheirCommands) {
  const std::pair<const char*, const char*> aliases[] = {{"ls", "list"}, {"c", "create"}, {"u", "update"}};
  int checked = 0;
  for (const auto& [alias, name] : aliases) {
    // Commands not in the tree are passed over; the test is skipped only when none of the three
    // could be checked.
    if (!Registered(name)) continue;
    ProcessResult r = Tolvy({alias, "--help"});
    EXPECT_EQ(r.exit_code, 0) << alias;
    EXPECT_THAT(r.stdout_text, HasSubstr(std::string("\nAliases:\n  ") + name + ", " + alias + "\n")) << alias;
    checked++;
  }
  if (checked == 0) GTEST_SKIP() << "no command with an alias is in the tree yet";
}

TEST_F(RootE2E, BashCompletionScriptCompletesCommands) {
  ProcessResult script = Tolvy({"completion", "bash"});
  ASSERT_EQ(script.exit_code, 0);
  tolvy::testsupport::WriteFile(work_.Path("tolvy.bash"), script.stdout_text);
  // Runs bash without startup files, loads the generated script and calls its _tolvy function with
  // COMP_WORDS and COMP_CWORD set by hand, then prints COMPREPLY one entry per line, once for each
  // of two cases.
  ProcessResult r = tolvy::testsupport::RunProcess(
      {"bash", "--norc", "-c",
       "source tolvy.bash; COMP_WORDS=(tolvy sh); COMP_CWORD=1; _tolvy; printf '%s\\n' \"${COMPREPLY[@]}\";"
       "COMP_WORDS=(tolvy show -); COMP_CWORD=2; _tolvy; printf '%s\\n' \"${COMPREPLY[@]}\""},
      tolvy::testsupport::CurrentEnvironment(), work_.path());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  // "sh" completes only to show, and "-" after show offers --help then -h.
  EXPECT_EQ(r.stdout_text, "show\n--help\n-h\n");
}

}  // namespace
