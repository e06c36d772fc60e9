// The one JSON string escaper: every JSON text the program prints (results,
// the error envelope, request bodies, the settings file) goes through it.
#pragma once

#include <string>
#include <string_view>

namespace tolvy::support {

// Appends `s` as a JSON string literal with quotes: \" \\ \b \t \n \f \r,
// other controls as \u00xx (lower-case hex), < > & as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace tolvy::support
