// Reading the workspace file's YAML into a Config (used by Load only).
#pragma once

#include <string_view>

#include "config/config.h"
#include "support/error.h"

namespace tolvy::config {

// Fills `cfg` from the YAML document `text`. Keys the record does not know are
// ignored; a value of the wrong kind, a duplicate key, a YAML syntax error or
// text that is not UTF-8 or holds control characters is an error whose text
// is the reader's message.
Error Decode(std::string_view text, Config& cfg);

}  // namespace tolvy::config
