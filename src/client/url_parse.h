// The parts of an absolute URL that server discovery needs, read the way Go's
// net/url reads them (so the same addresses are refused with the same texts).
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::client {

struct parsedURL {
  std::string scheme;
  std::string host;  // host with ":port" when one was given; IPv6 in brackets
  std::string path;  // percent escapes resolved
};

// Parses "scheme://[userinfo@]host[:port][/path][?query][#fragment]".
// Failures read as Go's: parse "<url>": <reason>.
Expected<parsedURL> parseURL(std::string_view raw);

// The host without its port and without IPv6 brackets, and the port (empty
// when none).
std::string urlHostname(std::string_view host);
std::string urlPort(std::string_view host);

// host ":" port, with brackets around a host that holds a colon.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace tolvy::client
