// System error texts as Go prints them ("no such file or directory").
#pragma once

#include <string>

namespace tolvy::support {

// strerror(err) with its first letter in lower case, unless the first word is
// an acronym.
std::string ErrnoText(int err);

}  // namespace tolvy::support
