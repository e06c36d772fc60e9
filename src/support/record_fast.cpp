/*
 * Reads JSON tokens for the one-pass record decoder straight from the body's bytes, and returns
 * false on anything it leaves to the slow decoder. String takes whole 8-byte words while they hold
 * no quote, backslash or control byte, and hands any escape to StringSlow. StringSlow builds the
 * decoded text in scratch_, so the view it returns points into the body or into scratch_. Number
 * sorts a token into the slow parser's kinds. Skip walks any value with the same checks and tracks
 * nesting through Enter and Leave.
 */
#include "support/record_fast.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "support/byte_scan.h"
#include "support/utf8.h"

namespace tolvy::support::detail::fast {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p` (at least four bytes before `end`), or -1.
int hex4(const char* p, const char* end) {
  // The length is checked first so the loop never reads past `end`; "12" at the end of the body
  // gives -1.
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexValue(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The end of the number that starts at `p`, by JSON's grammar, or nullptr
// when none starts there; `isFloat` tells whether it has a fraction or an
// exponent.
const char* numberEnd(const char* p, const char* end, bool& isFloat) {
  isFloat = false;
  if (p < end && *p == '-') ++p;
  if (p >= end) return nullptr;
  // A leading zero takes no more digits: for "012" the number ends after the 0, and the '1' is
  // left for the next token.
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && isDigit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    isFloat = true;
    ++p;
    // A '.' or an exponent needs at least one digit after it, so "1." and "1e+" both give nullptr.
    if (p >= end || !isDigit(*p)) return nullptr;
    while (p < end && isDigit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    isFloat = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !isDigit(*p)) return nullptr;
    while (p < end && isDigit(*p)) ++p;
  }
  return p;
}

}  // namespace

bool Cursor::Literal(std::string_view word) {
  SkipSpace();
  // Comparing sizes first keeps the view inside the body.
  if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

bool Cursor::String(std::string_view& out) {
  // At the opening quote.
  const char* start = ++p_;
  bool high = false;
  // Whole words without a quote, a backslash or a control byte go by at once;
  // a byte at 0x80 or above only marks the text for the UTF-8 check.
  while (end_ - p_ >= 8) {
    const uint64_t w = LoadWord(p_);
    // The last term sets a byte's high bit when that byte is below 0x20, and ~w keeps bytes at
    // 0x80 or above out of it. A false hit only stops the word loop, and the byte loop below then
    // decides exactly.
    if (AnyByteIs(w, '"') | AnyByteIs(w, '\\') | ((w - kByteOnes * 0x20) & ~w & kByteHighs)) break;
    high |= (w & kByteHighs) != 0;
    p_ += 8;
  }
  while (p_ < end_) {
    const auto ch = static_cast<unsigned char>(*p_);
    if (ch == '"') {
      std::string_view text(start, static_cast<size_t>(p_ - start));
      ++p_;
      // Text with no byte at 0x80 or above is ASCII and needs no UTF-8 check.
      if (high && !ValidUTF8(text)) return false;
      out = text;
      return true;
    }
    // StringSlow starts again from `start` with p_ at the backslash, so the bytes already passed
    // become its first run.
    if (ch == '\\') return StringSlow(start, out);
    if (ch < 0x20) return false;
    high |= ch >= 0x80;
    ++p_;
  }
  return false;
}

bool Cursor::StringSlow(const char* start, std::string_view& out) {
  scratch_.clear();
  const char* run = start;
  // Each literal run is checked for UTF-8 before it is appended, and a run always ends where an
  // escape begins.
  auto flush = [&](const char* to) {
    std::string_view text(run, static_cast<size_t>(to - run));
    if (!ValidUTF8(text)) return false;
    scratch_.append(text);
    return true;
  };
  while (p_ < end_) {
    const auto ch = static_cast<unsigned char>(*p_);
    if (ch == '"') {
      if (!flush(p_)) return false;
      ++p_;
      out = scratch_;
      return true;
    }
    if (ch < 0x20) return false;
    if (ch != '\\') {
      ++p_;
      continue;
    }
    if (!flush(p_)) return false;
    // A backslash needs one more byte for its escape letter.
    if (end_ - p_ < 2) return false;
    const char esc = p_[1];
    p_ += 2;
    switch (esc) {
      case '"':
      case '\\':
      case '/':
        scratch_ += esc;
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        int r = hex4(p_, end_);
        if (r < 0) return false;
        p_ += 4;
        if (r >= 0xDC00 && r <= 0xDFFF) return false;  // a lone low surrogate
        if (r >= 0xD800 && r <= 0xDBFF) {
          if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;  // a lone high surrogate
          int low = hex4(p_ + 2, end_);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p_ += 6;
          r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendRune(scratch_, static_cast<char32_t>(r));
        break;
      }
      default:
        return false;
    }
    run = p_;
  }
  return false;
}

bool Cursor::Number(fast::Number& out) {
  SkipSpace();
  const char* start = p_;
  const bool negative = p_ < end_ && *p_ == '-';
  bool isFloat = false;
  const char* stop = numberEnd(p_, end_, isFloat);
  if (stop == nullptr) return false;
  p_ = stop;
  if (!isFloat) {
    const char* digits = start + (negative ? 1 : 0);
    const char* digitsEnd = stop;
    uint64_t v = 0;
    bool overflow = false;
    for (const char* q = digits; q < digitsEnd; ++q) {
      const uint64_t d = static_cast<uint64_t>(*q - '0');
      // This catches overflow before it happens: after "1844674407370955161", a final digit 5
      // gives UINT64_MAX, but a final 6 fails because 1844674407370955161 > (UINT64_MAX - 6) / 10.
      if (v > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    if (!overflow && !negative) {
      out.kind = Number::Kind::kUnsigned;
      out.u = v;
      return true;
    }
    // A magnitude of up to 2^63 fits when negated. 2^63 itself is set directly because negating it
    // as int64 would overflow. Anything larger falls through and is read as a double.
    if (!overflow && v <= uint64_t{1} << 63) {
      out.kind = Number::Kind::kInteger;
      out.i = v == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(v);
      return true;
    }
    // Beyond 64 bits the slow parser reads the integer as a double.
  }
  double d = 0;
  auto res = std::from_chars(start, p_, d);
  // from_chars reports result_out_of_range both above the largest double and below the smallest,
  // so both fail. The isfinite check covers any infinity that comes back anyway.
  if (res.ec != std::errc() || res.ptr != p_ || !std::isfinite(d)) return false;
  out.kind = Number::Kind::kFloat;
  out.d = d;
  return true;
}

bool Cursor::Skip() {
  switch (Peek()) {
    case '"': {
      std::string_view ignored;
      return String(ignored);
    }
    case '{':
      ++p_;
      if (!Enter()) return false;
      if (!Consume('}')) {
        do {
          std::string_view key;
          // Keys are read as strings, so their escapes and UTF-8 are checked. Repeated keys are
          // not tracked inside a skipped object.
          if (Peek() != '"' || !String(key) || !Consume(':') || !Skip()) return false;
        } while (Consume(','));
        if (!Consume('}')) return false;
      }
      Leave();
      return true;
    case '[':
      ++p_;
      if (!Enter()) return false;
      if (!Consume(']')) {
        do {
          if (!Skip()) return false;
        } while (Consume(','));
        if (!Consume(']')) return false;
      }
      Leave();
      return true;
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    default: {
      // Only a member's value is converted: a number beyond every range is
      // as good as any other here, as long as it is a number.
      bool isFloat = false;
      // numberEnd also refuses the '\0' that Peek gives at the end, and any other byte that cannot
      // start a value.
      const char* stop = numberEnd(p_, end_, isFloat);
      if (stop == nullptr) return false;
      p_ = stop;
      return true;
    }
  }
}

}  // namespace tolvy::support::detail::fast
