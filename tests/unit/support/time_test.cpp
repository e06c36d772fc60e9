/*
 * Tests Time, which holds an instant as Unix seconds plus nanoseconds together with a display
 * offset in seconds. Equality, ordering and Sub compare only the instant; the offset changes only
 * civil fields and formatted text. Civil conversion is checked both ways from year 1 to 9999. Also
 * covered: RFC 3339 parsing and formatting with Go's exact texts and error messages, the three
 * HTTP date forms, and Now picking up the local offset from TZ.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/time.h"

namespace tolvy::support {
namespace {

TEST(Time, ZeroValueIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero, Time::Zero());
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  // Year 1 day 1 lies 719162 days before 1970-01-01, and 719162 × 86400 is 62135596800 seconds.
  EXPECT_EQ(zero.UnixSeconds(), -62135596800);
  // Weekdays count from 0 for Sunday, so Monday is 1 and 1970-01-01, a Thursday, is 4.
  EXPECT_EQ(zero.Civil().weekday, 1);  // a Monday
  // The zero instant shown in another offset is still zero.
  EXPECT_TRUE(zero.In(3600).IsZero());
  EXPECT_FALSE(Time::Unix(0, 0).IsZero());
  EXPECT_FALSE(zero.Add(std::chrono::nanoseconds(1)).IsZero());
}

TEST(Time, CivilArithmeticCoversYearOneToYear9999) {
  struct Case {
    int64_t year;
    int month, day, hour, minute, second;
    int64_t unix;
    int weekday;
  };
  // Each case is checked in both directions: Date must give the Unix seconds, and Unix must give
  // back the same civil fields and weekday.
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 0, 4},
      {2006, 1, 2, 15, 4, 5, 1136214245, 1},
      {2000, 2, 29, 12, 0, 0, 951825600, 2},
      {1969, 12, 31, 23, 59, 59, -1, 3},
      {1900, 3, 1, 0, 0, 0, -2203891200, 4},
      {1, 1, 1, 0, 0, 0, -62135596800, 1},
      {9999, 12, 31, 0, 0, 0, 253402214400, 5},
      {9999, 12, 31, 23, 59, 59, 253402300799, 5},
  };
  for (const auto& c : cases) {
    Time t = Time::Date(c.year, c.month, c.day, c.hour, c.minute, c.second, 0);
    EXPECT_EQ(t.UnixSeconds(), c.unix) << c.year;
    CivilTime civil = Time::Unix(c.unix, 0).Civil();
    EXPECT_EQ(civil.year, c.year);
    EXPECT_EQ(civil.month, c.month);
    EXPECT_EQ(civil.day, c.day);
    EXPECT_EQ(civil.hour, c.hour);
    EXPECT_EQ(civil.minute, c.minute);
    EXPECT_EQ(civil.second, c.second);
    EXPECT_EQ(civil.weekday, c.weekday) << c.year;
  }
  // Out-of-range fields carry over as time.Date does.
  EXPECT_EQ(Time::Date(2023, 13, 1, 0, 0, 0, 0), Time::Date(2024, 1, 1, 0, 0, 0, 0));
  // Day 0 of March is the last day of February, 29 in 2024, and hour 24 then carries on to March 1
  // at midnight.
  EXPECT_EQ(Time::Date(2024, 3, 0, 24, 0, 0, 0), Time::Date(2024, 3, 1, 0, 0, 0, 0));
  EXPECT_EQ(Time::Date(2024, 1, 1, 0, 0, -1, 0), Time::Date(2023, 12, 31, 23, 59, 59, 0));
  // A nanosecond of -1 borrows one second, leaving 999999999 in the nanosecond field.
  EXPECT_EQ(Time::Date(2024, 1, 1, 0, 0, 0, -1).Nanosecond(), 999999999);
}

TEST(Time, ComparesInstantsNotOffsets) {
  Time utc = Time::Date(2024, 5, 1, 10, 0, 0, 0);
  // The last argument is the offset in seconds: 12:00 at +02:00 is the same instant as 10:00 UTC,
  // so the two values compare equal but format differently.
  Time plus2 = Time::Date(2024, 5, 1, 12, 0, 0, 0, 7200);
  EXPECT_EQ(utc, plus2);
  EXPECT_NE(FormatRFC3339Nano(utc), FormatRFC3339Nano(plus2));
  Time later = utc.Add(std::chrono::nanoseconds(1));
  EXPECT_LT(utc, later);
  EXPECT_GT(later, plus2);
  EXPECT_EQ(later.Sub(utc).count(), 1);
  EXPECT_EQ(utc.Sub(later).count(), -1);
  // The free functions Sub and AddDuration must agree with the member forms, including for a
  // negative duration.
  EXPECT_EQ(Sub(AddDuration(utc, std::chrono::hours(-36)), utc), std::chrono::hours(-36));
  // Far-apart instants saturate instead of wrapping.
  Time far = Time::Date(9999, 12, 31, 0, 0, 0, 0);
  EXPECT_EQ(far.Sub(Time::Zero()).count(), INT64_MAX);
  EXPECT_EQ(Time::Zero().Sub(far).count(), INT64_MIN);
  // Adding keeps the offset and normalises nanoseconds both ways.
  Time t = Time::Unix(10, 999999999, -3600).Add(std::chrono::nanoseconds(2));
  EXPECT_EQ(t.UnixSeconds(), 11);
  EXPECT_EQ(t.Nanosecond(), 1);
  EXPECT_EQ(t.Offset(), -3600);
  t = t.Add(std::chrono::nanoseconds(-3));
  EXPECT_EQ(t.UnixSeconds(), 10);
  EXPECT_EQ(t.Nanosecond(), 999999998);
}

TEST(RFC3339, RoundTripsWhatGoWrites) {
  // The formatter writes a fraction only when it is nonzero and drops trailing zeros, and it
  // writes Z for a zero offset, so these texts come back byte for byte. Year 0000 is accepted and
  // written back as it is, and -23:59 is the widest offset that is allowed.
  const char* texts[] = {
      "2006-01-02T15:04:05Z",
      "2006-01-02T15:04:05.999999999-07:00",
      "2006-01-02T15:04:05.12+05:30",
      "2006-01-02T15:04:05.000000001Z",
      "1969-12-31T23:59:59.5Z",
      "0001-01-01T00:00:00Z",
      "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999Z",
      "9999-12-31T00:00:00Z",
      "2024-02-29T00:00:00-23:59",
  };
  for (const char* text : texts) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().Message();
    EXPECT_EQ(FormatRFC3339Nano(*t), text);
  }
}

TEST(RFC3339, NormalisesFractionAndOffsetWhenWriting) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Zero fractions vanish, more than nine fraction digits keep only nine, and both signs of a zero
  // offset are written as Z.
  const Case cases[] = {
      {"2006-01-02T15:04:05.120000000+05:30", "2006-01-02T15:04:05.12+05:30"},
      {"2006-01-02T15:04:05.000Z", "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05.1234567891Z", "2006-01-02T15:04:05.123456789Z"},
      {"2006-01-02T15:04:05-00:00", "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05+00:00", "2006-01-02T15:04:05Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(FormatRFC3339Nano(*t), c.want);
  }
  auto a = ParseRFC3339("2006-01-02T15:04:05.5-07:00");
  ASSERT_TRUE(a);
  // The offset is stored in seconds: -07:00 is -25200, and 15:04:05 at that offset is 22:04:05
  // UTC.
  EXPECT_EQ(a->Offset(), -7 * 3600);
  EXPECT_EQ(*a, ParseRFC3339("2006-01-02T22:04:05.5Z").value());
  EXPECT_EQ(FormatRFC3339Nano(Time::Unix(0, 1, 3600)), "1970-01-01T01:00:00.000000001+01:00");
  // -(3 × 3600 + 30 × 60) is -12600 seconds, so the epoch shows as 20:30 on the day before.
  EXPECT_EQ(FormatRFC3339Nano(Time::Unix(0, 0, -(3 * 3600 + 30 * 60))), "1969-12-31T20:30:00-03:30");
}

TEST(RFC3339, RefusesWithGoTexts) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::string as = " as \"2006-01-02T15:04:05Z07:00\": cannot parse ";
  // Syntax mismatches name the rest of the input and the layout element that was expected there.
  // Range faults, such as month 13, February 29 in a non-leap year, hour 24, second 60 and offsets
  // of 24 hours or 60 minutes, are reported after a successful scan, without the layout. Bytes
  // outside printable ASCII appear as lowercase \x escapes.
  const Case cases[] = {
      {"", "parsing time \"\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"2006\""},
      {"2006-01-02", "parsing time \"2006-01-02\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"T\""},
      {"2006-01-02 15:04:05Z",
       "parsing time \"2006-01-02 15:04:05Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" 15:04:05Z\" as \"T\""},
      {"2006-01-02T15:04:05",
       "parsing time \"2006-01-02T15:04:05\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
      {"2006-01-02T15:04:05z",
       "parsing time \"2006-01-02T15:04:05z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"z\" as \"Z07:00\""},
      {"2006-1-02T15:04:05Z",
       "parsing time \"2006-1-02T15:04:05Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"1-02T15:04:05Z\" as \"01\""},
      {"2006-13-02T15:04:05Z", "parsing time \"2006-13-02T15:04:05Z\": month out of range"},
      {"2023-02-29T00:00:00Z", "parsing time \"2023-02-29T00:00:00Z\": day out of range"},
      {"2006-01-02T24:00:00Z", "parsing time \"2006-01-02T24:00:00Z\": hour out of range"},
      {"2006-01-02T23:59:60Z", "parsing time \"2006-01-02T23:59:60Z\": second out of range"},
      {"2006-01-02T1:04:05Z",
       "parsing time \"2006-01-02T1:04:05Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"1\" as \"15\""},
      {"2006-01-02T15:04:05,5Z",
       "parsing time \"2006-01-02T15:04:05,5Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \",\" as \".\""},
      {"2006-01-02T15:04:05+24:00", "parsing time \"2006-01-02T15:04:05+24:00\": timezone hour out of range"},
      {"2006-01-02T15:04:05+01:60", "parsing time \"2006-01-02T15:04:05+01:60\": timezone minute out of range"},
      {"2006-01-02T15:04:05Zjunk", "parsing time \"2006-01-02T15:04:05Zjunk\": extra text: \"junk\""},
      {"2006-01-02T15:04:05+0100",
       "parsing time \"2006-01-02T15:04:05+0100\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"+0100\" as \"Z07:00\""},
      {"\xE2\x80\x94" "2006", "parsing time \"\\xe2\\x80\\x942006\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
                           "\"\\xe2\\x80\\x942006\" as \"2006\""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    // The streamed message runs only when the check fails, that is when t holds a value, so
    // dereferencing it there is sound.
    ASSERT_FALSE(t) << c.in << " parsed as " << FormatRFC3339Nano(*t);
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(HTTPDate, ReadsTheThreeFormsInOrder) {
  // From 1970 to 1994 is 8766 days, and 1994-11-06 is day 309 of its year, 9075 days in all: 9075
  // × 86400 + 8 × 3600 + 49 × 60 + 37 = 784111777.
  const int64_t want = 784111777;  // 1994-11-06T08:49:37Z
  // Listed in the order tried: the fixed "Sun, 06 Nov 1994" form, the dashed form with the full
  // weekday and a two-digit year, and the C asctime form without a zone.
  const char* good[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",
      "sun, 06 NOV 1994 08:49:37 GMT",   // names in any case
      "Mon, 06 Nov 1994 08:49:37 GMT",   // the weekday is not checked
      "Sun, 06 Nov 1994 8:49:37 GMT",    // one-digit hour
      "Sun,  06  Nov 1994 08:49:37 GMT", // runs of blanks
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 UTC",
      "Sunday, 06-Nov-94 08:49:37 PST",  // a zone by name only: the reading stands as UTC
      "Sun Nov  6 08:49:37 1994",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov 06 08:49:37 1994",
  };
  for (const char* text : good) {
    auto t = ParseHTTPDate(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->UnixSeconds(), want) << text;
    EXPECT_EQ(t->Nanosecond(), 0) << text;
  }
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 1970 00:00:00 GMT")->UnixSeconds(), 0);
  // A fraction on the seconds is accepted and kept as nanoseconds: .25 becomes 250000000.
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 1970 00:00:00.25 GMT")->Nanosecond(), 250000000);
  // Two-digit years: 69 and above are 19xx, below are 20xx.
  EXPECT_EQ(ParseHTTPDate("Thursday, 01-Jan-70 00:00:00 GMT")->UnixSeconds(), 0);
  EXPECT_EQ(ParseHTTPDate("Friday, 01-Jan-68 00:00:00 GMT")->Civil().year, 2068);
}

TEST(HTTPDate, RefusesEverythingElse) {
  // The fixed form wants GMT in capitals, a two-digit day and a four-digit year; the dashed form
  // wants a two-digit year; the asctime form takes no zone. Unlike Date, an impossible calendar
  // day is refused here rather than carried over.
  const char* bad[] = {
      "",
      "soon",
      "120",
      "Sun, 06 Nov 1994 08:49:37 UTC",     // IMF-fixdate must say GMT
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 6 Nov 1994 08:49:37 GMT",      // two-digit day required
      "Sun, 31 Feb 1994 08:49:37 GMT",     // no such day
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT x",   // trailing text
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994 GMT",
      "2024-01-01T00:00:00Z",
  };
  for (const char* text : bad) {
    auto t = ParseHTTPDate(text);
    EXPECT_FALSE(t.has_value()) << text << " parsed as " << FormatRFC3339Nano(*t);
  }
}

TEST(Now, ReadsTheClockInTheLocalOffset) {
  // TZ is saved so it can be put back exactly, including being unset, and later tests then see the
  // zone they started with.
  const char* old = std::getenv("TZ");
  std::optional<std::string> saved;
  if (old != nullptr) saved = old;
  // The TZ value "EST5" means five hours west with no daylight-saving rule, so the offset is
  // -18000 on any date; tzset makes the C library read the new TZ value.
  setenv("TZ", "EST5", 1);
  tzset();
  auto before = std::chrono::system_clock::now();
  Time now = Now();
  auto after = std::chrono::system_clock::now();
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The original zone is restored before any check runs.
  tzset();
  EXPECT_EQ(now.Offset(), -5 * 3600);
  auto ns = [](auto tp) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  };
  // Now's instant in nanoseconds must fall between two system_clock readings taken around the
  // call.
  int64_t at = now.UnixSeconds() * 1000000000 + now.Nanosecond();
  EXPECT_GE(at, ns(before));
  EXPECT_LE(at, ns(after));
  EXPECT_TRUE(FormatRFC3339Nano(now).find("-05:00") != std::string::npos);
}

}  // namespace
}  // namespace tolvy::support
