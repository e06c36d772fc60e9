/*
 * Tests for the yes/no prompt and for the offer to wire `tolvy prime` into Claude Code and
 * OpenCode. promptYesNo writes the full question to the writer and sends only "[Y/n] " or "[y/N] "
 * through the prompter. It accepts y, yes, n or no after trimming, in any case, and falls back to
 * the default for anything else, including end of input. offerAgentHooks asks about Claude first
 * and then OpenCode, skips any question whose flag was set and uses that flag's value, and returns
 * two false choices without asking when noHooks is given.
 */
#include <gtest/gtest.h>

#include "bootstrap/hooks.h"
#include "options_scripted_prompter.h"

namespace tolvy::bootstrap {
namespace {

using testing::ScriptedPrompter;

constexpr std::string_view kClaudeQuestion = "Wire `tolvy prime` into Claude Code (.claude/settings.json)?";
constexpr std::string_view kOpenCodeQuestion = "Wire `tolvy prime` into OpenCode (.opencode/plugin/tolvy-prime.ts)?";

TEST(PromptYesNoTest, Answers) {
  struct Case {
    const char* answer;
    bool defaultYes;
    bool want;
  };
  // "maybe", "yess", a lone tab and the empty answer all fall back to defaultYes rather than being
  // rejected.
  const Case cases[] = {
      {"y", false, true},    {"  YES \n", false, true}, {"Yes", false, true},   {"n", true, false},
      {" No ", true, false}, {"NO", true, false},       {"", true, true},       {"", false, false},
      {"maybe", true, true}, {"maybe", false, false},   {"yess", false, false}, {"\t", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("answer=") + c.answer + " default=" + (c.defaultYes ? "yes" : "no"));
    ScriptedPrompter p({c.answer});
    support::StringWriter w;
    auto got = promptYesNo(p, &w, "Question?", c.defaultYes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    // The question goes to the writer; only the short prompt goes through the prompter.
    EXPECT_EQ(w.Str(), "Question?\n");
    ASSERT_EQ(p.asked.size(), 1u);
    EXPECT_EQ(p.asked[0], c.defaultYes ? "[Y/n] " : "[y/N] ");
  }
}

TEST(PromptYesNoTest, ReadFailureIsReturnedUnchanged) {
  ScriptedPrompter p;
  Error failure = Errorf("stdin closed badly");
  p.failAtEnd = failure;
  // A null writer is accepted, and a read failure is returned as the same error object.
  auto got = promptYesNo(p, nullptr, "Q?", true);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(failure));
}

TEST(OfferAgentHooksTest, Decisions) {
  struct Case {
    const char* name;
    AgentHookChoice given;
    bool claudeSet, openSet, noHooks;
    std::vector<std::string> answers;
    AgentHookChoice want;
    std::string questions;  // what the writer receives
  };
  const std::string both = std::string(kClaudeQuestion) + "\n" + std::string(kOpenCodeQuestion) + "\n";
  // given holds the flag values, and claudeSet and openSet say which of them apply. At end of
  // input the defaults are yes for Claude and no for OpenCode. noHooks yields false for both even
  // when install flags or answers are present.
  const Case cases[] = {
      {"no-hooks beats install flags", {true, true}, true, true, true, {}, {false, false}, ""},
      {"no-hooks without flags asks nothing", {}, false, false, true, {"y", "y"}, {false, false}, ""},
      {"end of input takes the defaults", {}, false, false, false, {}, {true, false}, both},
      {"answers", {}, false, false, false, {"n", "YES"}, {false, true}, both},
      {"claude flag false asks only opencode",
       {false, false},
       true,
       false,
       false,
       {"y"},
       {false, true},
       std::string(kOpenCodeQuestion) + "\n"},
      {"opencode flag true asks only claude",
       {false, true},
       false,
       true,
       false,
       {"no"},
       {false, true},
       std::string(kClaudeQuestion) + "\n"},
      {"both flags ask nothing", {true, false}, true, true, false, {"n", "y"}, {true, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompter p(c.answers);
    support::StringWriter w;
    auto got = offerAgentHooks(p, &w, c.given, c.claudeSet, c.openSet, c.noHooks);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(w.Str(), c.questions);
  }
}

TEST(OfferAgentHooksTest, ReadFailureStopsAtOnce) {
  ScriptedPrompter p;
  Error failure = Errorf("read /dev/stdin: input/output error");
  p.failAtEnd = failure;
  support::StringWriter w;
  // With no answers scripted, the Claude question's read fails first and the error is returned at
  // once.
  auto got = offerAgentHooks(p, &w, {}, false, false, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(failure));
  EXPECT_EQ(p.asked.size(), 1u);  // the OpenCode question is never reached
}

}  // namespace
}  // namespace tolvy::bootstrap
