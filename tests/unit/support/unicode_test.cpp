/*
 * Tests Unicode helpers that follow Go: one-to-one case mapping per code point, equality under
 * simple case folding, Go's set of white-space characters with TrimSpace, and terminal column
 * widths. Bytes that are not valid UTF-8 become U+FFFD when case is mapped, but TrimSpace leaves
 * them untouched and never treats them as space.
 */
#include <gtest/gtest.h>

#include "support/unicode.h"

namespace tolvy::support {
namespace {

TEST(CaseMapping, SimpleMappingPerCodePoint) {
  // Simple mapping ignores context, so a capital sigma at the end of a word still lowers to σ, not
  // to the final form ς.
  EXPECT_EQ(ToLowerSimple("ABC xyz \u00C0\u00C9\u00CE \u03A3\u0391\u03A3"), "abc xyz \u00E0\u00E9\u00EE \u03C3\u03B1\u03C3");
  EXPECT_EQ(ToUpperSimple("stra\u00DFe \u00E9"), "STRA\u00DFE \u00C9");  // ß has no one-to-one capital
  EXPECT_EQ(ToUpperSimple("\u01C6"), "\u01C4");
  EXPECT_EQ(ToLowerSimple("\u01C5"), "\u01C6");
  EXPECT_EQ(ToLowerSimple("\u212A"), "k");  // Kelvin sign
  EXPECT_EQ(ToLowerSimple("A\xFF" "B"), "a\uFFFDb");
  EXPECT_EQ(ToUpperSimple(""), "");
}

TEST(EqualFold, MatchesGoStringsEqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"project_view_id", "Project_View_ID", true},
      {"abc", "abd", false},
      {"a", "ab", false},
      {"k", "\u212A", true},             // Kelvin sign
      {"\u03C3", "\u03C2", true},        // σ and final ς
      {"\u03C2", "\u03A3", true},
      {"\u017F", "S", true},             // long s
      {"\u00DF", "\u1E9E", true},        // ß and capital ẞ
      {"\u0130", "i", false},            // dotted capital I has no simple fold
      {"\u0131", "I", false},            // nor does dotless i
      {"\u00E9", "\u00C9", true},
      {"e\u0301", "\u00E9", false},      // no normalisation
  };
  // Each pair is checked in both orders, because folding must not depend on which side is which.
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

TEST(Space, GoWhiteSpace) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
  // Zero-width and format characters such as U+200B, U+FEFF and U+00AD are not space.
  for (char32_t r : {U'a', U'\0', U'\u200B', U'\u180E', U'\uFEFF', U'\u00AD'}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
  EXPECT_EQ(TrimSpace("\u00A0 \t x  y \u3000\n"), "x  y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(TrimSpace("\xE3\x80"), "\xE3\x80");  // a cut sequence is not space
  EXPECT_EQ(TrimSpace("x\u2029"), "x");
}

TEST(Width, TerminalColumns) {
  EXPECT_EQ(RuneWidth(U'a'), 1);
  EXPECT_EQ(RuneWidth(U'\u4E2D'), 2);
  EXPECT_EQ(RuneWidth(U'\u0301'), 0);
  EXPECT_EQ(RuneWidth(U'\U0001F600'), 2);
  // 1 for e, 0 for the combining accent, 2 for the wide ideograph and 1 for "!" make 4.
  EXPECT_EQ(StringWidth("e\u0301\u4E2D!"), 4u);
  EXPECT_EQ(StringWidth(""), 0u);
}

}  // namespace
}  // namespace tolvy::support
