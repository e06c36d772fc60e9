// Random readable names ("brave-otter") for suggesting bot user names.
#pragma once

#include <string>

namespace tolvy::bootstrap {

// An adjective, a hyphen and a noun, drawn uniformly from fixed word lists of
// lower-case ASCII letters with the system's random source.
std::string RandomReadableName();

}  // namespace tolvy::bootstrap
