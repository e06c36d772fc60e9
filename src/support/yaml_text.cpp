#include "support/yaml_text.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "support/quote.h"
#include "support/utf8.h"

namespace tolvy::support::yaml {

namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Words that some reader (YAML 1.1 or 1.2, yaml-cpp) gives a meaning other than
// the text: booleans, nulls, infinities, not-a-number, the merge and value keys.
bool isKeyword(std::string_view s) {
  static constexpr std::array<std::string_view, 21> kWords = {
      "~",    "null", "true",  "false", "yes",   "no",    "y",     "n",     "on",   "off",  ".inf",
      "+.inf", "-.inf", ".nan", "<<",   "=",     "+inf",  "-inf",  "inf",   "nan",  "none",
  };
  std::string lower = asciiLower(s);
  for (std::string_view w : kWords) {
    if (lower == w) return true;
  }
  return false;
}

// True for anything a reader might take as a number or a timestamp in any
// YAML version: decimal, octal, hexadecimal, binary, floats with exponents,
// underscores, sexagesimal "1:30", dates "2001-12-14 21:59:43.10 -5". The test
// is deliberately broad: quoting a text that is not a number costs nothing.
bool looksNumeric(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (!(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return false;
  bool digit = false;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) {
      digit = true;
      continue;
    }
    if (std::isxdigit(u)) continue;  // a-f: hexadecimal digits and the exponent
    switch (c) {
      case 'x': case 'X': case 'o': case 'O': case 'b': case 'B':
      case '_': case '.': case ':': case '+': case '-':
      case 't': case 'T': case 'z': case 'Z': case ' ':
        continue;
      default:
        return false;
    }
  }
  return digit;
}

bool isLeadingIndicator(char c) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return kIndicators.find(c) != std::string_view::npos;
}

bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

}  // namespace

bool IsSafePlain(std::string_view s) {
  if (s.empty()) return false;
  if (isLeadingIndicator(s.front()) || s.front() == ' ' || s.back() == ' ') return false;
  if (s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (isKeyword(s) || looksNumeric(s)) return false;
  // Document markers, in case a reader looks at the value without its key.
  if (s.starts_with("---") || s.starts_with("...")) return false;
  std::string_view rest = s;
  while (!rest.empty()) {
    DecodedRune d = DecodeRune(rest);
    if (d.Rune == kRuneError && d.Size <= 1) return false;  // invalid UTF-8
    // Flow indicators are text inside a block value for YAML 1.2, but a reader
    // that treats the value as flow content would stop there.
    if (d.Rune < 0x80 && isFlowIndicator(static_cast<char>(d.Rune))) return false;
    // Only printable characters: no controls, no line or paragraph separators,
    // no byte order mark, and no spaces other than U+0020 (some readers trim them).
    if (!IsPrint(d.Rune)) return false;
    rest.remove_prefix(d.Size);
  }
  return true;
}

std::string Scalar(std::string_view s) {
  if (IsSafePlain(s)) return std::string(s);
  std::string out = "\"";
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    char32_t r = d.Rune;
    size_t size = d.Size == 0 ? 1 : d.Size;
    s.remove_prefix(size);
    switch (r) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\0': out += "\\0"; continue;
      case U'\a': out += "\\a"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\v': out += "\\v"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\x1b': out += "\\e"; continue;
      default: break;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
    } else if (r < 0x80) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08X}", static_cast<unsigned>(r));
    }
  }
  out += '"';
  return out;
}

std::string UnreadableInput(std::string_view text) {
  if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) return {};
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t width = (lead & 0x80) == 0x00   ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (width == 0) return "yaml: invalid leading UTF-8 octet";
    if (width > text.size() - i) return "yaml: incomplete UTF-8 octet sequence";
    char32_t value = width == 1 ? lead : width == 2 ? lead & 0x1F : width == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < width; ++k) {
      const auto octet = static_cast<unsigned char>(text[i + k]);
      if ((octet & 0xC0) != 0x80) return "yaml: invalid trailing UTF-8 octet";
      value = (value << 6) | (octet & 0x3F);
    }
    if (!(width == 1 || (width == 2 && value >= 0x80) || (width == 3 && value >= 0x800) ||
          (width == 4 && value >= 0x10000))) {
      return "yaml: invalid length of a UTF-8 sequence";
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return "yaml: invalid Unicode character";
    const bool allowed = value == 0x09 || value == 0x0A || value == 0x0D || (value >= 0x20 && value <= 0x7E) ||
                         value == 0x85 || (value >= 0xA0 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0xFFFD) ||
                         value >= 0x10000;
    if (!allowed) return "yaml: control characters are not allowed";
    i += width;
  }
  return {};
}

std::string ScalarText(std::string_view scalar) {
  std::string out;
  out.reserve(scalar.size());
  while (!scalar.empty()) {
    const DecodedRune d = DecodeRune(scalar);
    const auto byte = static_cast<unsigned char>(scalar.front());
    if (d.Rune == kRuneError && d.Size <= 1 && (byte == 0x85 || byte == 0xA0)) {
      AppendRune(out, byte);
      scalar.remove_prefix(1);
      continue;
    }
    out.append(scalar.substr(0, d.Size));
    scalar.remove_prefix(d.Size);
  }
  return out;
}

}  // namespace tolvy::support::yaml
