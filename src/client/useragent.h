// The User-Agent header text of every API request. The entry point sets it
// once, before any command runs; requests read it.
#pragma once

#include <string>

namespace tolvy::client {

// The current text; "tolvy/dev" until the entry point sets it.
std::string& UserAgent();
void SetUserAgent(std::string text);

}  // namespace tolvy::client
