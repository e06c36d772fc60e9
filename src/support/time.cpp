/*
 * Keeps an instant as Unix seconds, nanoseconds normalised to [0, 1e9), and a UTC offset used only
 * for display; ordering and differences ignore the offset. Civil and Date convert between that and
 * calendar fields through day-count routines that work for years before 1970. Now reads the system
 * clock and derives the local offset from localtime_r. ParseRFC3339 tries a strict fixed-position
 * reader first and only on refusal runs the general layout parser to obtain a Go-worded error;
 * HTTP dates try three layouts in turn.
 */
#include "support/time.h"

#include <chrono>
#include <ctime>

#include "support/time_internal.h"

namespace tolvy::support {

namespace detail {

// Counts years from March so the leap day ends a year, in eras of 400 years (146097 days); 719468
// is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: y=1969, era=4, yoe=369, doy=306,
// doe=135080, and 4*146097+135080-719468 = 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil using the same March-based eras: z=0 gives 1970, 1, 1.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// `month` must be 1..12; February follows the Gregorian leap rule, so 1900 gives 28 and 2000 gives
// 29.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

}  // namespace detail

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Rounds toward negative infinity, unlike '/': floorDiv(-1, 1e9) is -1 where -1/1e9 is 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Moves whole seconds out of nsec so nsec ends in [0, 1e9): sec=5, nsec=-1 gives carry -1, hence 4
// s and 999999999 ns.
Time Time::Unix(int64_t sec, int64_t nsec, int32_t offsetSeconds) {
  Time t;
  int64_t carry = floorDiv(nsec, kNanosPerSecond);
  t.sec_ = sec + carry;
  t.nsec_ = static_cast<int32_t>(nsec - carry * kNanosPerSecond);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second,
                int64_t nanosecond, int32_t offsetSeconds) {
  // Month 13 gives m=12, year+1 and m=0 (January); month 0 gives m=-1, year-1 and m=11 (December).
  int64_t m = month - 1;
  year += floorDiv(m, 12);
  m -= floorDiv(m, 12) * 12;
  int64_t days = detail::DaysFromCivil(year, static_cast<int>(m) + 1, 1) + (day - 1);
  // Day, hour, minute and second overflow carry through plain second arithmetic; subtracting the
  // offset turns 12:00 at +02:00 into 10:00 UTC.
  int64_t secs = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return Unix(secs - offsetSeconds, nanosecond, offsetSeconds);
}

CivilTime Time::Civil() const {
  int64_t local = sec_ + offset_;
  // floorDiv keeps the remainder non-negative for instants before 1970, so the hour never comes
  // out negative.
  int64_t days = floorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  CivilTime c;
  detail::CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  // days%7 lies in -6..6, so +11 keeps it non-negative: day 0 gives 4 (Thursday), day -1 gives 3
  // (Wednesday).
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

// Only the display offset changes, so the result compares equal to the original.
Time Time::In(int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  // n % 1e9 is negative for a negative duration; Unix then borrows a second, so adding -1 ns to
  // x.000 gives (x-1).999999999.
  return Unix(sec_ + n / kNanosPerSecond, int64_t{nsec_} + n % kNanosPerSecond, offset_);
}

Duration Time::Sub(const Time& u) const {
  constexpr int64_t kMax = INT64_MAX;
  constexpr int64_t kMin = INT64_MIN;
  int64_t dsec = sec_ - u.sec_;  // both within a few hundred thousand years of 1970
  int64_t dnsec = int64_t{nsec_} - u.nsec_;
  int64_t scaled = 0;
  int64_t total = 0;
  // Beyond about 292 years the nanosecond count overflows int64; the result then saturates to the
  // end of the range on the side given by the ordering.
  if (__builtin_mul_overflow(dsec, kNanosPerSecond, &scaled) ||
      __builtin_add_overflow(scaled, dnsec, &total)) {
    return Duration(*this < u ? kMin : kMax);
  }
  return Duration(total);
}

Time Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t sec = floorDiv(ns, kNanosPerSecond);
  // The local offset is the local civil reading minus the UTC one; this needs
  // only localtime_r, which every POSIX level declares.
  std::time_t tt = static_cast<std::time_t>(sec);
  std::tm local{};
  int32_t offset = 0;
  if (localtime_r(&tt, &local) != nullptr) {
    int64_t days = detail::DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday);
    int64_t localSecs = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // The local reading counted as if it were UTC, minus the true seconds: 14:00 local at 12:00
    // UTC gives 7200. If localtime_r fails the offset stays 0.
    offset = static_cast<int32_t>(localSecs - sec);
  }
  return Time::Unix(sec, ns - sec * kNanosPerSecond, offset);
}

namespace {

// Writes a non-negative v in decimal, padded with zeros to `width`: (7, 2) gives "07", (12345, 4)
// gives "12345".
void appendDigits(std::string& out, int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The strict fast path of Go's time.Time JSON decoding.
std::optional<Time> parseRFC3339Fast(std::string_view s) {
  bool ok = true;
  // On failure it returns `min` and clears the shared `ok`, so a bad month still gives DaysIn a
  // valid month, and all fields are judged together afterwards.
  auto parseUint = [&](std::string_view p, int min, int max) {
    int x = 0;
    for (char c : p) {
      if (c < '0' || c > '9') {
        ok = false;
        return min;
      }
      x = x * 10 + (c - '0');
    }
    if (x < min || x > max) {
      ok = false;
      return min;
    }
    return x;
  };
  // The fixed part "2006-01-02T15:04:05" is exactly 19 bytes.
  if (s.size() < 19) return std::nullopt;
  int year = parseUint(s.substr(0, 4), 0, 9999);
  int month = parseUint(s.substr(5, 2), 1, 12);
  // The day limit follows the parsed month and year, so "2023-02-29" is refused.
  int day = parseUint(s.substr(8, 2), 1, detail::DaysIn(month, year));
  int hour = parseUint(s.substr(11, 2), 0, 23);
  int minute = parseUint(s.substr(14, 2), 0, 59);
  int second = parseUint(s.substr(17, 2), 0, 59);
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  s.remove_prefix(19);
  int64_t nsec = 0;
  // ".5" gives 500000000 ns; digits beyond the ninth are read past but add nothing.
  if (s.size() >= 2 && s[0] == '.' && isDigit(s, 1)) {
    size_t n = 2;
    while (isDigit(s, n)) ++n;
    // Digits past the ninth cannot change the nanoseconds.
    int64_t scale = kNanosPerSecond;
    for (size_t i = 1; i < n && i <= 9; ++i) {
      scale /= 10;
      nsec += (s[i] - '0') * scale;
    }
    s.remove_prefix(n);
  }
  int32_t offset = 0;
  // After the fraction only a lone 'Z' or exactly six bytes such as "+05:30" (19800 s) may remain.
  if (!(s.size() == 1 && s[0] == 'Z')) {
    if (s.size() != 6) return std::nullopt;
    int hr = parseUint(s.substr(1, 2), 0, 23);
    int mm = parseUint(s.substr(4, 2), 0, 59);
    if (!ok || !((s[0] == '-' || s[0] == '+') && s[3] == ':')) return std::nullopt;
    offset = (hr * 60 + mm) * 60;
    if (s[0] == '-') offset = -offset;
  }
  return Time::Date(year, month, day, hour, minute, second, nsec, offset);
}

}  // namespace

Expected<Time> ParseRFC3339(std::string_view s) {
  if (auto t = parseRFC3339Fast(s)) return *t;
  // What the fast path refuses, the general parser reads again so the error
  // names the element that failed; a few texts it would let through are
  // refused here as the strict decoding does.
  auto t = detail::ParseLayout(detail::Layout::kRFC3339, s);
  if (!t) return t;
  constexpr std::string_view kLayout = "\"2006-01-02T15:04:05Z07:00\"";
  auto cannot = [&](std::string_view valueElem, std::string_view layoutElem) {
    return Fail(Errorf("parsing time {} as {}: cannot parse {} as {}", detail::TimeQuote(s), kLayout,
                       detail::TimeQuote(valueElem), detail::TimeQuote(layoutElem)));
  };
  auto num2 = [](std::string_view b) { return (b[0] - '0') * 10 + (b[1] - '0'); };
  // A colon at 12 means a one-digit hour such as "T1:04", which the general parser accepts; the
  // error cites that digit against "15".
  if (s.size() > 12 && s[12] == ':') return cannot(s.substr(11, 1), "15");
  // The general parser also takes a comma before the fraction; it is refused here.
  if (s.size() > 19 && s[19] == ',') return cannot(",", ".");
  if (s.back() != 'Z') {
    // The last five bytes are hh:mm; "+24:00" is refused, where the layout parser's own range
    // check lets hour 24 through.
    if (num2(s.substr(s.size() - 5)) >= 24) {
      return Fail(Errorf("parsing time {}: timezone hour out of range", detail::TimeQuote(s)));
    }
    if (num2(s.substr(s.size() - 2)) >= 60) {
      return Fail(Errorf("parsing time {}: timezone minute out of range", detail::TimeQuote(s)));
    }
  } else {
    // A text ending in 'Z' that the fast path refused is reported as a whole against the layout.
    return cannot(s, "2006-01-02T15:04:05Z07:00");
  }
  return t;
}

std::string FormatRFC3339Nano(const Time& t) {
  CivilTime c = t.Civil();
  std::string out;
  out.reserve(35);
  int64_t year = c.year;
  if (year < 0) {
    out += '-';
    year = -year;
  }
  // A negative year is written as '-' followed by its absolute value, so the year keeps at least
  // four digits.
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, c.month, 2);
  out += '-';
  appendDigits(out, c.day, 2);
  out += 'T';
  appendDigits(out, c.hour, 2);
  out += ':';
  appendDigits(out, c.minute, 2);
  out += ':';
  appendDigits(out, c.second, 2);
  if (c.nanosecond != 0) {
    std::string frac;
    // 500000000 ns gives "500000000", trimmed to ".5"; nanosecond 1 gives ".000000001".
    appendDigits(frac, c.nanosecond, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  int32_t off = t.Offset();
  // Offset 0 is always written "Z"; 19800 gives "+05:30" and -3600 gives "-01:00".
  if (off == 0) {
    out += 'Z';
  } else {
    out += off < 0 ? '-' : '+';
    int32_t a = off < 0 ? -off : off;
    // Go writes whole minutes here; seconds of an offset are dropped.
    appendDigits(out, a / 3600, 2);
    out += ':';
    appendDigits(out, a / 60 % 60, 2);
  }
  return out;
}

// The first layout that parses wins; the errors of those that fail are dropped.
std::optional<Time> ParseHTTPDate(std::string_view s) {
  for (auto layout : {detail::Layout::kIMFFixdate, detail::Layout::kRFC850, detail::Layout::kANSIC}) {
    if (auto t = detail::ParseLayout(layout, s)) return *t;
  }
  return std::nullopt;
}

}  // namespace tolvy::support
