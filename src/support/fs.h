// File-system operations with Go's os package semantics and texts.
#pragma once

#include <string>
#include <sys/types.h>

#include "output/error.h"

namespace tolvy::support {

// os.MkdirAll: creates `dir` and its missing ancestors with `mode` (less the
// umask); existing directories keep their modes. A concurrent creator of the
// same directory is not a failure.
Error MkdirAll(const std::string& dir, mode_t mode);

}  // namespace tolvy::support
