/*
 * Checks that FormatDuration and ParseDuration write and read the same duration text as Go's time
 * package, error messages included. A Duration is a signed 64-bit count of nanoseconds, so both
 * ends of that range are covered. Formatting uses a single unit below one second and an hours,
 * minutes and seconds form above; parsing takes signs, fractions, repeated units and both micro
 * spellings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/duration.h"

namespace tolvy::support {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// kMax is 9223372036854775807 ns: 2562047 hours are 9223369200 seconds, leaving 2836.854775807 s,
// which is 47 minutes and 16.854775807 seconds.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Below a second one unit is used, so 1500 ns gives 1.5 of the micro unit; from a second up, hours
// and minutes appear once reached and seconds always follow, so two minutes is "2m0s".
TEST(FormatDuration, WritesGoForm) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1000), "1\u00B5s"},
      {nanoseconds(1500), "1.5\u00B5s"},
      {microseconds(1100), "1.1ms"},
      {milliseconds(500), "500ms"},
      {seconds(1), "1s"},
      {seconds(90), "1m30s"},
      {milliseconds(90500), "1m30.5s"},
      {minutes(2), "2m0s"},
      {minutes(5), "5m0s"},
      {hours(1), "1h0m0s"},
      {hours(1) + minutes(2) + seconds(3) + nanoseconds(4005006), "1h2m3.004005006s"},
      {seconds(-2), "-2s"},
      {nanoseconds(-1500), "-1.5\u00B5s"},
      {minutes(-90), "-1h30m0s"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

// Digits past the ninth fractional place are cut, not rounded, so 1.0000000019s is 1000000001 ns.
// kMin parses although its magnitude is one more than kMax.
TEST(ParseDuration, ReadsGoForm) {
  struct Case {
    const char* in;
    Duration want;
  };
  const Case cases[] = {
      {"0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"90m", minutes(90)},
      {"1h30m", minutes(90)},
      {"300ms", milliseconds(300)},
      {"1us", microseconds(1)},
      {"1\u00B5s", microseconds(1)},  // micro sign
      {"1\u03BCs", microseconds(1)},  // Greek mu
      {"7ns", nanoseconds(7)},
      {"-1.5h", -minutes(90)},
      {"+5s", seconds(5)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"1.000000001s", nanoseconds(1000000001)},
      {"1.0000000019s", nanoseconds(1000000001)},  // digits past nanoseconds are cut
      {"1h1h", hours(2)},
      {"1m30.5s", milliseconds(90500)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"-2562047h47m16.854775808s", nanoseconds(kMin)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(got->count(), c.want.count()) << c.in;
  }
}

// A sign after a number becomes part of the unit, as in "h-". Going past the int64 range, as
// 2562048h does, gives the plain invalid-duration message.
TEST(ParseDuration, RefusesWithGoTexts) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"x", "time: invalid duration \"x\""},
      {".", "time: invalid duration \".\""},
      {".s", "time: invalid duration \".s\""},
      {"1h-2m", "time: unknown unit \"h-\" in duration \"1h-2m\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      // The time package escapes every byte of non-ASCII text.
      {"1\u00B5", "time: unknown unit \"\\xc2\\xb5\" in duration \"1\\xc2\\xb5\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got) << c.in << " parsed as " << got->count();
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// Each value, both ends of the range included, must come back exactly after formatting and
// parsing.
TEST(Duration, FormatThenParseRoundTrips) {
  for (int64_t n : {int64_t{1}, int64_t{1500}, int64_t{999999999}, int64_t{61000000001},
                    int64_t{-3723004005006}, kMax, kMin}) {
    auto back = ParseDuration(FormatDuration(nanoseconds(n)));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(back->count(), n);
  }
}

}  // namespace
}  // namespace tolvy::support
