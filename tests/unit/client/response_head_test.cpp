// The header lines of an answer as the transport reads them from libcurl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/response_head.h"

namespace tolvy::client {
namespace {

// Feeds the lines to a fresh responseHead one call per line, in order, the way the transport hands
// them over.
responseHead readLines(const std::vector<std::string>& lines) {
  responseHead h;
  for (const std::string& l : lines) h.Line(l);
  return h;
}

// Each case gives the raw header lines, line endings included, and the state expected after all of
// them are read.
TEST(ResponseHead, WhatTheAnswerSays) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool ended;
    long status;
    bool redirect;
    std::string location;
    std::string retryAfter;
    bool gzip;
  };
  // The cases fix these rules. Interim 1xx heads are discarded along with their fields, and field
  // names match without regard to case. Only the first value of a field counts, trimmed of blanks
  // and tabs, and an empty Location does not count. Redirect holds only for 302 and 307 here, not
  // for 301 or 304. Lines after the final head's blank line are ignored. A status must be three
  // digits, and a bare "\n" ends a line too.
  const Case cases[] = {
      {"plain answer", {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"}, true, 200, false, "", "", false},
      {"not ended yet", {"HTTP/1.1 200 OK\r\n", "Retry-After: 3\r\n"}, false, 200, false, "", "3", false},
      {"interim heads are passed over",
       {"HTTP/1.1 100 Continue\r\n", "Retry-After: 5\r\n", "Location: /x\r\n", "Content-Encoding: gzip\r\n", "\r\n",
        "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n", "HTTP/1.1 301 Moved\r\n", "\r\n"},
       true, 301, false, "", "", false},
      {"first of each field, white space trimmed",
       {"HTTP/1.1 503 Unavailable\n", "retry-after: \t 120 \r\n", "Retry-After: 7\r\n", "content-encoding: GZip \r\n",
        "Content-Encoding: identity\r\n", "\n"},
       true, 503, false, "", "120", true},
      {"an empty Location does not count",
       {"HTTP/2 302 \r\n", "Location:   \r\n", "LOCATION: /next\r\n", "Location: /later\r\n", "\r\n"},
       true, 302, true, "/next", "", false},
      {"a Location on a status not followed",
       {"HTTP/1.1 304 Not Modified\r\n", "Location: /x\r\n", "\r\n"}, true, 304, false, "/x", "", false},
      {"trailers after the body change nothing",
       {"HTTP/1.1 200 OK\r\n", "\r\n", "Retry-After: 9\r\n", "Content-Encoding: gzip\r\n", "\r\n",
        "HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n"},
       true, 200, false, "", "", false},
      {"blanks before the status", {"HTTP/1.1  307 Temporary\r\n", "Location: /t\r\n", "\r\n"}, true, 307, true, "/t", "", false},
      {"four digits are no status", {"HTTP/1.1 1001 x\r\n", "\r\n"}, true, 0, false, "", "", false},
      {"no status line at all", {"Retry-After: 1\r\n", "\r\n"}, false, 0, false, "", "", false},
      {"fields after an interim head belong to no head",
       {"HTTP/1.1 100 Continue\r\n", "Location: /x\r\n", "\r\n", "Retry-After: 3\r\n", "\r\n"}, false, 0, false, "", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const responseHead h = readLines(c.lines);
    EXPECT_EQ(h.Ended(), c.ended);
    EXPECT_EQ(h.Status(), c.status);
    EXPECT_EQ(h.Redirect(), c.redirect);
    EXPECT_EQ(h.Location(), c.location);
    EXPECT_EQ(h.RetryAfter(), c.retryAfter);
    EXPECT_EQ(h.Gzip(), c.gzip);
  }
}

// Started turns true on the first status line, even an interim one. Ended stays false because no
// final head has closed yet.
TEST(ResponseHead, StartedOnceAnyAnswerBegins) {
  responseHead h;
  EXPECT_FALSE(h.Started());
  h.Line("HTTP/1.1 100 Continue\r\n");
  EXPECT_TRUE(h.Started());
  h.Line("\r\n");
  EXPECT_TRUE(h.Started());
  EXPECT_FALSE(h.Ended());
}

}  // namespace
}  // namespace tolvy::client
