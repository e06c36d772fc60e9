/*
 * Walks a text one decoded character at a time, swapping each control character or undecodable
 * byte for U+FFFD and copying every other character's bytes unchanged; a real U+FFFD spans three
 * bytes, so Size 1 marks a bad byte.
 */
#include "support/showable.h"

namespace tolvy::support {

bool Unshowable(DecodedRune d) {
  const char32_t r = d.Rune;
  return (r == kRuneError && d.Size == 1) || r < 0x20 || (r >= 0x7f && r < 0xa0);
}

std::string Showable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (Unshowable(d)) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, d.Size));
    }
    s.remove_prefix(d.Size);
  }
  return out;
}

}  // namespace tolvy::support
