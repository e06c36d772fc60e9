#include "support/io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/errno_text.h"

namespace tolvy::support {
namespace {

bool wouldBlock(int e) {
#if EAGAIN == EWOULDBLOCK
  return e == EAGAIN;
#else
  return e == EAGAIN || e == EWOULDBLOCK;
#endif
}

// Runs `op` (one read or write on `fd`) until it does something other than
// being interrupted or saying it would block; in the latter case it first
// waits for `events` on `fd`. A wait that ends in a hang-up, an error or an
// invalid descriptor without `events` gives the call one more try, whose own
// result then stands, even a second "would block": never a busy loop.
template <class Op>
ssize_t retryWaiting(int fd, short events, Op op) {
  bool lastTry = false;
  for (;;) {
    const ssize_t n = op();
    if (n >= 0) return n;
    const int e = errno;
    if (e == EINTR) continue;
    if (!wouldBlock(e) || lastTry) return -1;
    pollfd p{fd, events, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    lastTry = (p.revents & events) == 0;
  }
}

}  // namespace

ssize_t ReadWaiting(int fd, void* buf, size_t size) {
  return retryWaiting(fd, POLLIN, [&] { return ::read(fd, buf, size); });
}

ssize_t WriteWaiting(int fd, const void* buf, size_t size) {
  return retryWaiting(fd, POLLOUT, [&] { return ::write(fd, buf, size); });
}

// The standard streams by the names Go gives them, every other descriptor by
// its /dev/fd path.
std::string FDWriter::name() const {
  switch (fd_) {
    case 1: return "/dev/stdout";
    case 2: return "/dev/stderr";
    default: return "/dev/fd/" + std::to_string(fd_);
  }
}

Error FDWriter::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = WriteWaiting(fd_, data.data(), data.size());
    if (n < 0) return Errorf("write {}: {}", name(), ErrnoText(errno));
    if (n > 0) lineOpen_ = data[static_cast<size_t>(n) - 1] != '\n';
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void FDWriter::AnswerEchoed() {
  if (lineOpen_ && ::isatty(fd_) == 1) lineOpen_ = false;
}

Writer& Stdout() {
  static FDWriter w(1);
  return w;
}

Writer& Stderr() {
  static FDWriter w(2);
  return w;
}

Error WriteLineOfItsOwn(Writer& w, std::string line) {
  if (w.LineOpen()) line.insert(line.begin(), '\n');
  return w.Write(line);
}

}  // namespace tolvy::support
