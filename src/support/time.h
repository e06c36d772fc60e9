// Instants as Go's time.Time keeps them: a point in time plus the UTC offset
// it was written in, printed and read as RFC 3339.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/duration.h"
#include "support/error.h"

namespace tolvy::support {

// A calendar reading of a Time in its own offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 1;  // 0 = Sunday
};

class Time {
 public:
  // The zero Time, 0001-01-01T00:00:00Z, as Go's time.Time{}.
  Time() = default;
  static Time Zero() { return Time(); }
  // An instant from Unix seconds and nanoseconds (normalised), shown in the
  // given UTC offset (seconds east of UTC).
  static Time Unix(int64_t sec, int64_t nsec, int32_t offsetSeconds = 0);
  // The instant of a civil reading in the given offset; fields outside their
  // ranges carry over as Go's time.Date does (month 13 is January of the next year).
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second,
                   int64_t nanosecond, int32_t offsetSeconds = 0);

  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  CivilTime Civil() const;

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  // The same instant shown in UTC, or in another offset.
  Time UTC() const { return In(0); }
  Time In(int32_t offsetSeconds) const;
  Time Add(Duration d) const;
  // t - u, saturated to the Duration range as Go's Time.Sub.
  Duration Sub(const Time& u) const;

  // Equality and order compare the instant only (Go's Equal, Before, After),
  // so 10:00Z equals 12:00+02:00.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

inline Time AddDuration(const Time& t, Duration d) { return t.Add(d); }
inline Duration Sub(const Time& t, const Time& u) { return t.Sub(u); }

// The current wall-clock instant in the local offset (Go's time.Now).
Time Now();

// Reads RFC 3339 as Go's time.Time JSON decoding does: "2006-01-02T15:04:05",
// an optional fraction of any length (nanoseconds kept), then "Z" or ±hh:mm.
// Errors read as Go's time.Parse errors.
Expected<Time> ParseRFC3339(std::string_view s);
// time.RFC3339Nano: fraction only when not zero, trailing zeros cut, "Z" for
// offset 0, else ±hh:mm; the year has at least four digits.
std::string FormatRFC3339Nano(const Time& t);

// An HTTP date (net/http.ParseTime): IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"),
// then RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT"), then asctime
// ("Sun Nov  6 08:49:37 1994", UTC). nullopt when none of them parses.
std::optional<Time> ParseHTTPDate(std::string_view s);

}  // namespace tolvy::support
