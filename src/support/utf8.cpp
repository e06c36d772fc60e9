/*
 * Decodes and encodes UTF-8 following Go's rules, with DecodeRune as the one decoder. ValidUTF8
 * and ToValidUTF8 step through input with it, and AppendRune does the reverse encoding. A bad
 * sequence comes back as U+FFFD with size 1, while a real encoded U+FFFD comes back with size 3,
 * so callers tell the two apart by the size.
 */
#include "support/utf8.h"

namespace tolvy::support {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall through to the error branch, because they can
  // only start overlong or out-of-range sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // Only the lead byte is consumed, so the bytes after it are decoded again on the next call.
  if (s.size() < need + 1) return {kRuneError, 1};
  for (size_t i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Catches overlong forms: E0 80 80 assembles to 0, which is below min 0x800, so it is rejected
  // with size 1.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need + 1};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    auto d = DecodeRune(s);
    // Requiring size 1 keeps a literal U+FFFD (EF BF BD, size 3) valid.
    if (d.Rune == kRuneError && d.Size == 1) return false;
    s.remove_prefix(d.Size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto d = DecodeRune(s);
    if (d.Rune == kRuneError && d.Size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, d.Size));
    }
    s.remove_prefix(d.Size);
  }
  return out;
}

}  // namespace tolvy::support
