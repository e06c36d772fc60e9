/*
 * Formats and parses nanosecond durations in the text form Go's time package uses. FormatDuration
 * fills a 32-byte buffer from its end backwards: unit suffix, fraction, integer, then larger units
 * and the sign. ParseDuration walks number-unit pairs, adding up the magnitude as uint64_t bounded
 * by 2^63 so the most negative int64 is reachable, and applies the sign last. TimeQuote quotes
 * input for the error messages, writing control and non-ASCII bytes as \x escapes.
 */
#include "support/duration.h"

#include <cstdint>

#include "support/time_internal.h"
#include "support/utf8.h"

namespace tolvy::support {

namespace {

// Writes v/10^prec into the tail of buf ending at w, leaving out trailing
// zeros of the fraction (and the dot when the fraction is zero).
size_t formatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  // Digits are skipped until the first non-zero one, which drops trailing zeros; v is left holding
  // the integer part, so v=1500 with prec 3 writes ".5" and leaves 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t formatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[32];
  size_t w = sizeof buf;
  int64_t n = d.count();
  // The magnitude of the most negative value still fits in uint64_t.
  uint64_t u = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  bool neg = n < 0;
  constexpr uint64_t kSecond = 1000000000;
  // Below one second the unit is ns, µs or ms with 0, 3 or 6 fraction digits: 1500ns gives prec 3
  // and "1.5µs".
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec = 0;
    buf[--w] = 's';
    --w;
    if (u < 1000) {
      buf[w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // "µ" is two bytes in UTF-8.
      --w;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = formatFraction(buf, w, u, prec);
    w = formatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = formatFraction(buf, w, u, 9);
    w = formatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = formatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = formatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

namespace {

// 2^63, the magnitude of the most negative int64; positive results must stay one below it.
constexpr uint64_t kMaxDuration = uint64_t{1} << 63;


// Leading digits as an integer; overflow is reported.
struct leadingInt {
  uint64_t value = 0;
  size_t used = 0;
  bool overflow = false;
};

leadingInt readLeadingInt(std::string_view s) {
  leadingInt r;
  for (; r.used < s.size(); ++r.used) {
    char c = s[r.used];
    if (c < '0' || c > '9') break;
    // Checked before multiplying, so value*10 cannot wrap.
    if (r.value > kMaxDuration / 10) {
      r.overflow = true;
      return r;
    }
    r.value = r.value * 10 + static_cast<uint64_t>(c - '0');
    if (r.value > kMaxDuration) {
      r.overflow = true;
      return r;
    }
  }
  return r;
}

// Fractional digits as value/scale, dropping precision that cannot matter.
struct leadingFraction {
  uint64_t value = 0;
  double scale = 1;
  size_t used = 0;
};

leadingFraction readLeadingFraction(std::string_view s) {
  leadingFraction r;
  bool overflow = false;
  for (; r.used < s.size(); ++r.used) {
    char c = s[r.used];
    if (c < '0' || c > '9') break;
    // Digits past what fits are still consumed, and counted in used, but ignored; scale grows only
    // with the digits kept.
    if (overflow) continue;
    if (r.value > (kMaxDuration - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = r.value * 10 + static_cast<uint64_t>(c - '0');
    if (y > kMaxDuration) {
      overflow = true;
      continue;
    }
    r.value = y;
    r.scale *= 10;
  }
  return r;
}

uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return uint64_t{60} * 1000000000;
  if (u == "h") return uint64_t{3600} * 1000000000;
  return 0;
}

}  // namespace

Expected<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  auto invalid = [&] { return Fail(Errorf("time: invalid duration {}", detail::TimeQuote(orig))); };
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare "0", with or without sign, may omit the unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    leadingInt whole = readLeadingInt(s);
    if (whole.overflow) return invalid();
    uint64_t v = whole.value;
    s.remove_prefix(whole.used);
    // A number needs a digit on at least one side of the dot: "5.s" and ".5s" parse, ".s" does
    // not.
    bool pre = before != s.size();
    bool post = false;
    leadingFraction frac;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t pl = s.size();
      frac = readLeadingFraction(s);
      s.remove_prefix(frac.used);
      post = pl != s.size();
    }
    if (!pre && !post) return invalid();
    size_t i = 0;
    // The unit is everything up to the next digit or dot, so "1x2s" fails on the unit "x".
    while (i < s.size()) {
      char c = s[i];
      if (c == '.' || (c >= '0' && c <= '9')) break;
      ++i;
    }
    if (i == 0) return Fail(Errorf("time: missing unit in duration {}", detail::TimeQuote(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitNanos(u);
    if (unit == 0) {
      return Fail(Errorf("time: unknown unit {} in duration {}", detail::TimeQuote(u), detail::TimeQuote(orig)));
    }
    if (v > kMaxDuration / unit) return invalid();
    v *= unit;
    if (frac.value > 0) {
      // The fraction is scaled through a double: for "1.5h", 5/10 times 3600e9 adds 1800e9
      // nanoseconds.
      v += static_cast<uint64_t>(static_cast<double>(frac.value) *
                                 (static_cast<double>(unit) / frac.scale));
      if (v > kMaxDuration) return invalid();
    }
    d += v;
    if (d > kMaxDuration) return invalid();
  }
  // Negating in uint64_t and converting back gives the exact int64 minimum when d is 2^63.
  if (neg) return Duration(static_cast<int64_t>(uint64_t{0} - d));
  if (d > kMaxDuration - 1) return invalid();
  return Duration(static_cast<int64_t>(d));
}

}  // namespace tolvy::support

namespace tolvy::support::detail {

std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // For a high byte the whole decoded character is escaped byte by byte, so "µs" is quoted as
    // "\xc2\xb5s".
    if (b >= 0x80 || b < ' ') {
      size_t width = b < 0x80 ? 1 : DecodeRune(s.substr(i)).Size;
      for (size_t j = 0; j < width; ++j) {
        unsigned char c = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      i += width;
    } else {
      if (b == '"' || b == '\\') out += '\\';
      out += static_cast<char>(b);
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace tolvy::support::detail
