// The header lines of one request's answer, as libcurl hands them over one by
// one: any interim 1xx heads, then the head that answers the request. Kept
// apart from the curl callback so that it can be exercised without libcurl.
#pragma once

#include <string>
#include <string_view>

namespace tolvy::client {

// Whether a status sends the request on to its Location (the other 3xx are
// answers of their own).
bool isFollowedRedirect(long status);

class responseHead {
 public:
  // One line: a status line ("HTTP/1.1 200 OK"), a header field, or the blank
  // line that ends a head, each with its line ending (CRLF or LF) as received.
  // Lines after the answer's head (trailers of a chunked body) change nothing.
  void Line(std::string_view line);

  // A status line has arrived: the server has begun to answer.
  bool Started() const { return started_; }
  // The head that answers the request (not an interim one) has ended.
  bool Ended() const { return ended_; }
  // The status of the head being read, or of the answer once it ended: the
  // three digits after the protocol version, 0 when there are none.
  long Status() const { return status_; }
  // The answer is a redirect to follow: a followed status with a Location.
  bool Redirect() const { return ended_ && isFollowedRedirect(status_) && !location_.empty(); }
  // The answer's first non-empty Location, its first Retry-After and its
  // first Content-Encoding, white space around them removed.
  const std::string& Location() const { return location_; }
  const std::string& RetryAfter() const { return retryAfter_; }
  // The body is gzip (the one compression the transport offers).
  bool Gzip() const;

 private:
  bool started_ = false;
  bool inHead_ = false;  // a status line begins the head being read
  bool ended_ = false;
  long status_ = 0;
  bool hasRetryAfter_ = false;
  bool hasEncoding_ = false;
  std::string location_;
  std::string retryAfter_;
  std::string encoding_;
};

}  // namespace tolvy::client
