// The token of HTTP's grammar: what a method or a header name may be.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvy::support {

// A visible ASCII character other than the separators: a letter, a digit or
// one of !#$%&'*+-.^_`|~.
constexpr bool IsHTTPTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// One or more token characters.
constexpr bool IsHTTPToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsHTTPTokenChar(c)) return false;
  }
  return true;
}

// Header names compare without regard to ASCII case, and only ASCII case: a
// name is a token, so no other letter can match.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tolvy::support
