// UTF-8 helpers shared by the JSON writer, quoting and the terminal code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvy::support {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes one code point at the start of `s` (as Go's utf8.DecodeRuneInString):
// returns the rune and its byte length; an invalid or truncated sequence gives
// U+FFFD with length 1; an empty string gives U+FFFD with length 0.
struct DecodedRune {
  char32_t Rune;
  size_t Size;
};
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of `r` (U+FFFD for surrogates and values above U+10FFFF).
void AppendRune(std::string& out, char32_t r);

bool ValidUTF8(std::string_view s);
// Replaces every invalid byte sequence by U+FFFD (one replacement per invalid
// byte, as Go's JSON encoder does).
std::string ToValidUTF8(std::string_view s);

}  // namespace tolvy::support
