// The syntax check that runs before any JSON is decoded. Its messages are
// the ones Go's encoding/json gives, so that a bad answer reads the same
// whatever its size: they name one offending byte, never the text around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvy::support {

// Nesting deeper than this is refused, as Go refuses it. What walks a parsed
// value keeps its own stack on the heap, so any nesting up to this fits.
inline constexpr size_t kMaxJSONNestingDepth = 10000;

// Empty when `data` is exactly one JSON value with optional white space
// around it; otherwise the message, for example
//   unexpected end of JSON input
//   invalid character 'x' looking for beginning of value
//   invalid character '}' after array element
//   invalid character '[' exceeded max depth
// Bytes that are not valid UTF-8 are accepted inside strings.
std::string JSONSyntaxError(std::string_view data);

}  // namespace tolvy::support
