// Turning a refused request into a coded error that carries the server's own
// message and any Retry-After delay.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/duration.h"
#include "support/error.h"
#include "support/time.h"

namespace tolvy::client {

// The most bytes of the server's message kept in an error before it is cut.
inline constexpr std::size_t maxErrorMessageBytes = 512;

// The standard reason phrase of an HTTP status ("Not Found"); empty when the
// status has none.
std::string_view statusText(long status);

// The delay a Retry-After header value asks for: a non-negative number of
// seconds, or an HTTP date (IMF-fixdate, RFC 850, asctime) minus the current
// time. Zero when there is nothing to wait for or the value is unreadable.
support::Duration parseRetryAfter(std::string_view v);
// The same with the clock given, so dates can be judged against a fixed "now".
support::Duration parseRetryAfter(std::string_view v, const support::Time& now);

// The error code of a refused status: 401/403 AUTH_ERROR, 404 NOT_FOUND,
// 409 CONFLICT, 429 RATE_LIMITED, other 4xx VALIDATION_ERROR, anything else UNKNOWN.
ErrorCode CodeForStatus(long status);

// The coded error (CodeForStatus) for a response with a status of 400 or
// above. Its text names the method, the API path and the status, then the
// server's own message where the body gives one (else the reason phrase), and
// the Retry-After delay when it is above zero.
Error mapHTTPError(std::string_view method, std::string_view path, long status, std::string_view body,
                   support::Duration retryAfter);

}  // namespace tolvy::client
