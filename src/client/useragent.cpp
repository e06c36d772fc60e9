/*
 * Holds the process-wide User-Agent text in a function-local static that SetUserAgent replaces.
 */
#include "client/useragent.h"

#include <utility>

namespace tolvy::client {

std::string& UserAgent() {
  static std::string text = "tolvy/dev";
  return text;
}

void SetUserAgent(std::string text) { UserAgent() = std::move(text); }

}  // namespace tolvy::client
