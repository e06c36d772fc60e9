/*
 * Builds the error that a refused HTTP response becomes. mapHTTPError looks for a message in the
 * server's JSON error body, falls back to the raw body and then to the standard reason phrase, and
 * caps the length. It tags the result with the code CodeForStatus picks. parseRetryAfter turns a
 * Retry-After value, given as seconds or as an HTTP date, into a non-negative delay that the
 * message reports.
 */
#include "client/http_error.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

#include "support/error.h"
#include "support/record.h"
#include "support/unicode.h"

namespace tolvy::client {

namespace {

// The error body of the server. Its numeric "code" is of no use to us and is
// not read, so an odd value there cannot hide the texts.
struct morvaneError {
  std::string Title;
  std::string Detail;
  std::string Message;
};

constexpr auto RecordFields(std::type_identity<morvaneError>) {
  return std::make_tuple(support::Field("title", &morvaneError::Title),
                         support::Field("detail", &morvaneError::Detail),
                         support::Field("message", &morvaneError::Message));
}


// A decimal integer with an optional sign, within the int64 range.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude is read unsigned so the int64 minimum, whose magnitude is one past the maximum,
  // is accepted. "-9223372036854775808" gives mag == kMax + 1 and maps straight to the minimum,
  // since negating that value as an int64 would overflow.
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  // Any leftover character fails the whole value, so "12s" or "+-3" gives nullopt.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative && mag > kMax) return std::nullopt;
  if (negative && mag > kMax + 1) return std::nullopt;
  if (negative) return mag == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

}  // namespace

ErrorCode CodeForStatus(long status) {
  switch (status) {
    case 401:
    case 403:
      return ErrorCode::AUTH_ERROR;
    case 404:
      return ErrorCode::NOT_FOUND;
    case 409:
      return ErrorCode::CONFLICT;
    case 429:
      return ErrorCode::RATE_LIMITED;
    default:
      break;
  }
  // Checked after the switch, so 401, 403, 404, 409 and 429 keep their own codes. Statuses from
  // 500 up, and anything else outside 400 to 499, give UNKNOWN.
  if (status >= 400 && status <= 499) return ErrorCode::VALIDATION_ERROR;
  return ErrorCode::UNKNOWN;
}

std::string_view statusText(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

support::Duration parseRetryAfter(std::string_view v) { return parseRetryAfter(v, support::Now()); }

support::Duration parseRetryAfter(std::string_view v, const support::Time& now) {
  v = support::TrimSpace(v);
  if (v.empty()) return support::Duration::zero();
  // A negative count of seconds is not a delay. It falls through to the date parse and otherwise
  // ends at zero.
  if (auto secs = parseInt64(v)) {
    if (*secs >= 0) {
      // Beyond what a duration holds the delay saturates rather than wrapping.
      constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / 1'000'000'000;
      // kMaxSecs is 9223372036, the int64 maximum divided by 1e9. A larger count, such as
      // 10000000000, gives Duration::max().
      if (*secs > kMaxSecs) return support::Duration::max();
      return std::chrono::seconds(*secs);
    }
  }
  if (auto when = support::ParseHTTPDate(v)) {
    // A date that is now or already past gives zero.
    auto d = when->Sub(now);
    if (d > support::Duration::zero()) return d;
  }
  return support::Duration::zero();
}

Error mapHTTPError(std::string_view method, std::string_view path, long status, std::string_view body,
                   support::Duration retryAfter) {
  morvaneError me;
  (void)support::FromJSON(body, me);  // an unreadable body leaves the fields empty

  std::string text;
  // The first non-blank text among detail, title, message and then the whole body is used. A body
  // that is not JSON can therefore become the message, and a blank body falls through to the
  // reason phrase.
  for (std::string_view candidate : {std::string_view(me.Detail), std::string_view(me.Title),
                                     std::string_view(me.Message), body}) {
    candidate = support::TrimSpace(candidate);
    if (!candidate.empty()) {
      text = std::string(candidate);
      break;
    }
  }
  if (text.empty()) text = std::string(statusText(status));
  // The cut counts bytes. The marker is appended after the cut, so the kept text is its first 512
  // bytes followed by the marker.
  if (text.size() > maxErrorMessageBytes) {
    text.resize(maxErrorMessageBytes);
    text += "\u2026(truncated)";
  }

  // Example: a 404 with an empty body on GET /tasks/7 reads "GET /tasks/7: 404 Not Found" and
  // carries NOT_FOUND.
  std::string message = fmt::format("{} {}: {} {}", method, path, status, text);
  // Only a positive delay is reported; a zero or unreadable Retry-After adds nothing.
  if (retryAfter > support::Duration::zero()) {
    message += fmt::format(" (retry-after {})", support::FormatDuration(retryAfter));
  }
  return NewCoded(CodeForStatus(status), std::move(message));
}

}  // namespace tolvy::client
