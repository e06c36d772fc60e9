// A small time.Parse for the few layouts the program reads, kept to Go's
// acceptance rules (case-insensitive names, collapsible blanks, one- or
// two-digit hours, a fraction after the seconds) and error texts.
#include <array>
#include <span>

#include "support/time_internal.h"

namespace tolvy::support::detail {

namespace {

// The kinds of element in a layout; each chunk's text is the element as Go's reference layout
// writes it, which error messages quote.
enum class Std {
  kLiteral,
  kWeekDay,      // Mon
  kLongWeekDay,  // Monday
  kMonth,        // Jan
  kZeroMonth,    // 01
  kZeroDay,      // 02
  kUnderDay,     // _2
  kYear,         // 06
  kLongYear,     // 2006
  kHour,         // 15
  kZeroMinute,   // 04
  kZeroSecond,   // 05
  kTZ,           // MST
  kISO8601ColonTZ,  // Z07:00
};

// One piece of a layout: its kind and its text, which is quoted in errors and joined into the
// whole layout string.
struct Chunk {
  Std std;
  std::string_view text;
};

// Joined, these texts give "2006-01-02T15:04:05Z07:00"; the other tables are built the same way.
constexpr Chunk kRFC3339[] = {
    {Std::kLongYear, "2006"},  {Std::kLiteral, "-"},    {Std::kZeroMonth, "01"},
    {Std::kLiteral, "-"},      {Std::kZeroDay, "02"},   {Std::kLiteral, "T"},
    {Std::kHour, "15"},        {Std::kLiteral, ":"},    {Std::kZeroMinute, "04"},
    {Std::kLiteral, ":"},      {Std::kZeroSecond, "05"}, {Std::kISO8601ColonTZ, "Z07:00"},
};
// The zone is the literal " GMT", so no offset is read and the result is UTC.
constexpr Chunk kIMFFixdate[] = {
    {Std::kWeekDay, "Mon"},  {Std::kLiteral, ", "},    {Std::kZeroDay, "02"},
    {Std::kLiteral, " "},    {Std::kMonth, "Jan"},     {Std::kLiteral, " "},
    {Std::kLongYear, "2006"}, {Std::kLiteral, " "},    {Std::kHour, "15"},
    {Std::kLiteral, ":"},    {Std::kZeroMinute, "04"}, {Std::kLiteral, ":"},
    {Std::kZeroSecond, "05"}, {Std::kLiteral, " GMT"},
};
constexpr Chunk kRFC850[] = {
    {Std::kLongWeekDay, "Monday"}, {Std::kLiteral, ", "},   {Std::kZeroDay, "02"},
    {Std::kLiteral, "-"},          {Std::kMonth, "Jan"},    {Std::kLiteral, "-"},
    {Std::kYear, "06"},            {Std::kLiteral, " "},    {Std::kHour, "15"},
    {Std::kLiteral, ":"},          {Std::kZeroMinute, "04"}, {Std::kLiteral, ":"},
    {Std::kZeroSecond, "05"},      {Std::kLiteral, " "},    {Std::kTZ, "MST"},
};
// "_2" is a space-padded day, as in "Nov  6"; the blank literal before it also swallows runs of
// spaces.
constexpr Chunk kANSIC[] = {
    {Std::kWeekDay, "Mon"},   {Std::kLiteral, " "},     {Std::kMonth, "Jan"},
    {Std::kLiteral, " "},     {Std::kUnderDay, "_2"},   {Std::kLiteral, " "},
    {Std::kHour, "15"},       {Std::kLiteral, ":"},     {Std::kZeroMinute, "04"},
    {Std::kLiteral, ":"},     {Std::kZeroSecond, "05"}, {Std::kLiteral, " "},
    {Std::kLongYear, "2006"},
};

// Lookup returns an index into these; for months, index+1 is the month number.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// ASCII letters compare without regard to case, as the time package's lookup does.
bool matchFold(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    char c1 = a[i], c2 = b[i];
    if (c1 != c2) {
      c1 |= 'a' - 'A';
      c2 |= 'a' - 'A';
      if (c1 != c2 || c1 < 'a' || c1 > 'z') return false;
    }
  }
  return true;
}

template <size_t N>
int Lookup(const std::array<std::string_view, N>& tab, std::string_view& value) {
  for (size_t i = 0; i < N; ++i) {
    if (value.size() >= tab[i].size() && matchFold(value.substr(0, tab[i].size()), tab[i])) {
      value.remove_prefix(tab[i].size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

// One or two digits; two required when fixed.
bool getNum(std::string_view& s, bool fixed, int& out) {
  if (!isDigit(s, 0)) return false;
  if (!isDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// The time package's atoi: an optional sign, then digits only.
bool Atoi(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  out = neg ? -x : x;
  return true;
}

// Literal text of the layout: a blank matches any run of blanks.
bool Skip(std::string_view& value, std::string_view prefix) {
  auto cutSpace = [](std::string_view& s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      cutSpace(prefix);
      cutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Length of a sign and digits whose value is at most 12: "+3" gives 2, "+13" gives 0; the check at
// 1000 ends long digit runs early.
size_t signedOffsetLength(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  size_t n = 1;
  int64_t x = 0;
  while (isDigit(value, n)) {
    x = x * 10 + (value[n] - '0');
    if (x > 1000) return 0;
    ++n;
  }
  if (n == 1 || x > 12) return 0;
  return n;
}

// How long a time zone abbreviation at the start of value is; 0 for none.
size_t timeZoneLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  if (value.substr(0, 3) == "GMT") return value.size() == 3 ? 3 : 3 + signedOffsetLength(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return signedOffsetLength(value);
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return (value[3] == 'T' || value.substr(0, 4) == "WITA") ? 4 : 0;
    case 5:
      return value[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

std::span<const Chunk> chunksOf(Layout layout) {
  switch (layout) {
    case Layout::kRFC3339:
      return kRFC3339;
    case Layout::kIMFFixdate:
      return kIMFFixdate;
    case Layout::kRFC850:
      return kRFC850;
    case Layout::kANSIC:
      return kANSIC;
  }
  // Reached only with a value outside the enumerators.
  return kRFC3339;
}

// The whole layout text, used only for error messages.
std::string layoutText(std::span<const Chunk> chunks) {
  std::string s;
  for (const Chunk& c : chunks) s += c.text;
  return s;
}

}  // namespace

// Walks the chunks in order, each consuming a prefix of the value. A literal that fails reports
// the rest of the value; an element that fails reports the value from where it began. Leftover
// text after the last chunk is an error, and the day is checked only at the end since some layouts
// read the day before the month.
Expected<Time> ParseLayout(Layout layoutId, std::string_view avalue) {
  std::span<const Chunk> chunks = chunksOf(layoutId);
  std::string alayout = layoutText(chunks);
  auto cannot = [&](std::string_view valueElem, std::string_view layoutElem) {
    return Fail(Errorf("parsing time {} as {}: cannot parse {} as {}", TimeQuote(avalue),
                       TimeQuote(alayout), TimeQuote(valueElem), TimeQuote(layoutElem)));
  };
  auto out_of_range = [&](std::string_view what) {
    return Fail(Errorf("parsing time {}: {} out of range", TimeQuote(avalue), what));
  };

  std::string_view value = avalue;
  int64_t year = 0;
  // -1 marks month and day as unread; every layout sets both.
  int month = -1, day = -1, hour = 0, minute = 0, second = 0;
  int64_t nsec = 0;
  bool haveOffset = false;
  int32_t offset = 0;

  for (const Chunk& chunk : chunks) {
    if (chunk.std == Std::kLiteral) {
      if (!Skip(value, chunk.text)) return cannot(value, chunk.text);
      continue;
    }
    // Where this element began, for the error text.
    std::string_view hold = value;
    bool ok = true;
    std::string_view rangeErr;
    switch (chunk.std) {
      case Std::kLiteral:
        break;
      case Std::kWeekDay:
        ok = Lookup(kShortDays, value) >= 0;
        break;
      case Std::kLongWeekDay:
        ok = Lookup(kLongDays, value) >= 0;
        break;
      case Std::kMonth: {
        int m = Lookup(kShortMonths, value);
        ok = m >= 0;
        // On no match m is -1 and month becomes 0, but ok is false so the error is returned first.
        month = m + 1;
        break;
      }
      case Std::kZeroMonth:
        ok = getNum(value, true, month);
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case Std::kZeroDay:
      case Std::kUnderDay:
        // One leading space is allowed for a padded day, then one or two digits: " 6" gives 6.
        if (chunk.std == Std::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getNum(value, chunk.std == Std::kZeroDay, day);
        break;
      case Std::kYear: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        int64_t y = 0;
        ok = Atoi(value.substr(0, 2), y);
        if (!ok) break;
        value.remove_prefix(2);
        // Two-digit years pivot at 69: "94" gives 1994, "05" gives 2005.
        year = y >= 69 ? y + 1900 : y + 2000;
        break;
      }
      case Std::kLongYear:
        // A leading digit is required so that Atoi cannot take a sign as part of the year.
        if (value.size() < 4 || !isDigit(value, 0)) {
          ok = false;
          break;
        }
        ok = Atoi(value.substr(0, 4), year);
        if (ok) value.remove_prefix(4);
        break;
      case Std::kHour:
        ok = getNum(value, false, hour);
        if (ok && hour >= 24) rangeErr = "hour";
        break;
      case Std::kZeroMinute:
        ok = getNum(value, true, minute);
        if (ok && minute >= 60) rangeErr = "minute";
        break;
      case Std::kZeroSecond: {
        ok = getNum(value, true, second);
        if (!ok) break;
        if (second >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction is read here even though no layout asks for one.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigit(value, 1)) {
          size_t n = 2;
          while (isDigit(value, n)) ++n;
          int64_t scale = 1000000000;
          for (size_t i = 1; i < n && i <= 9; ++i) {
            scale /= 10;
            nsec += (value[i] - '0') * scale;
          }
          value.remove_prefix(n);
        }
        break;
      }
      case Std::kTZ: {
        if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
          value.remove_prefix(3);
          break;
        }
        size_t n = timeZoneLength(value);
        if (n == 0) {
          ok = false;
          break;
        }
        // A zone known only by its abbreviation has no offset to apply: the
        // reading stands as UTC, as it does in Go unless the local zone uses
        // that abbreviation.
        value.remove_prefix(n);
        break;
      }
      case Std::kISO8601ColonTZ: {
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          break;
        }
        // Needs a sign, two digits, ':' and two digits: "+05:30" gives 19800, "-08:00" gives
        // -28800.
        if (value.size() < 6 || value[3] != ':') {
          ok = false;
          break;
        }
        std::string_view hh = value.substr(1, 2), mm = value.substr(4, 2);
        char sign = value[0];
        value.remove_prefix(6);
        int hr = 0, mi = 0;
        ok = getNum(hh, true, hr) && getNum(mm, true, mi);
        if (hr > 24) rangeErr = "time zone offset hour";
        // When both are out of range, the minute message replaces the hour one.
        if (mi > 60) rangeErr = "time zone offset minute";
        offset = (hr * 60 + mi) * 60;
        if (sign == '-') {
          offset = -offset;
        } else if (sign != '+') {
          // A first byte that is neither sign fails against "Z07:00", quoting the value from that
          // byte.
          ok = false;
        }
        haveOffset = true;
        break;
      }
    }
    // A range error is reported ahead of a parse failure for the same element.
    if (!rangeErr.empty()) return out_of_range(rangeErr);
    if (!ok) return cannot(hold, chunk.text);
  }
  // A trailing space after "Z", for instance, ends up here as extra text.
  if (!value.empty()) {
    return Fail(Errorf("parsing time {}: extra text: {}", TimeQuote(avalue), TimeQuote(value)));
  }
  // The month is already 1..12 here, so DaysIn applies: "2023-02-29" gives 28 days and fails as
  // "day out of range".
  if (day < 1 || day > DaysIn(month, year)) return out_of_range("day");
  // Layouts without a numeric offset ("GMT", zone names, "Z") give a UTC reading.
  return Time::Date(year, month, day, hour, minute, second, nsec, haveOffset ? offset : 0);
}

}  // namespace tolvy::support::detail
