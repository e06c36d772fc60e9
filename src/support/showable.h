// Text from elsewhere (a server's titles) made safe to show on one line.
#pragma once

#include <string>
#include <string_view>

#include "support/utf8.h"

namespace tolvy::support {

// Whether a decoded character may not be shown as it is: a C0 control (tab
// and line feed included), DEL, a C1 control, or a byte that starts no valid
// character. Such a character would act on a terminal, or break a line that
// someone else reads line by line, instead of showing.
bool Unshowable(DecodedRune d);

// `s` with every unshowable character replaced by U+FFFD, one for one, so
// positions counted in characters still line up. Markup and everything else
// stays as it is.
std::string Showable(std::string_view s);

}  // namespace tolvy::support
