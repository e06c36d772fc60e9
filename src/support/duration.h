// Durations as Go's time package writes and reads them ("1m30s", "500ms").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::support {

using Duration = std::chrono::nanoseconds;

// As Go writes them: "0s", "1.5µs", "500ms", "1m30.5s", "1h0m0s", "-2s".
std::string FormatDuration(Duration d);

// An optional sign, then one or more number-unit pairs
// (fractions allowed; units ns us µs μs ms s m h); a bare "0" is zero.
// Errors read as Go's, such as time: invalid duration "x".
Expected<Duration> ParseDuration(std::string_view s);

}  // namespace tolvy::support
