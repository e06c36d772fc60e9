/*
 * Binds the loopback listener, answers the browser's redirect and hands the sign-in result to the
 * waiting flow. newCallbackServer binds handleCallback to a fresh one-slot queue; the handler
 * reads code, state and error from the query, renders the HTML page and attaches an action that
 * offers the result only once the page went out. The flow then takes that result with waitUntil.
 * The page text escapes whatever came from the query.
 */
#include "auth/callback_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/errno_text.h"
#include "support/error.h"
#include "support/query.h"

namespace tolvy::auth {
namespace {

constexpr std::string_view kPageHead =
    "<!doctype html><html><body "
    "style=\"font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem\">";

void plainAnswer(callbackAnswer& res, int status, std::string_view text) {
  res.status = status;
  res.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  // nosniff keeps the browser from reading the text as anything but plain text.
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
}

// The first pair with the key wins; an absent key and an empty value both give an empty string.
std::string firstValue(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key) {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace

bool resultQueue::tryOffer(callbackResult r) {
  {
    std::lock_guard lock(mu_);
    // taken_ stays set after waitUntil empties the slot, so only the first offer is ever stored.
    if (taken_) return false;
    taken_ = true;
    entry_ = std::move(r);
  }
  cv_.notify_all();
  return true;
}

std::optional<callbackResult> resultQueue::waitUntil(std::chrono::steady_clock::time_point deadline,
                                                     std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The predicate covers both a notify that came before the wait and a spurious wake-up; a stop or
  // the deadline ends the wait with the slot possibly empty.
  cv_.wait_until(lock, stop, deadline, [&] { return entry_.has_value(); });
  if (!entry_) return std::nullopt;
  std::optional<callbackResult> out = std::move(entry_);
  // A moved-from optional still holds a value, so it is reset explicitly.
  entry_.reset();
  return out;
}

Expected<loopbackListener> bindLoopbackListener() {
  loopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port is left at 0, so the system picks the port; getsockname reads it back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int one = 1;
  if (listener.fd < 0 || ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd, SOMAXCONN) != 0 ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is taken before formatting can change it; 0 gets a fixed text instead.
    int e = errno;
    auto cause = Errorf("listen tcp 127.0.0.1:0: {}", e != 0 ? support::ErrnoText(e) : "cannot bind");
    return Fail(WrapCoded(ErrorCode::UNKNOWN, cause, "bind loopback port for OAuth callback: {}", cause));
  }
  listener.port = ntohs(addr.sin_port);
  listener.redirectURL = fmt::format("http://127.0.0.1:{}/callback", listener.port);
  return listener;
}

std::pair<std::unique_ptr<callbackServer>, std::shared_ptr<resultQueue>> newCallbackServer(loopbackListener listener) {
  auto queue = std::make_shared<resultQueue>();
  auto server = std::make_unique<callbackServer>(std::move(listener),
                                                 [queue](const callbackRequest& req) { return handleCallback(req, queue); });
  return {std::move(server), std::move(queue)};
}

callbackAnswer handleCallback(const callbackRequest& req, const std::shared_ptr<resultQueue>& queue) {
  callbackAnswer res;
  // The path is checked first, so any method on another path gets 404.
  if (req.path != "/callback") {
    plainAnswer(res, 404, "404 page not found");
    return res;
  }
  if (req.method != "GET") {
    res.headers.emplace_back("Allow", "GET");
    plainAnswer(res, 405, "method not allowed");
    return res;
  }
  auto query = parseTargetQuery(req.target);
  callbackResult result;
  result.code = firstValue(query, "code");
  result.state = firstValue(query, "state");
  // error_description wins over the error code: "?error=access_denied" alone gives "authorization
  // failed: access_denied".
  if (auto oauthErr = firstValue(query, "error"); !oauthErr.empty()) {
    auto description = firstValue(query, "error_description");
    if (description.empty()) description = oauthErr;
    result.err = Errorf("authorization failed: {}", description);
  }
  // Copied here because `result` is moved into the action in the next call, and argument
  // evaluation order is unspecified.
  Error pageErr = result.err;
  // The result is offered only once the page went out, so the browser's
  // answer never waits on the flow.
  renderCallbackPage(res, pageErr, [queue, result = std::move(result)]() mutable { queue->tryOffer(std::move(result)); });
  return res;
}

void renderCallbackPage(callbackAnswer& res, const Error& err, std::function<void()> sent) {
  res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  res.headers.emplace_back("Cache-Control", "no-store");
  res.status = err ? 400 : 200;
  res.body = err ? callbackFailurePage(err.Message()) : callbackSuccessPage();
  res.sent = std::move(sent);
}

std::string callbackSuccessPage() {
  return fmt::format(
      "{}\n<h1>tolvy is authorized</h1>\n<p>You can close this tab and return to the terminal.</p>\n</body></html>",
      kPageHead);
}

std::string callbackFailurePage(std::string_view message) {
  return fmt::format(
      "{}\n<h1>tolvy: authorization failed</h1>\n<p>{}</p>\n"
      "<p>You can close this tab and re-run <code>tolvy init</code>.</p>\n</body></html>",
      kPageHead, htmlEscape(message));
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Drops the fragment and splits at "&": "/callback?code=a%20b&state=x;y&&s" gives ("code", "a b")
// and ("s", ""), skipping the pair with ";" and the empty one.
std::vector<std::pair<std::string, std::string>> parseTargetQuery(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = support::QueryUnescape(pair.substr(0, eq));
    auto value = support::QueryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace tolvy::auth
