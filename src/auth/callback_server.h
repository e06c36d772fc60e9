// The short-lived HTTP server on the loopback address that receives the
// browser's redirect at the end of the browser sign-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output/error.h"
#include "support/duration.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tolvy::auth {

// Header read, write and idle limits of the callback server, and the time
// connections still in use get when it shuts down.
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
class ResultQueue {
 public:
  // Stores `r` when the slot is free; returns whether it was stored.
  bool TryOffer(callbackResult r);
  // Waits until an entry arrives, `deadline` passes or `stop` is requested;
  // nullopt unless an entry arrived.
  std::optional<callbackResult> WaitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool taken_ = false;  // once filled, the slot never takes another offer
  std::optional<callbackResult> entry_;
};

// A bound but not yet serving loopback socket and the redirect address that
// names it.
struct LoopbackListener {
  std::shared_ptr<httplib::Server> server;
  int port = 0;
  std::string redirectURL;  // "http://127.0.0.1:PORT/callback"
};

// Binds 127.0.0.1 on a port the system picks.
Result<LoopbackListener> bindLoopbackListener();

// The callback server over a bound listener. Serving starts with Start; the
// destructor shuts it down (if Shutdown was not called), so every way out of
// the flow closes the port.
class CallbackServer {
 public:
  explicit CallbackServer(std::shared_ptr<httplib::Server> server) : server_(std::move(server)) {}
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Serves in a background thread; returns once connections are accepted.
  void Start();
  // Closes the listener and gives connections still in use `grace` to finish;
  // a serving thread still busy after that is left to end on its own.
  void Shutdown(support::Duration grace = kShutdownGrace);

 private:
  std::shared_ptr<httplib::Server> server_;
  std::thread thread_;
  std::future<void> served_;
};

// Installs the callback handler and the time-outs on the listener's server.
// Returns the server and the reading end of the result queue.
std::pair<std::unique_ptr<CallbackServer>, std::shared_ptr<ResultQueue>> newCallbackServer(LoopbackListener listener);

// The callback handler: answers every request on the server.
void handleCallback(const httplib::Request& req, httplib::Response& res, const std::shared_ptr<ResultQueue>& queue);

// Writes the browser page (success with no error, failure with its text).
// `sent` runs once the answer went out, whatever the outcome of the write.
void renderCallbackPage(httplib::Response& res, const Error& err, std::function<void()> sent = {});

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
