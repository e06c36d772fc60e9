#include "support/showable.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvy::support {
namespace {

using namespace std::string_literals;

TEST(Showable, ControlsAndInvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain <b>&amp;</b> \"q\" 'q'", "plain <b>&amp;</b> \"q\" 'q'"},
      {"a\0b\tc\nd\re\x1f" "f"s, "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf"},
      {"\x20~\x7f", " ~\uFFFD"},                           // DEL is a control, the characters before it are not
      {"\u0080\u009f\u00a0\u00e9", "\uFFFD\uFFFD\u00a0\u00e9"},  // C1 only, not the no-break space after it
      {"\u2028\uFFFD\U0001F600", "\u2028\uFFFD\U0001F600"},  // valid characters outside the controls stay
      {"x\xff" "y", "x\uFFFDy"},
      {"\xe2\x82", "\uFFFD\uFFFD"},                        // truncated sequence: one per byte
      {"\xc0\x80", "\uFFFD\uFFFD"},                        // overlong encoding of NUL
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},              // an encoded surrogate
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Showable(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tolvy::support
