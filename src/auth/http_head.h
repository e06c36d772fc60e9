// The head of one HTTP/1.x request as the loopback callback server reads it:
// where it ends in the received bytes, and what it says.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvy::auth {

// The most a request line and its header fields may take together; a longer
// head is refused with 431.
inline constexpr size_t kMaxRequestHead = (1 << 20) + 4096;

struct requestHead {
  std::string method;    // any token, case kept ("get" is not "GET")
  std::string target;    // as sent: origin form "/p?q" or absolute form "http://h:p/p?q"
  std::string path;      // the target's path, percent escapes decoded
  std::string rawQuery;  // what follows the first "?", as sent
  int minor = 1;         // HTTP/1.minor
  std::vector<std::pair<std::string, std::string>> headers;
};

// A head that cannot be served: the status and the plain text that says so.
struct headRefusal {
  int status = 400;
  std::string text;
};

// How far findHeadEnd has read into a head that is still arriving. What the
// unfinished line holds so far is kept too, so the scan resumes at the first
// new byte instead of going back to the start of that line: a long line sent
// a few bytes at a time costs its length, not its length squared.
struct headScan {
  enum class lineSoFar : unsigned char { kEmpty, kCR, kOther };
  size_t next = 0;  // the first byte of the buffer not looked at yet
  lineSoFar line = lineSoFar::kEmpty;
};

// The offset just past the blank line that ends the head in `buf`, or npos
// while it is incomplete. Lines end with LF, optionally preceded by CR. `buf`
// is everything received so far and only grows between calls with the same
// `scan`; each byte is looked at once, and none before `scan.next`.
size_t findHeadEnd(std::string_view buf, headScan& scan);

// Parses a complete head (request line, header fields, blank line).
std::expected<requestHead, headRefusal> parseRequestHead(std::string_view head);

}  // namespace tolvy::auth
