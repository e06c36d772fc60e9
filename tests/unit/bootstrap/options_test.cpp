/*
 * Checks progress(): each call writes one indented arrow line with the placeholders filled in,
 * braces and percent signs inside arguments are printed as they are, and a failing writer's error
 * is swallowed after exactly one Write per line.
 */
#include "bootstrap/options.h"

#include <gtest/gtest.h>

#include "options_scripted_prompter.h"
#include "support/quote.h"

namespace tolvy::bootstrap {
namespace {

TEST(ProgressTest, WritesArrowLine) {
  support::StringWriter w;
  progress(&w, "Wrote {}", std::string("/repo/.tolvy.yml"));
  EXPECT_EQ(w.Str(), "  \xE2\x86\x92 Wrote /repo/.tolvy.yml\n");

  w.Clear();
  progress(&w, "Using view #{} {}", 7, support::Quote("Board"));
  EXPECT_EQ(w.Str(), "  \u2192 Using view #7 \"Board\"\n");
}

TEST(ProgressTest, ArgumentsAreNotFormats) {
  support::StringWriter w;
  progress(&w, "Created bot user {} (id={})", support::Quote("bot-100%{}"), int64_t{3});
  EXPECT_EQ(w.Str(), "  \u2192 Created bot user \"bot-100%{}\" (id=3)\n");
}

TEST(ProgressTest, OneWritePerLine) {
  testing::FailingWriter w;
  progress(&w, "a {}", 1);  // the failure is swallowed
  progress(&w, "b");
  EXPECT_EQ(w.calls, 2);
}

}  // namespace
}  // namespace tolvy::bootstrap
