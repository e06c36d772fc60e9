// The HTTP exchange underneath every Client request: one libcurl easy handle
// per client, so the requests of one command reuse one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/duration.h"
#include "support/error.h"

namespace tolvy::client {

// The overall time-out of a new client's exchanges.
inline constexpr support::Duration defaultHTTPTimeout = std::chrono::seconds(30);
// The most bytes of a response body that are read; the rest is dropped.
inline constexpr std::int64_t maxBodyBytes = std::int64_t{32} << 20;

// How far an exchange got.
enum class ExchangeStage {
  kBuild,      // the request could not be built (bad URL or method)
  kTransport,  // no response arrived (resolve, connect, TLS, time-out, redirects)
  kRead,       // the response's headers arrived but reading its body failed
  kDone,       // a complete response (its body possibly cut at maxBodyBytes)
};

struct Exchange {
  ExchangeStage stage = ExchangeStage::kBuild;
  Error err;  // for every stage but kDone: the failure's text, no prefix
  long status = 0;
  std::string body;
  std::string retryAfter;  // the final response's Retry-After header, raw
};

// The HTTP client of a Client: 301, 302, 303, 307 and 308 followed (at most
// 10, http and https only) as common HTTP clients follow them by default
// (after 301, 302 or 303 the request goes on without its body, as a GET
// unless it was a GET or HEAD; 307 and 308 send the same request again; the
// Authorization header goes only to the first request's scheme, host and
// port), the path sent as built, gzip offered and undone, proxies from the
// environment, system certificate roots, no cookies. libcurl is loaded by the
// first Perform, not before.
class HTTPTransport {
 public:
  HTTPTransport();
  ~HTTPTransport();
  HTTPTransport(HTTPTransport&&) noexcept;
  HTTPTransport& operator=(HTTPTransport&&) noexcept;
  HTTPTransport(const HTTPTransport&) = delete;
  HTTPTransport& operator=(const HTTPTransport&) = delete;

  // Bounds the whole exchange: connection, request, response headers and body.
  // Zero or less means no limit.
  support::Duration Timeout = defaultHTTPTimeout;

  // Sends one request. `headers` are "Name: value" lines sent as given;
  // `body` is sent when present (also when empty).
  Exchange Perform(std::string_view method, const std::string& url, const std::vector<std::string>& headers,
                   const std::optional<std::string>& body);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace tolvy::client
