// Gzip bodies for the tests of the transport's decompression.
#pragma once

#include <string>

namespace tolvy::testsupport {

// `text` compressed as one gzip member.
std::string Gzip(const std::string& text);

}  // namespace tolvy::testsupport
