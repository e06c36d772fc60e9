// Numbers in JSON as Go's encoding/json writes them.
#pragma once

#include <string>

namespace tolvy::support {

// The shortest decimal text that reads back to the same double: plain when
// 1e-6 <= |x| < 1e21 (and for 0, written "0" or "-0"), otherwise with an
// exponent carrying its sign and no leading zero ("1e+21", "1e-7",
// "1.5e-10"). NaN and infinities have no JSON form; they are written "null".
std::string FormatJSONNumber(double x);
void AppendJSONNumber(std::string& out, double x);

}  // namespace tolvy::support
