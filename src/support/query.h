// URL query texts as Go's net/url writes and reads them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tolvy::support {

// Query parameters: a key with several values yields one pair per value.
using Query = std::map<std::string, std::vector<std::string>>;

// The pairs as key=value, keys in byte order, the values of one
// key in their given order, joined by "&", keys and values form-escaped.
// An empty query gives "".
std::string EncodeQuery(const Query& q);

// Form escaping: a blank becomes "+", every byte other than an ASCII letter,
// digit, "-", "_", "." or "~" becomes "%XX" (upper-case hex).
std::string QueryEscape(std::string_view s);
// Escapes for one path segment ("/" is escaped, a blank is
// "%20"; "$&+:=@" and the unreserved bytes stay).
std::string PathEscape(std::string_view s);

// Form unescaping ("+" is a blank) and path unescaping ("+" stays): "%XX"
// sequences decoded; a malformed one fails with Go's text,
// invalid URL escape "%zz".
Expected<std::string> QueryUnescape(std::string_view s);
Expected<std::string> PathUnescape(std::string_view s);

}  // namespace tolvy::support
