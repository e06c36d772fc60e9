// Go-compatible quoting ("%q").
#pragma once

#include <string>
#include <string_view>

namespace tolvy::support {

// Double quotes; \a \b \f \n \r \t \v \\ \" escaped; other
// unprintable runes as \x.., \u.... or \U........; invalid bytes as \x..;
// printable Unicode kept as UTF-8.
std::string Quote(std::string_view s);
// The same rules in single quotes (\' escaped instead of \").
std::string QuoteRune(char32_t r);
// Printable: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrint(char32_t r);

}  // namespace tolvy::support
