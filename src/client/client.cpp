/*
 * Builds requests under the server's /api/v2 prefix and turns HTTP exchanges into errors or raw
 * responses. requestURL and requestHeaders assemble each request from BaseURL, Token and the user
 * agent. doRequest sends it and maps a failed stage, a status of 400 or more, or a decode failure
 * to an Error. DoRaw returns status, body and Retry-After to the caller without mapping them.
 */
#include "client/client.h"

#include <algorithm>

#include "client/http_error.h"
#include "client/paging.h"
#include "client/useragent.h"
#include "support/error.h"

namespace tolvy::client {

namespace {

// Blanks and non-ASCII bytes in the path are sent percent-encoded, as Go's
// client sends them, rather than refused by the URL parser.
std::string escapePathBytes(std::string url) {
  auto scheme = url.find("://");
  // The path starts at the first '/' after the scheme, or at the start when there is no scheme; a
  // URL with a host but no path comes back unchanged.
  auto pathStart = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (pathStart == std::string::npos) return url;
  // Escaping stops at '?', so any query is copied as it is.
  auto pathEnd = std::min(url.find('?', pathStart), url.size());
  std::string out = url.substr(0, pathStart);
  for (size_t i = pathStart; i < pathEnd; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == ' ' || c >= 0x80) {
      // A space becomes %20 and a byte 0xC3 becomes %C3.
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(url[i]);
    }
  }
  out.append(url, pathEnd);
  return out;
}

}  // namespace

Client New(std::string_view baseURL, std::string_view token) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  Client c;
  c.BaseURL = std::string(baseURL);
  c.Token = std::string(token);
  return c;
}

std::string Client::requestURL(std::string_view path, const support::Query& query) const {
  std::string url = BaseURL;
  url += "/api/v2";
  url += path;
  // The escaping runs before the query is added, so it only touches the base and path.
  url = escapePathBytes(std::move(url));
  if (!query.empty()) {
    url += '?';
    url += support::EncodeQuery(query);
  }
  return url;
}

std::vector<std::string> Client::requestHeaders(std::string_view contentType) const {
  std::vector<std::string> headers;
  headers.emplace_back("Accept: application/json");
  // Content-Type goes out only with a content type, and Authorization only with a token.
  if (!contentType.empty()) headers.push_back("Content-Type: " + std::string(contentType));
  if (!Token.empty()) headers.push_back("Authorization: Bearer " + Token);
  headers.push_back("User-Agent: " + std::string(UserAgent()));
  return headers;
}

Error Client::doRequest(std::string_view method, std::string_view path, const support::Query& query,
                        const std::optional<std::string>& body, std::string_view contentType, const Decoder& decode) {
  const std::string url = requestURL(path, query);
  // A content type is passed only when there is a body.
  Exchange ex = HTTPClient.Perform(method, url, requestHeaders(body ? contentType : std::string_view()), body);
  switch (ex.stage) {
    case ExchangeStage::kBuild:
      return WrapErrorf(ex.err, "build request: {}", ex.err);
    case ExchangeStage::kTransport:
      return WrapCoded(ErrorCode::UNKNOWN, ex.err, fmt::format("{} {}: {}", method, path, ex.err));
    case ExchangeStage::kRead:
      return WrapErrorf(ex.err, "read response: {}", ex.err);
    case ExchangeStage::kDone:
      break;
  }
  // Any status of 400 or more becomes a mapped error that carries the parsed Retry-After.
  if (ex.status >= 400) {
    return mapHTTPError(method, path, ex.status, ex.body, parseRetryAfter(ex.retryAfter));
  }
  // An empty body skips decoding, so a response with no content succeeds without calling the
  // decoder.
  if (decode && !ex.body.empty()) {
    if (Error err = decode(ex.body)) return WrapErrorf(err, "decode {} {}: {}", method, path, err);
  }
  return {};
}

RawResponse Client::DoRaw(std::string_view method, std::string_view path, const support::Query& query,
                          std::string_view body) {
  std::optional<std::string> payload;
  // An empty body sends no payload and no Content-Type.
  if (!body.empty()) payload = std::string(body);
  Exchange ex = HTTPClient.Perform(method, requestURL(path, query),
                                   requestHeaders(payload ? "application/json" : ""), payload);
  RawResponse r;
  // Build and transport failures return before the status or body are filled in.
  if (ex.stage == ExchangeStage::kBuild || ex.stage == ExchangeStage::kTransport) {
    r.Err = ex.err;
    return r;
  }
  r.Status = ex.status;
  r.RespBody = std::move(ex.body);
  r.RetryAfter = parseRetryAfter(ex.retryAfter);
  // A read failure still returns the status and Retry-After together with the error.
  if (ex.stage == ExchangeStage::kRead) r.Err = ex.err;
  return r;
}

// Callers use this when a listing goes past kMaxPagesPerRead pages or kMaxItemsPerRead items; the
// message gives how far it got and both limits.
Error pagingBoundError(std::string_view path, int64_t pages, size_t items) {
  return NewCoded(ErrorCode::UNKNOWN,
                  fmt::format("GET {}: the server keeps announcing more pages; stopped after {} pages and {} "
                                 "items (one listing reads at most {} pages and {} items)",
                                 path, pages, items, kMaxPagesPerRead, kMaxItemsPerRead));
}

}  // namespace tolvy::client
