// Finding the task server from the address a human types: a bare host, a host
// with a port, a full URL, a URL ending in the API prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"

namespace tolvy::client {

struct DiscoveredServer {
  std::string BaseURL;  // the candidate that answered
  client::Info Info;    // what it answered to GET /api/v2/info
};

// Probes the candidate base URLs one after another (each with a fresh client
// and its own 30-second time-out, no token) and returns the first that
// answers GET /api/v2/info. Every failure is VALIDATION_ERROR.
Expected<DiscoveredServer> DiscoverServer(std::string_view address);

// The ordered candidate base URLs for a trimmed, non-empty address; a plain
// error when the address cannot be read as a URL or has no host.
Expected<std::vector<std::string>> serverCandidates(std::string_view address);

// "http" for loopback hosts (localhost, 127.0.0.1, ::1), "https" otherwise.
std::string defaultScheme(std::string_view address);

}  // namespace tolvy::client
