// Unicode helpers with Go's semantics (strings and unicode packages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvy::support {

// Lower and upper case with simple (one-to-one) case mapping per
// code point; invalid bytes become U+FFFD.
std::string ToLowerSimple(std::string_view s);
std::string ToUpperSimple(std::string_view s);
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);

// Equal under simple Unicode case folding ("K" equals the
// Kelvin sign, "σ" equals "ς"; dotted and dotless i stay apart from "i"/"I").
bool EqualFold(std::string_view a, std::string_view b);

// White space: \t \n \v \f \r, blank, U+0085, U+00A0 and the other
// White_Space characters.
bool IsSpace(char32_t r);
// Drops leading and trailing IsSpace characters.
std::string_view TrimSpace(std::string_view s);

// Columns a character takes on a terminal: 0 for combining marks and
// controls, 2 for wide East Asian characters and most emoji, else 1.
int RuneWidth(char32_t r);
// The sum of RuneWidth over the string (an invalid byte counts as U+FFFD).
size_t StringWidth(std::string_view s);

}  // namespace tolvy::support
