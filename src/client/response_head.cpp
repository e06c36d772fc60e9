#include "client/response_head.h"

#include "support/http_token.h"

namespace tolvy::client {

namespace {

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.1 404 Not Found", "HTTP/2 200": three digits after the version and
// blanks, and no fourth one, as libcurl reads them; anything else is no status.
long statusOf(std::string_view line) {
  size_t at = line.find(' ');
  if (at == std::string_view::npos) return 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const std::string_view rest = line.substr(at);
  if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2])) return 0;
  if (rest.size() > 3 && isDigit(rest[3])) return 0;
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void responseHead::Line(std::string_view line) {
  if (ended_) return;
  if (line.starts_with("HTTP/")) {
    // A new head begins: an interim one, or the answer. Nothing of an
    // interim head carries over.
    *this = responseHead();
    started_ = true;
    inHead_ = true;
    status_ = statusOf(line);
    return;
  }
  // Fields belong to the head of the status line before them; there is none
  // before the first, nor after an interim head has ended.
  if (!inHead_) return;
  if (trimOWS(line).empty()) {
    ended_ = status_ < 100 || status_ >= 200;
    if (!ended_) {
      *this = responseHead();
      started_ = true;
    }
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimOWS(line.substr(colon + 1));
  if (support::EqualFoldASCII(name, "Retry-After") && !hasRetryAfter_) {
    hasRetryAfter_ = true;
    retryAfter_ = std::string(value);
  } else if (support::EqualFoldASCII(name, "Content-Encoding") && !hasEncoding_) {
    hasEncoding_ = true;
    encoding_ = std::string(value);
  } else if (support::EqualFoldASCII(name, "Location") && location_.empty()) {
    location_ = std::string(value);
  }
}

bool responseHead::Gzip() const { return ended_ && support::EqualFoldASCII(encoding_, "gzip"); }

}  // namespace tolvy::client
