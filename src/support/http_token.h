// The token of HTTP's grammar: what a method or a header name may be.
#pragma once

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

}  // namespace tolvy::support
