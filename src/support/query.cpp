/*
 * Percent-encodes and decodes text in two modes, a form-style query component and a single path
 * segment, through one escaper and one unescaper that both branch on Mode. The public wrappers
 * only pick the mode. EncodeQuery walks the map in its key order and emits one escaped key=value
 * pair for each value.
 */
#include "support/query.h"

#include "support/quote.h"

namespace tolvy::support {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

enum class Mode { kQueryComponent, kPathSegment };

// Path mode also keeps "$&+:=@" literal; query mode escapes everything that is not unreserved.
bool shouldEscape(unsigned char c, Mode mode) {
  if (unreserved(c)) return false;
  if (mode == Mode::kPathSegment) {
    switch (c) {
      case '$':
      case '&':
      case '+':
      case ':':
      case '=':
      case '@':
        return false;
      default:
        return true;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // The blank test runs before shouldEscape, so query mode gives "+" while path mode gives
    // "%20".
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (shouldEscape(c, mode)) {
      out += '%';
      // The high nibble comes first; for example "/" (0x2F) becomes "%2F".
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Expected<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // This fails when fewer than two bytes follow the "%"; for example "%4" at the end of the
      // input is rejected. The message quotes at most three bytes.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        return Fail(Errorf("invalid URL escape {}", Quote(s.substr(i, 3))));
      }
      // Either hex case is accepted: "%2f" gives 2*16+15 = 47, which is "/". Skipping two more
      // bytes here, plus the loop's own step, moves past the whole escape.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [key, values] : q) {
    std::string k = QueryEscape(key);
    for (const std::string& v : values) {
      // A separator goes before every pair but the first. A key with no values adds nothing; {"a":
      // ["1","2"]} gives "a=1&a=2".
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

Expected<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::kQueryComponent); }
Expected<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::kPathSegment); }

}  // namespace tolvy::support
