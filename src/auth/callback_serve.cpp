// The serving loop of the callback server: one thread and one poll over the
// listener and every connection. Each connection keeps its own state and
// deadline, so a connection that sends half a request and waits holds nothing
// but its own socket, and the next connection is answered at once.
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "auth/callback_server.h"
#include "auth/http_head.h"

namespace tolvy::auth {
namespace {

using Clock = std::chrono::steady_clock;

// After the answer the connection is half-closed and its unread input read
// away for a short while, so closing it does not reset the answer away
// before the browser has read it.
constexpr std::chrono::milliseconds kLinger{500};
// An answered connection is then closed at its linger deadline, before the idle limit could apply.
static_assert(kLinger < kCallbackIdleTimeout);
// 256 KiB: a client that keeps sending after its answer is cut off instead of being read from
// until the linger ends.
constexpr size_t kMaxLingerBytes = 256 << 10;

// Only the statuses this server sends have a phrase; any other reads "Unknown".
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// Every answer closes its connection: a callback needs one request only.
std::string serializeAnswer(const callbackAnswer& a, bool withBody) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", a.status, reasonPhrase(a.status));
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  // Content-Length is the body's size even when the body is left out, so a HEAD answer carries the
  // length a GET would get.
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", a.body.size());
  if (withBody) out += a.body;
  return out;
}

// One connection moves from reading its head to writing the answer to lingering, with a new
// deadline per phase; `scanned` keeps findHeadEnd's place in `in`, `written` counts bytes of `out`
// already sent, `lingered` counts bytes read away after the answer.
struct conn {
  enum class Phase { kReading, kWriting, kLingering };
  int fd = -1;
  Phase phase = Phase::kReading;
  Clock::time_point deadline;
  std::string in;
  headScan scanned;
  std::string out;
  size_t written = 0;
  size_t lingered = 0;
  std::function<void()> sent;

  // Closing twice does nothing; a `sent` action not yet run runs here, so it fires even when the
  // write failed or timed out.
  void close() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    if (auto done = std::move(sent)) {
      // A moved-from std::function is in an unspecified state, so it is nulled to keep the action
      // from running twice.
      sent = nullptr;
      done();
    }
  }
};

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Sends from `written` on until the socket is full (poll then waits for POLLOUT) or all is out; a
// zero or failing send closes the connection, which runs `sent` itself.
void writeAnswer(conn& c) {
  while (c.written < c.out.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE for the
    // process.
    ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
    if (n > 0) {
      c.written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && wouldBlock(errno)) {
      return;
    } else {
      c.close();
      return;
    }
  }
  if (auto done = std::move(c.sent)) {
    c.sent = nullptr;
    done();
  }
  ::shutdown(c.fd, SHUT_WR);
  c.out.clear();
  c.phase = conn::Phase::kLingering;
  c.deadline = Clock::now() + kLinger;
}

// The read buffer is dropped and the write deadline replaces the header deadline; the first write
// is tried at once, without waiting for poll.
void answer(conn& c, callbackReply reply) {
  c.out = std::move(reply.bytes);
  c.sent = std::move(reply.sent);
  c.in.clear();
  c.phase = conn::Phase::kWriting;
  c.deadline = Clock::now() + kCallbackWriteTimeout;
  writeAnswer(c);
}

// A refusal comes before any handler, so it has no `sent` action and always carries its body.
callbackReply refusal(const headRefusal& r) {
  callbackAnswer a;
  a.status = r.status;
  a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  a.body = r.text;
  return {serializeAnswer(a, true), nullptr};
}

// Reads until the socket has no more data; `room` keeps `in` at most kMaxRequestHead long, and
// bytes after the head end are ignored; with kMaxRequestHead at 1052672, a buffer that reaches
// that size with no blank line gets 431.
void readRequest(conn& c, const callbackHandler& handler) {
  char buf[16384];
  for (;;) {
    size_t room = std::min(sizeof buf, kMaxRequestHead - c.in.size());
    ssize_t n = ::recv(c.fd, buf, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) {  // the client went away before its head was complete
      c.close();
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    size_t end = findHeadEnd(c.in, c.scanned);
    if (end != std::string::npos) {
      answer(c, replyToHead(std::string_view(c.in).substr(0, end), handler));
      return;
    }
    if (c.in.size() >= kMaxRequestHead) {
      answer(c, refusal({431, "431 Request Header Fields Too Large"}));
      return;
    }
  }
}

void linger(conn& c) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno)) return;
    // `lingered` grows only for n > 0, because the left side of || already closes on end of input
    // or error.
    if (n <= 0 || (c.lingered += static_cast<size_t>(n)) > kMaxLingerBytes) {
      c.close();
      return;
    }
  }
}

}  // namespace

// The handler sees only method, target and decoded path; its `sent` action travels with the bytes
// to the serving loop.
callbackReply replyToHead(std::string_view head, const callbackHandler& handler) {
  auto parsed = parseRequestHead(head);
  if (!parsed) return refusal(parsed.error());
  callbackRequest req{.method = parsed->method, .target = parsed->target, .path = parsed->path};
  callbackAnswer a = handler(req);
  return {serializeAnswer(a, parsed->method != "HEAD"), std::move(a.sent)};
}

// The source is left with fd -1, so only one of the two closes the socket.
loopbackListener::loopbackListener(loopbackListener&& o) noexcept
    : fd(std::exchange(o.fd, -1)), port(o.port), redirectURL(std::move(o.redirectURL)) {}

loopbackListener& loopbackListener::operator=(loopbackListener&& o) noexcept {
  if (this != &o) {
    // The socket this listener held is closed before it takes the other one's.
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    port = o.port;
    redirectURL = std::move(o.redirectURL);
  }
  return *this;
}

loopbackListener::~loopbackListener() {
  if (fd >= 0) ::close(fd);
}

// When eventfd fails, wake_ stays -1 and serve falls back to waking at least every 50 ms.
callbackServer::callbackServer(loopbackListener listener, callbackHandler handler)
    : listener_(std::move(listener)), handler_(std::move(handler)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

callbackServer::~callbackServer() {
  shutdown();
  if (wake_ >= 0) ::close(wake_);
}

void callbackServer::start() {
  // At most one serving thread, and none once shutdown was called.
  if (thread_.joinable() || shutDown_) return;
  thread_ = std::thread([this] { serve(); });
}

void callbackServer::shutdown(support::Duration grace) {
  if (shutDown_) return;
  shutDown_ = true;
  // The grace period is in place before the serving thread can see the stop.
  graceNanos_ = std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
  stopping_ = true;
  if (!thread_.joinable()) {
    // Without a thread, nobody else would close the port, so it closes here.
    listener_ = loopbackListener{};
    return;
  }
  if (wake_ >= 0) {
    // Wakes the thread out of poll so it sees stopping_ before its timeout.
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  thread_.join();
}

// Each turn notices a stop, closes expired connections, rebuilds the poll set, waits until the
// nearest deadline, then handles readiness and accepts new connections.
void callbackServer::serve() {
  std::vector<conn> conns;
  std::vector<pollfd> fds;
  bool stopping = false;
  Clock::time_point graceEnd;
  Clock::time_point acceptPause;
  std::chrono::milliseconds backoff{0};

  for (;;) {
    auto now = Clock::now();
    if (!stopping && stopping_) {
      // The port closes first; what has not sent a byte yet is idle and goes
      // too; the rest get the grace period.
      stopping = true;
      graceEnd = now + std::chrono::nanoseconds(graceNanos_.load());
      listener_ = loopbackListener{};
      for (auto& c : conns) {
        if (c.phase == conn::Phase::kReading && c.in.empty()) c.close();
      }
    }
    for (auto& c : conns) {
      // After the grace period every connection closes, whatever its own deadline.
      if (now >= c.deadline || (stopping && now >= graceEnd)) c.close();
    }
    // Erasing before fds is rebuilt keeps conns[i] at fds[i + 2].
    std::erase_if(conns, [](const conn& c) { return c.fd < 0; });
    if (stopping && conns.empty()) return;

    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    bool listening = listener_.fd >= 0 && now >= acceptPause;
    // During an accept pause the slot gets -1, which poll ignores, so the connections still start
    // at index 2.
    fds.push_back({listening ? listener_.fd : -1, POLLIN, 0});
    auto next = Clock::time_point::max();
    if (listener_.fd >= 0 && !listening) next = acceptPause;
    if (stopping) next = std::min(next, graceEnd);
    for (const auto& c : conns) {
      fds.push_back({c.fd, static_cast<short>(c.phase == conn::Phase::kWriting ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up so the loop does not wake a little before a deadline and spin: 2.3 ms left
      // waits 3 ms, and the wait is capped at 60 s.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
    }
    if (wake_ < 0 && (timeout < 0 || timeout > 50)) timeout = 50;  // no wake-up descriptor: look often
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;

    // The counter is read away, or the eventfd would stay readable and poll would return at once
    // every turn.
    if (fds[0].revents != 0) {
      uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      auto& c = conns[i];
      // New connections are appended only after this loop, so they are never matched with a poll
      // slot they did not have.
      if (fds[i + 2].revents == 0 || c.fd < 0) continue;
      switch (c.phase) {
        case conn::Phase::kReading: readRequest(c, handler_); break;
        case conn::Phase::kWriting: writeAnswer(c); break;
        case conn::Phase::kLingering: linger(c); break;
      }
    }
    // Accepts until the queue is empty; each new connection first gets the header read deadline.
    if (listening && fds[1].revents != 0) {
      for (;;) {
        int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          backoff = std::chrono::milliseconds{0};
          conn c;
          c.fd = fd;
          c.deadline = Clock::now() + kCallbackHeaderReadTimeout;
          conns.push_back(std::move(c));
          continue;
        }
        // ECONNABORTED means that peer left before being accepted; the next may still be waiting.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: wait for connections to end rather than spin.
          backoff = std::clamp(backoff * 2, std::chrono::milliseconds{5}, std::chrono::milliseconds{1000});
          acceptPause = Clock::now() + backoff;
        }
        break;
      }
    }
  }
}

}  // namespace tolvy::auth
