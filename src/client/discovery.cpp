/*
 * Turns a typed server address into an ordered list of candidate base URLs and probes each one
 * with GET /api/v2/info until one answers. serverCandidates strips trailing slashes and any
 * /api/v1 or /api/v2 suffix, and adds a scheme when none was typed. It then crosses the scheme and
 * its opposite with the host, adding the host on port 3456 when no port was given. DiscoverServer
 * trims the input and reports every attempted URL when all of them fail.
 */
#include "client/discovery.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "client/url_parse.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::client {

namespace {

constexpr std::string_view kFallbackPort = "3456";

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view cutSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

}  // namespace

// Only the text before the first "/" is judged. The bracketed IPv6 forms are tested before the
// port is cut at the first ':', which would break them. Example: "[::1]:8080/x" matches the
// "[::1]:" prefix, and "localhost:3456" becomes "localhost".
std::string defaultScheme(std::string_view address) {
  std::string_view host = address.substr(0, address.find('/'));
  if (host == "::1" || host == "[::1]" || host.starts_with("[::1]:")) return "http";
  host = host.substr(0, host.find(':'));
  if (host == "localhost" || host == "127.0.0.1") return "http";
  return "https";
}

Expected<std::vector<std::string>> serverCandidates(std::string_view address) {
  std::string_view s = trimTrailingSlashes(address);
  s = cutSuffix(s, "/api/v1");
  s = cutSuffix(s, "/api/v2");
  s = trimTrailingSlashes(s);

  std::string raw(s);
  if (!s.starts_with("http://") && !s.starts_with("https://")) raw = defaultScheme(s) + "://" + raw;

  auto u = parseURL(raw);
  if (!u) return Fail(u.error());
  if (u->host.empty()) return Fail(Errorf("missing host"));

  std::vector<std::string> hosts{u->host};
  // Example: "tasks.example" gives the hosts "tasks.example" and "tasks.example:3456". With https
  // first and http second, that makes four candidates in that order.
  if (urlPort(u->host).empty()) hosts.push_back(joinHostPort(urlHostname(u->host), kFallbackPort));
  const std::vector<std::string> schemes{u->scheme, u->scheme == "https" ? "http" : "https"};
  const std::string_view path = trimTrailingSlashes(u->path);

  std::vector<std::string> out;
  for (const auto& scheme : schemes) {
    for (const auto& host : hosts) {
      std::string candidate(trimTrailingSlashes(scheme + "://" + host + std::string(path)));
      if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
    }
  }
  return out;
}

Expected<DiscoveredServer> DiscoverServer(std::string_view address) {
  const std::string typed(support::TrimSpace(address));
  if (typed.empty()) return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "server URL is required"));

  auto candidates = serverCandidates(typed);
  if (!candidates) {
    return Fail(WrapCoded(ErrorCode::VALIDATION_ERROR, candidates.error(),
                          fmt::format("can't parse server URL {}: {}", support::Quote(typed), candidates.error())));
  }

  std::vector<std::string> attempts;
  Error last;
  for (const auto& candidate : *candidates) {
    attempts.push_back(candidate + "/api/v2/info");
    Client probe = New(candidate, "");
    auto info = probe.Info();
    if (info) return DiscoveredServer{candidate, std::move(*info)};
    // Only the last failure is kept for the message; earlier ones appear only as attempted URLs.
    last = info.error();
  }
  return Fail(NewCoded(ErrorCode::VALIDATION_ERROR,
                          fmt::format("couldn't find a Morvane instance reachable from {} \u2014 tried:\n  - {}\nlast error: {}",
                                      support::Quote(typed), fmt::join(attempts, "\n  - "), last)));
}

}  // namespace tolvy::client
