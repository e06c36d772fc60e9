/*
 * Checks how a failed HTTP answer becomes an error. mapHTTPError picks a code from the status and
 * takes the server's text from the JSON body, preferring a non-blank detail, then title, then
 * message. Without any of these it uses the trimmed raw body, or the status reason phrase when the
 * body is blank. It cuts the text at 512 bytes and adds a retry-after suffix only for a positive
 * delay. parseRetryAfter reads a Retry-After value as whole seconds or an HTTP date measured
 * against a given time, and yields zero for anything unusable or already past.
 */
#include "client/http_error.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/error.h"

namespace tolvy::client {
namespace {

using namespace std::chrono_literals;
using Code = ErrorCode;

// 401 and 403 map to AUTH_ERROR, 404 to NOT_FOUND, 409 to CONFLICT and 429 to RATE_LIMITED. Any
// other 4xx maps to VALIDATION_ERROR and any 5xx to UNKNOWN. A status with no reason phrase, such
// as 499, leaves an empty text after the status.
TEST(ClientMapHTTPError, CodeAndServerTextByStatusAndBody) {
  struct Case {
    std::string method, path;
    long status;
    std::string body;
    Code code;
    std::string message;
  };
  const Case cases[] = {
      {"GET", "/tasks/12", 404, R"({"message":"task does not exist"})", Code::NOT_FOUND,
       "GET /tasks/12: 404 task does not exist"},
      {"GET", "/tasks/12", 404, R"({"message":"m","detail":"d","title":"t"})", Code::NOT_FOUND, "GET /tasks/12: 404 d"},
      {"GET", "/tasks/12", 404, R"({"message":"m","title":"t"})", Code::NOT_FOUND, "GET /tasks/12: 404 t"},
      {"GET", "/tasks/12", 404, R"({"detail":"   ","message":"  spaced  "})", Code::NOT_FOUND,
       "GET /tasks/12: 404 spaced"},
      {"POST", "/labels", 400, "  {\"code\":1002}\n", Code::VALIDATION_ERROR, "POST /labels: 400 {\"code\":1002}"},
      {"GET", "/x", 502, "\n<html><body>Bad gateway</body></html>\n", Code::UNKNOWN,
       "GET /x: 502 <html><body>Bad gateway</body></html>"},
      {"GET", "/info", 503, "", Code::UNKNOWN, "GET /info: 503 Service Unavailable"},
      {"GET", "/info", 503, " \n\t", Code::UNKNOWN, "GET /info: 503 Service Unavailable"},
      {"GET", "/me", 401, "", Code::AUTH_ERROR, "GET /me: 401 Unauthorized"},
      {"GET", "/me", 403, "", Code::AUTH_ERROR, "GET /me: 403 Forbidden"},
      {"PUT", "/a", 409, "", Code::CONFLICT, "PUT /a: 409 Conflict"},
      {"GET", "/a", 429, "", Code::RATE_LIMITED, "GET /a: 429 Too Many Requests"},
      {"GET", "/a", 418, "", Code::VALIDATION_ERROR, "GET /a: 418 I'm a teapot"},
      {"GET", "/a", 499, "", Code::VALIDATION_ERROR, "GET /a: 499 "},
      {"GET", "/a", 500, "", Code::UNKNOWN, "GET /a: 500 Internal Server Error"},
      {"GET", "/a", 599, "", Code::UNKNOWN, "GET /a: 599 "},
      // A "%" in the server's text is printed as it came, never formatted again.
      {"GET", "/a", 400, R"({"message":"100% {} %s done"})", Code::VALIDATION_ERROR, "GET /a: 400 100% {} %s done"},
      // An odd "code" does not hide the texts.
      {"GET", "/a", 400, R"({"code":"E1","message":"bad"})", Code::VALIDATION_ERROR, "GET /a: 400 bad"},
  };
  // Every mapped error is a fresh coded error with no cause, whatever the body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Error err = mapHTTPError(c.method, c.path, c.status, c.body, 0s);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Code(), c.code);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_FALSE(err.Cause());
  }
}

// The limit counts bytes, not characters: 512 bytes are kept whole, and 513 are cut to 512
// followed by an ellipsis and "(truncated)".
TEST(ClientMapHTTPError, LongServerTextIsCutAt512Bytes) {
  const std::string exact(512, 'x');
  EXPECT_EQ(mapHTTPError("GET", "/a", 400, exact, 0s).Message(), "GET /a: 400 " + exact);

  const std::string longer = exact + "y";
  EXPECT_EQ(mapHTTPError("GET", "/a", 400, longer, 0s).Message(), "GET /a: 400 " + exact + "\u2026(truncated)");

  // The cut falls inside a two-byte character and keeps its first byte.
  std::string accented = std::string(511, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(mapHTTPError("GET", "/a", 400, R"({"detail":")" + accented + R"("})", 0s).Message(),
            "GET /a: 400 " + std::string(511, 'a') + "\xc3" + "\u2026(truncated)");
}

// The delay prints as a duration such as 2m0s or 1.5s. Zero and negative delays add nothing.
TEST(ClientMapHTTPError, RetryAfterSuffixOnlyWhenPositive) {
  EXPECT_EQ(mapHTTPError("GET", "/a", 429, "", 120s).Message(), "GET /a: 429 Too Many Requests (retry-after 2m0s)");
  EXPECT_EQ(mapHTTPError("GET", "/a", 503, "down", 1500ms).Message(), "GET /a: 503 down (retry-after 1.5s)");
  EXPECT_EQ(mapHTTPError("GET", "/a", 429, "", 0s).Message(), "GET /a: 429 Too Many Requests");
  EXPECT_EQ(mapHTTPError("GET", "/a", 429, "", -5s).Message(), "GET /a: 429 Too Many Requests");
}

TEST(ClientParseRetryAfter, SecondsAndDates) {
  // 2024-03-01T12:00:00Z, a Friday.
  const support::Time now = support::Time::Date(2024, 3, 1, 12, 0, 0, 0);
  struct Case {
    std::string value;
    support::Duration want;
  };
  // For example, "Fri, 01 Mar 2024 12:00:30 GMT" is 30 s after now, so it gives 30s, while a date
  // before now or exactly now gives 0. Seconds may carry spaces and a sign, but units, fractions,
  // negatives and values beyond int64 all give 0.
  const Case cases[] = {
      {"", 0s},
      {"   ", 0s},
      {"120", 120s},
      {"7", 7s},
      {" 7 ", 7s},
      {"+7", 7s},
      {"0", 0s},
      {"-0", 0s},
      {"-5", 0s},
      {"soon", 0s},
      {"7s", 0s},
      {"1.5", 0s},
      {"99999999999999999999", 0s},  // beyond the signed 64-bit range
      {"Fri, 01 Mar 2024 12:00:30 GMT", 30s},
      {"Fri, 01 Mar 2024 11:59:30 GMT", 0s},
      {"Fri, 01 Mar 2024 12:00:00 GMT", 0s},
      {"Friday, 01-Mar-24 12:01:00 GMT", 60s},
      {"Fri Mar  1 12:02:00 2024", 120s},
      {"Fri, 01 Mar 2024 12:00:30 UTC", 0s},  // IMF-fixdate must end in GMT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parseRetryAfter(c.value, now), c.want);
  }
}

// A count of seconds too large for Duration saturates at its maximum and never wraps to a negative
// or small value.
TEST(ClientParseRetryAfter, HugeSecondsSaturateInsteadOfWrapping) {
  const auto d = parseRetryAfter("9223372036854775807", support::Time());
  EXPECT_EQ(d, support::Duration::max());
  EXPECT_GT(parseRetryAfter("9223372037", support::Time()), 0s);
}

// Without a now argument the real clock is used, so only a far-future date and a long-past one
// give stable results.
TEST(ClientParseRetryAfter, FutureDateAgainstTheRealClock) {
  const auto future = parseRetryAfter("Fri, 31 Dec 9998 23:59:59 GMT");
  EXPECT_GT(future, std::chrono::hours(24 * 365));
  EXPECT_EQ(parseRetryAfter("Sun, 06 Nov 1994 08:49:37 GMT"), 0s);
}

}  // namespace
}  // namespace tolvy::client
