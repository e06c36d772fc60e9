// The kernel's secure random source.
#pragma once

#include <cstddef>

#include "support/error.h"

namespace tolvy::support {

// Fills out[0..n) from getrandom(2), which blocks only until the kernel's
// pool is first seeded. The error carries the system's reason.
Error SecureRandom(unsigned char* out, size_t n);

}  // namespace tolvy::support
