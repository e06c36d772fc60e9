/*
 * Renders a string, or a single rune, as a quoted literal with Go-style escapes. Quote decodes
 * UTF-8 one rune at a time, and both entry points hand each rune to appendQuotedRune, which
 * differs only by the quote character. IsPrint decides from utf8proc general categories which
 * runes stay as UTF-8.
 */
#include "support/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "support/utf8.h"

namespace tolvy::support {

bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  // Values beyond U+10FFFF are never printable. U+0020 is the only separator counted as printable;
  // control, format, other separator and unassigned categories fall to default.
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

void appendQuotedRune(std::string& out, char32_t r, size_t width, std::string_view src, char quote) {
  // A kRuneError of width 1 marks an invalid byte, so the raw byte itself is written as \x..
  // rather than the replacement rune.
  if (r == kRuneError && width == 1) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(src[0]));
    return;
  }
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (r < U' ' || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    auto d = DecodeRune(s);
    appendQuotedRune(out, d.Rune, d.Size, s, '"');
    s.remove_prefix(d.Size);
  }
  out.push_back('"');
  return out;
}

std::string QuoteRune(char32_t r) {
  // Out-of-range values and surrogates are replaced before encoding. They then quote as U+FFFD,
  // whose three-byte width keeps them off the invalid-byte path.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  std::string enc;
  AppendRune(enc, r);
  appendQuotedRune(out, r, enc.size(), enc, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace tolvy::support
