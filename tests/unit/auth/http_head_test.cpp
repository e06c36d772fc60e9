// Finding the end of a request head as it arrives, and reading what it says.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "auth/http_head.h"

namespace tolvy::auth {
namespace {

// Feeds `bytes` to one scan `piece` bytes at a time, as reads would deliver
// them; the end found, or npos.
size_t endInPieces(std::string_view bytes, size_t piece) {
  std::string buf;
  headScan scan;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    buf += bytes.substr(at, piece);
    size_t end = findHeadEnd(buf, scan);
    if (end != std::string_view::npos) return end;
  }
  return std::string_view::npos;
}

TEST(FindHeadEnd, EndsAtTheFirstBlankLineHoweverTheBytesArrive) {
  constexpr size_t npos = std::string_view::npos;
  struct Case {
    std::string bytes;
    size_t end;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nbody", 27},
      {"GET / HTTP/1.0\n\nGET", 16},
      {"GET / HTTP/1.1\r\nHost: h\n\r\n", 26},
      {"\r\nGET / HTTP/1.1\r\n\r\n", 2},
      {"\nGET", 1},
      {"GET / HTTP/1.1\r\nX: \r\r\n\r\n", 24},  // "\r\r" is a line of its own, not a blank one
      {"GET / HTTP/1.1\r\nX: a\r\n \r\n\r\n", 27},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r", npos},
      {"GET / HTTP/1.1\r\nHost: h\r\n", npos},
      {"", npos},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.bytes.size() + 1, size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      EXPECT_EQ(endInPieces(c.bytes, piece), c.end) << testing::PrintToString(c.bytes) << " in pieces of " << piece;
    }
  }
}

// A 1 MiB header line sent 64 bytes at a time. The scan may look only at
// bytes from `scan.next` on; the bytes before it are overwritten with line
// feeds before each call, so looking back at any of them would end the head
// early. What it is offered beyond `scan.next` is then all it can have
// looked at, and that must add up to the bytes sent, not to the line's
// length for every read.
TEST(FindHeadEnd, LooksAtEachByteOnceWhileALongLineArrives) {
  const std::string bytes = "GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  constexpr size_t kPiece = 64;
  std::string buf;
  headScan scan;
  size_t offered = 0;
  size_t poisoned = 0;
  size_t end = std::string_view::npos;
  for (size_t at = 0; at < bytes.size() && end == std::string_view::npos; at += kPiece) {
    for (; poisoned < std::min(scan.next, buf.size()); ++poisoned) buf[poisoned] = '\n';
    buf += std::string_view(bytes).substr(at, kPiece);
    offered += buf.size() - std::min(scan.next, buf.size());
    end = findHeadEnd(buf, scan);
  }
  EXPECT_EQ(end, bytes.size());
  EXPECT_EQ(offered, bytes.size());
}

TEST(ParseRequestHead, ReadsTheRequestLineAndFields) {
  auto req = parseRequestHead("get http://127.0.0.1:9/cb%20x?code=a%2Fb&s HTTP/1.0\r\nHost:  h \t\r\nX-A: 1 2\r\n\r\n");
  ASSERT_TRUE(req) << req.error().text;
  EXPECT_EQ(req->method, "get");
  EXPECT_EQ(req->target, "http://127.0.0.1:9/cb%20x?code=a%2Fb&s");
  EXPECT_EQ(req->path, "/cb x");
  EXPECT_EQ(req->rawQuery, "code=a%2Fb&s");
  EXPECT_EQ(req->minor, 0);
  const std::vector<std::pair<std::string, std::string>> headers = {{"Host", "h"}, {"X-A", "1 2"}};
  EXPECT_EQ(req->headers, headers);
}

TEST(ParseRequestHead, RefusesWhatCannotBeServed) {
  struct Case {
    std::string head;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"\r\n", 400, "400 Bad Request"},
      {"GET /\r\n\r\n", 400, "400 Bad Request"},
      {"GET / HTTP/3.0\r\nHost: h\r\n\r\n", 505, "505 HTTP Version Not Supported: unsupported protocol version"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01\r\n\r\n", 400, "400 Bad Request: invalid header value"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\r\n\r\n", 400, "400 Bad Request: invalid header value"},
      {"GET / HTTP/1.1\r\nHost: h\r\nhost: i\r\n\r\n", 400, "400 Bad Request: too many Host headers"},
      {"GET / HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
      {"GET ://x/ HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
  };
  for (const Case& c : cases) {
    auto req = parseRequestHead(c.head);
    ASSERT_FALSE(req) << testing::PrintToString(c.head);
    EXPECT_EQ(req.error().status, c.status) << testing::PrintToString(c.head);
    EXPECT_EQ(req.error().text, c.text) << testing::PrintToString(c.head);
  }
}

}  // namespace
}  // namespace tolvy::auth
