// The short-lived HTTP server on the loopback address that receives the
// browser's redirect at the end of the browser sign-in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/duration.h"
#include "support/error.h"

namespace tolvy::auth {

// Header read, write and idle limits of the callback server, and the time
// connections still in use get when it shuts down. Each connection carries
// one request and is closed after its answer, so it is never left idle
// waiting for another: the short linger after an answer stays well inside
// the idle limit.
inline constexpr std::chrono::seconds kCallbackHeaderReadTimeout{5};
inline constexpr std::chrono::seconds kCallbackWriteTimeout{10};
inline constexpr std::chrono::seconds kCallbackIdleTimeout{10};
inline constexpr std::chrono::seconds kShutdownGrace{2};

// What one callback delivered.
struct callbackResult {
  std::string code;   // empty when absent
  std::string state;  // empty when absent
  Error err;          // set only when the callback carried an `error` parameter
};

// The one-slot result queue. The handler offers without ever waiting (a taken
// slot drops the offer); the flow takes the one entry.
class resultQueue {
 public:
  // Stores `r` when the slot is free; returns whether it was stored.
  bool tryOffer(callbackResult r);
  // Waits until an entry arrives, `deadline` passes or `stop` is requested;
  // nullopt unless an entry arrived.
  std::optional<callbackResult> waitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool taken_ = false;  // once filled, the slot never takes another offer
  std::optional<callbackResult> entry_;
};

// A listening but not yet served loopback socket and the redirect address
// that names it. It owns the socket until a server takes it.
struct loopbackListener {
  loopbackListener() = default;
  loopbackListener(loopbackListener&& o) noexcept;
  loopbackListener& operator=(loopbackListener&& o) noexcept;
  ~loopbackListener();

  int fd = -1;
  int port = 0;
  std::string redirectURL;  // "http://127.0.0.1:PORT/callback"
};

// One request as the callback handler sees it.
struct callbackRequest {
  std::string method;
  std::string target;  // as sent, in origin or absolute form
  std::string path;    // decoded
};

// The answer the handler gives.
struct callbackAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Runs once the answer went out, whatever the outcome of the write.
  std::function<void()> sent;
};

// Binds 127.0.0.1 on a port the system picks.
Expected<loopbackListener> bindLoopbackListener();

using callbackHandler = std::function<callbackAnswer(const callbackRequest&)>;

// The callback server over a listener. One thread serves every connection,
// each with its own state and deadlines, so connections that stall cannot
// hold up another one. Serving starts with start(); the destructor shuts it
// down (if shutdown() was not called), so every way out of the flow closes the
// port.
class callbackServer {
 public:
  callbackServer(loopbackListener listener, callbackHandler handler);
  ~callbackServer();
  callbackServer(const callbackServer&) = delete;
  callbackServer& operator=(const callbackServer&) = delete;

  // Serves in a background thread; the listener accepts from its creation on.
  void start();
  // Closes the listener and the connections that have sent nothing, gives
  // connections still in use `grace` to finish, then closes the rest and
  // returns once the serving thread has ended.
  void shutdown(support::Duration grace = kShutdownGrace);

 private:
  void serve();

  loopbackListener listener_;
  callbackHandler handler_;
  int wake_ = -1;           // eventfd that interrupts the serving thread's wait
  bool shutDown_ = false;   // shutdown() was called (by the owner's thread)
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> graceNanos_{0};
  std::thread thread_;
};

// Makes the server with the callback handler over the listener. Returns the
// server and the reading end of the result queue.
std::pair<std::unique_ptr<callbackServer>, std::shared_ptr<resultQueue>> newCallbackServer(loopbackListener listener);

// One answer as it goes out on the connection: the status line, the header
// fields and the body, and what runs once it went out, whatever the outcome
// of the write.
struct callbackReply {
  std::string bytes;
  std::function<void()> sent;
};

// The reply to one complete request head (through its blank line): the
// refusal of a head that cannot be served, else the handler's answer, without
// its body for HEAD. The serving loop sends these bytes as they are.
callbackReply replyToHead(std::string_view head, const callbackHandler& handler);

// The callback handler: answers every request on the server.
callbackAnswer handleCallback(const callbackRequest& req, const std::shared_ptr<resultQueue>& queue);

// Writes the browser page (success with no error, failure with its text).
// `sent` runs once the answer went out, whatever the outcome of the write.
void renderCallbackPage(callbackAnswer& res, const Error& err, std::function<void()> sent = {});

// The page bodies exactly as sent.
std::string callbackSuccessPage();
std::string callbackFailurePage(std::string_view message);

// Replaces & ' < > " by their entities, in one pass.
std::string htmlEscape(std::string_view s);

// The query of a request target as an ordered list of decoded pairs, with the
// rules of a form query: pairs split at "&", a pair holding ";" or a bad
// percent escape is skipped, "+" reads as a space.
std::vector<std::pair<std::string, std::string>> parseTargetQuery(std::string_view target);

}  // namespace tolvy::auth
