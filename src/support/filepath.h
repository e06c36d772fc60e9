// Lexical path operations with Go's path/filepath rules on Linux, so that paths
// shown to users and walks up the tree behave the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::support::filepath {

// The shortest equivalent path; "." for an empty path.
std::string Clean(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::string_view a, std::string_view b);
// Everything before the last "/", cleaned ("." or "/" at the top).
std::string Dir(std::string_view path);
// The last element, trailing slashes ignored; "." for an empty
// path and "/" for a path of slashes only.
std::string Base(std::string_view path);
// The working directory, or its failure.
Expected<std::string> Getwd();
// `path` joined to the working directory when relative, cleaned.
Expected<std::string> Abs(std::string_view path);

}  // namespace tolvy::support::filepath
