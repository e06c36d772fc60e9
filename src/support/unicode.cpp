#include "support/unicode.h"

#include <utf8proc.h>

#include "support/utf8.h"

namespace tolvy::support {

namespace {

bool validRune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      out += static_cast<char>(f(b));
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    AppendRune(out, f(d.Rune));
    s.remove_prefix(d.Size);
  }
  return out;
}

// A representative of the rune's simple case-folding orbit. U+0130 and U+0131
// have no simple folding in Go, so they only match themselves.
char32_t foldKey(char32_t r) {
  if (r == 0x130 || r == 0x131) return r;
  return ToLowerRune(ToUpperRune(r));
}

}  // namespace

char32_t ToLowerRune(char32_t r) {
  if (!validRune(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToUpperRune(char32_t r) {
  // utf8proc gives U+1E9E for U+00DF, which has no one-to-one capital in the
  // Unicode data that Go follows.
  if (!validRune(r) || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

std::string ToLowerSimple(std::string_view s) { return mapRunes(s, ToLowerRune); }
std::string ToUpperSimple(std::string_view s) { return mapRunes(s, ToUpperRune); }

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    DecodedRune ra = DecodeRune(a);
    DecodedRune rb = DecodeRune(b);
    a.remove_prefix(ra.Size);
    b.remove_prefix(rb.Size);
    if (ra.Rune == rb.Rune) continue;
    if (foldKey(ra.Rune) != foldKey(rb.Rune)) return false;
  }
  return a.empty() && b.empty();
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (!IsSpace(d.Rune)) break;
    s.remove_prefix(d.Size);
  }
  while (!s.empty()) {
    // Step back to the start of the last code point.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    DecodedRune d = DecodeRune(s.substr(start));
    if (start + d.Size != s.size()) break;  // the tail is not one whole code point
    if (!IsSpace(d.Rune)) break;
    s.remove_suffix(d.Size);
  }
  return s;
}

int RuneWidth(char32_t r) {
  if (!validRune(r)) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

size_t StringWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    width += static_cast<size_t>(RuneWidth(d.Rune));
    s.remove_prefix(d.Size);
  }
  return width;
}

}  // namespace tolvy::support
