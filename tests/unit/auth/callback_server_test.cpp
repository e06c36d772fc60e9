/*
 * Tests the loopback server that receives the OAuth redirect. Page bytes and query parsing are
 * checked as pure functions, replyToHead is checked without a socket, and then a started server is
 * reached over real TCP. Each fixture test binds a fresh listener in SetUp, starts the server,
 * drives it with teststub::fetch or with raw bytes from sendRaw, and reads what reached the result
 * queue through take. A result enters the queue only after its reply's sent hook runs, and the
 * queue holds one result, so later ones are dropped. Lifetime and death tests count /proc/self
 * entries and run limited child processes to show that shutdown and failed starts leave nothing
 * open.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

#include "auth/callback_server.h"
#include "browser_stub.h"
#include "output/output.h"

namespace tolvy::auth {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The shared opening of both callback pages; ExactBytes compares whole pages against it, so any
// change to the markup shows up there.
const std::string kPageHead =
    "<!doctype html><html><body "
    "style=\"font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem\">";

// A raw TCP connection to the loopback port (true when it was accepted).
int connectTo(int port) {
  // Returns the connected descriptor, or -1 when connect fails; later tests read -1 as proof that
  // the port is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` as they are and reads the answer until the server closes
// (empty when nothing came within five seconds).
std::string sendRaw(int port, const std::string& bytes) {
  // A failed connect gives an empty answer, the same as a server that sends nothing.
  int fd = connectTo(port);
  if (fd < 0) return {};
  // The five-second receive time-out bounds the read loop when the server never answers or never
  // closes.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string raw;
  // A short write skips the read, so the answer stays empty.
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return raw;
}

// Fixture whose SetUp gives each test its own started server on a fresh port; calling SetUp again
// replaces server_ and queue_, and the old server is destroyed by the assignment.
class CallbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = bindLoopbackListener();
    ASSERT_TRUE(listener) << listener.error().Message();
    port_ = listener->port;
    EXPECT_EQ(listener->redirectURL, "http://127.0.0.1:" + std::to_string(port_) + "/callback");
    // newCallbackServer takes ownership of the listener and returns the server with the queue its
    // callback results go to; start begins serving.
    std::tie(server_, queue_) = newCallbackServer(std::move(*listener));
    server_->start();
  }

  // Loads a target on this fixture's port through the stub's fetch, which sends the target exactly
  // as written.
  teststub::Page request(const std::string& target, const std::string& method = "GET") {
    return teststub::fetch("http://127.0.0.1:" + std::to_string(port_) + target, method);
  }

  // The result the flow would take, or nullopt when none arrives soon.
  std::optional<callbackResult> take(std::chrono::milliseconds within = 2000ms) {
    // An empty stop token means only the deadline ends the wait.
    return queue_->waitUntil(std::chrono::steady_clock::now() + within, {});
  }

  int port_ = 0;
  std::unique_ptr<callbackServer> server_;
  std::shared_ptr<resultQueue> queue_;
};

// Pins both pages byte for byte: the success page has a fixed length of 218 bytes, and the failure
// page HTML-escapes its message, so <, >, ', & and " become entities.
TEST(CallbackPages, ExactBytes) {
  std::string success = callbackSuccessPage();
  EXPECT_EQ(success.size(), 218u);
  EXPECT_EQ(success, kPageHead +
                         "\n<h1>tolvy is authorized</h1>\n<p>You can close this tab and return to the terminal.</p>\n"
                         "</body></html>");
  EXPECT_EQ(callbackFailurePage("authorization failed: <b>'x' & \"y\"</b>"),
            kPageHead +
                "\n<h1>tolvy: authorization failed</h1>\n"
                "<p>authorization failed: &lt;b&gt;&#39;x&#39; &amp; &#34;y&#34;&lt;/b&gt;</p>\n"
                "<p>You can close this tab and re-run <code>tolvy init</code>.</p>\n</body></html>");
  EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");  // one pass: an entity in the text is escaped as text
}

// Each case traces one rule of parseTargetQuery: %2B decodes to + while a bare + becomes a space,
// repeated keys stay in order, a pair with a bad escape or a semicolon is dropped without its
// neighbours, empty pieces vanish, a key with no = gets an empty value, only the first = splits,
// and the fragment is cut off.
TEST(CallbackQuery, FormRulesOfTheTarget) {
  struct Case {
    std::string target;
    Pairs want;
  };
  const Case cases[] = {
      {"/callback", {}},
      {"/callback?", {}},
      {"/callback?code=a%2Bb+c&state=s", {{"code", "a+b c"}, {"state", "s"}}},
      {"/callback?code=1&code=2", {{"code", "1"}, {"code", "2"}}},
      {"/callback?code=%zz&code=ok", {{"code", "ok"}}},       // bad escape: pair skipped
      {"/callback?code=x;y&state=s", {{"state", "s"}}},        // semicolon: pair skipped
      {"/callback?&&flag&k=", {{"flag", ""}, {"k", ""}}},
      {"/callback?code=a=b#frag", {{"code", "a=b"}}},
      {"/callback?code=%4", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTargetQuery(c.target), c.want) << c.target;
}

// The bytes that go out for one head, without a socket, and the result
// reaching the queue only when the reply says it went out.
TEST(CallbackReply, BytesForOneHeadAndTheResultOnlyAfterSending) {
  struct Case {
    std::string head;
    std::string bytes;
    bool handled;
  };
  const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n";
  // The handler runs for any head that parses, even one answered 404 or 405. A head the parser
  // refuses, such as HTTP/1.1 without Host or an unsupported version, gets its error bytes without
  // reaching the handler. HEAD answers give Content-Length 19, the length of the plain-text body,
  // but carry no body.
  const Case cases[] = {
      {"HEAD /favicon.ico HTTP/1.0\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + plain +
           "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nConnection: close\r\n\r\n",
       true},
      {"HEAD /callback HTTP/1.0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n" + plain +
           "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\nConnection: close\r\n\r\n",
       true},
      {"GET /callback?code=c HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + plain +
           "Content-Length: 45\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host header",
       false},
      {"GET /callback HTTP/3.0\n\n",
       "HTTP/1.1 505 HTTP Version Not Supported\r\n" + plain +
           "Content-Length: 60\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported: unsupported protocol version",
       false},
  };
  // None of these heads produces a result, so the queue must stay empty even after any sent hook
  // has run.
  for (const auto& c : cases) {
    int handled = 0;
    auto queue = std::make_shared<resultQueue>();
    callbackReply out = replyToHead(c.head, [&](const callbackRequest& req) {
      ++handled;
      return handleCallback(req, queue);
    });
    EXPECT_EQ(out.bytes, c.bytes) << c.head;
    EXPECT_EQ(handled, c.handled ? 1 : 0) << c.head;
    // Refused heads may carry no sent hook, so the hook is called only when it is set.
    if (out.sent) out.sent();
    EXPECT_FALSE(queue->waitUntil(std::chrono::steady_clock::now(), {})) << c.head;
  }

  auto queue = std::make_shared<resultQueue>();
  // A valid callback: the reply already holds the 200 success page, but code and state reach the
  // queue only when sent is called, so the flow cannot go on before the browser has its page.
  callbackReply out = replyToHead("GET /callback?code=c&state=s HTTP/1.0\r\n\r\n",
                                  [&](const callbackRequest& req) { return handleCallback(req, queue); });
  const std::string page = callbackSuccessPage();
  EXPECT_EQ(out.bytes, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                       "Content-Length: " + std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_FALSE(queue->waitUntil(std::chrono::steady_clock::now(), {}));  // not yet sent
  // This reply must carry a sent hook, since that hook is the only way its result gets queued.
  ASSERT_TRUE(out.sent);
  out.sent();
  auto got = queue->waitUntil(std::chrono::steady_clock::now(), {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "c");
  EXPECT_EQ(got->state, "s");
}

TEST_F(CallbackServerTest, SuccessCallbackShowsThePageThenDeliversCodeAndState) {
  // The state is percent-decoded (%2F becomes /), and only the first of the two code values is
  // delivered.
  auto res = request("/callback?state=st%2Fate&code=the-code&code=ignored");
  ASSERT_NE(res.status, 0);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, callbackSuccessPage());
  EXPECT_EQ(res.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(res.headers["cache-control"], "no-store");
  auto got = take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "the-code");
  EXPECT_EQ(got->state, "st/ate");
  // A success result carries no error.
  EXPECT_FALSE(got->err);
}

TEST_F(CallbackServerTest, ErrorParameterShowsTheFailurePage) {
  struct Case {
    std::string target;
    std::string message;
  };
  // The second case shows that error_description is used for the message instead of error, and
  // that an error wins over a code sent with it; its <script> may appear on the page only in
  // escaped form.
  const Case cases[] = {
      {"/callback?error=access_denied&state=s1", "authorization failed: access_denied"},
      {"/callback?error=x&error_description=%3Cscript%3E+%27a%27+%26+%22b%22&code=c",
       "authorization failed: <script> 'a' & \"b\""},
  };
  for (const auto& c : cases) {
    SetUp();  // a fresh server and queue per case
    auto res = request(c.target);
    ASSERT_NE(res.status, 0);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, callbackFailurePage(c.message));
    EXPECT_EQ(res.body.find("<script>"), std::string::npos);
    auto got = take();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->err);
    EXPECT_EQ(got->err.Message(), c.message);  // unescaped in the flow's error
  }
}

TEST_F(CallbackServerTest, OtherPathsAndMethodsAreAnsweredAndDeliverNothing) {
  auto notFound = request("/favicon.ico");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_EQ(notFound.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(notFound.headers["x-content-type-options"], "nosniff");
  // Any path other than /callback gets 404, including a longer path and one that only decodes to
  // something starting with callback.
  EXPECT_EQ(request("/callback/extra?code=c&state=s").status, 404);
  EXPECT_EQ(request("/%63allback-not?code=c").status, 404);

  // Methods are compared as sent: "get" is another method than GET.
  for (std::string method : {"POST", "HEAD", "PUT", "get", "FOO"}) {
    auto res = request("/callback?code=c&state=s", method);
    EXPECT_EQ(res.status, 405) << method;
    EXPECT_EQ(res.headers["allow"], "GET") << method;
    EXPECT_EQ(res.headers["x-content-type-options"], "nosniff") << method;
    // HEAD answers have no body, so only the other methods are checked for the text.
    if (method != "HEAD") {
      EXPECT_EQ(res.body, "method not allowed\n") << method;
    }
  }
  // The path is compared decoded.
  EXPECT_EQ(request("/%63allback?code=c&state=s", "POST").status, 405);

  // No request above delivers a result; a short wait is enough because each one was already
  // answered.
  EXPECT_FALSE(take(200ms));
}

TEST_F(CallbackServerTest, AbsoluteFormTargetIsTakenAsTheCallback) {
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  // An absolute-form target whose path decodes to /callback is served like an origin-form one.
  auto raw = sendRaw(port_, "GET http://" + self + "/%63allback?code=abs&state=s HTTP/1.1\r\nHost: " + self +
                                 "\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\n" + callbackSuccessPage())) << raw;
  auto got = take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "abs");
  EXPECT_EQ(got->state, "s");

  // Only the path decides, in either form: the authority names the server
  // as a Host field would, and that is not checked either.
  struct Case {
    std::string target;
    std::string status;
  };
  // POST makes a target that reaches the callback path show up as 405 instead of delivering a
  // result. A foreign authority and an uppercase scheme still reach it, while a missing path or
  // another path gets 404.
  const Case cases[] = {
      {"http://localhost:1/callback", "405"},  // reached the method check
      {"HTTP://" + self + "/callback", "405"},
      {"http://" + self + "/favicon.ico", "404"},
      {"http://" + self, "404"},
      {"http://" + self + "?code=c", "404"},
  };
  for (const auto& c : cases) {
    auto answer = sendRaw(port_, "POST " + c.target + " HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << c.target << "\n" << answer;
  }
  EXPECT_FALSE(take(200ms));
}

TEST_F(CallbackServerTest, MalformedHeadsAreRefusedAndDeliverNothing) {
  // The Host line for this port, added wherever a case needs the head to be otherwise valid.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string bytes;
    std::string status;
    std::string body;
  };
  // Each answer must start with its status line and end with its plain-text body after the blank
  // line. The cases cover a missing version, a missing or doubled Host, a bad method token, a
  // malformed or unsupported version, a target in neither form, a bad escape in the path, a header
  // name with a space or a folded line, a leading empty line, and a header line of 1 MiB plus 8
  // KiB.
  const Case cases[] = {
      {"GET /callback?code=c\r\n" + host + "\r\n", "400 Bad Request", "400 Bad Request"},
      {"GET /callback?code=c HTTP/1.1\r\n\r\n", "400 Bad Request", "400 Bad Request: missing required Host header"},
      {"GET /callback HTTP/1.1\r\n" + host + host + "\r\n", "400 Bad Request",
       "400 Bad Request: too many Host headers"},
      {"G(T /callback HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "400 Bad Request: invalid method"},
      {"GET /callback HTTP/1.x\r\n" + host + "\r\n", "400 Bad Request", "400 Bad Request: malformed HTTP version"},
      {"GET /callback HTTP/2.0\r\n" + host + "\r\n", "505 HTTP Version Not Supported",
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"GET callback?code=c HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "400 Bad Request"},
      {"GET /%zzcallback HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "400 Bad Request"},
      {"GET /callback HTTP/1.1\r\n" + host + "Bad Name: x\r\n\r\n", "400 Bad Request",
       "400 Bad Request: invalid header name"},
      {"GET /callback HTTP/1.1\r\n" + host + " folded\r\n\r\n", "400 Bad Request",
       "400 Bad Request: invalid header name"},
      {"\r\nGET /callback HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "400 Bad Request"},
      {"GET /callback HTTP/1.1\r\n" + host + "X: " + std::string((1 << 20) + 8192, 'a') + "\r\n\r\n",
       "431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    auto raw = sendRaw(port_, c.bytes);
    // Only the first 60 request bytes go into failure messages, since one case is over a megabyte
    // long.
    std::string shown = c.bytes.substr(0, 60);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 " + c.status + "\r\n")) << shown << "\n" << raw.substr(0, 200);
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + c.body)) << shown << "\n" << raw.substr(0, 200);
  }
  // Refused heads deliver nothing to the queue.
  EXPECT_FALSE(take(200ms));

  // Bare line feeds end lines as well; HTTP/1.0 needs no Host field.
  auto lf = sendRaw(port_, "GET /callback?code=lf&state=s HTTP/1.0\n\n");
  EXPECT_TRUE(lf.starts_with("HTTP/1.1 200 OK\r\n")) << lf;
  auto got = take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "lf");
}

TEST_F(CallbackServerTest, StalledConnectionsDoNotHoldUpTheCallback) {
  // Connections that send half a request and wait, more than any pool of
  // workers would have.
  std::vector<int> stalled;
  // A head with no blank line after it, so the server keeps waiting for the rest.
  const std::string partial = "GET /callback?code=stalled HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 100; ++i) {
    int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    stalled.push_back(fd);
  }
  // Idle connections that never send a byte wait alongside.
  for (int i = 0; i < 20; ++i) stalled.push_back(connectTo(port_));

  auto start = std::chrono::steady_clock::now();
  // The real callback must be answered while all 120 other connections are still open.
  auto res = request("/callback?code=real&state=s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the header time-out alone is 5s
  EXPECT_EQ(res.status, 200);
  auto got = take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "real");

  // Shutting down with all of them still connected ends within the grace
  // period and closes the port.
  start = std::chrono::steady_clock::now();
  server_->shutdown(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // -1 here means the listening socket is closed.
  EXPECT_EQ(connectTo(port_), -1);
  // The server closed its ends: each stalled connection reads end-of-stream.
  for (int fd : stalled) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // Either an orderly close or a reset counts as the server having released its end.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
    ::close(fd);
  }
}

TEST_F(CallbackServerTest, CallbackWithoutCodeStillShowsSuccess) {
  // A callback with neither code nor error still counts as success: the page is 200, and the
  // result has an empty code and no error.
  auto res = request("/callback?state=s");
  ASSERT_NE(res.status, 0);
  EXPECT_EQ(res.status, 200);
  auto got = take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "");
  EXPECT_FALSE(got->err);
}

TEST_F(CallbackServerTest, SecondCallbackGetsItsPageWithoutBlocking) {
  auto first = request("/callback?code=one&state=s");
  auto start = std::chrono::steady_clock::now();
  // The first result still sits in the one-slot queue, so this error result finds it full and is
  // dropped, yet the request must still be answered at once.
  auto second = request("/callback?error=late");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_NE(first.status, 0);
  ASSERT_NE(second.status, 0);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 400);
  EXPECT_LT(took, 1s);  // nobody has taken the first result yet
  auto got = take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "one");
  EXPECT_FALSE(take(200ms));  // the second result was dropped
}

TEST_F(CallbackServerTest, ShutdownClosesThePort) {
  // One connection is accepted and closed before shutdown; called without a grace period, shutdown
  // must still close the port.
  int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  ::close(fd);
  server_->shutdown();
  EXPECT_EQ(connectTo(port_), -1);
}

TEST_F(CallbackServerTest, ShutdownWaitsNoLongerThanTheGracePeriod) {
  // A connection that started a request and never finishes it.
  int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::string partial = "GET /callback?code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  // Gives the server time to accept the connection and begin reading the partial head before
  // shutdown starts.
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  server_->shutdown(300ms);
  auto took = std::chrono::steady_clock::now() - start;
  // Past the 300ms grace period but well under the header time-out, so shutdown did not wait for
  // the stalled read to end.
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(connectTo(port_), -1);
  ::close(fd);
}

// /proc/self/fd lists open descriptors and /proc/self/task lists threads; the iterator's own
// descriptor is open during every count alike, so counts can be compared.
size_t entriesIn(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(CallbackServerLifetime, LeavesNoDescriptorOrThreadBehind) {
  const size_t fdsBefore = entriesIn("/proc/self/fd");
  const size_t threadsBefore = entriesIn("/proc/self/task");
  {
    auto listener = bindLoopbackListener();
    ASSERT_TRUE(listener);
    const int port = listener->port;
    auto [server, queue] = newCallbackServer(std::move(*listener));
    server->start();
    std::vector<int> clients;
    // Ten idle connections and ten that sent part of a request line stay open through shutdown.
    for (int i = 0; i < 10; ++i) clients.push_back(connectTo(port));
    for (int i = 0; i < 10; ++i) {
      clients.push_back(connectTo(port));
      ASSERT_EQ(::write(clients.back(), "GET /", 5), 5);
    }
    EXPECT_EQ(teststub::fetch("http://127.0.0.1:" + std::to_string(port) + "/callback?code=c").status, 200);
    server->shutdown(200ms);
    // The test closes its clients only after shutdown, so the server had to release its side of
    // each one by itself.
    for (int fd : clients) ::close(fd);
  }
  // Back to the starting counts once server and queue are destroyed at the end of the block, so no
  // socket or serving thread outlived them.
  EXPECT_EQ(entriesIn("/proc/self/fd"), fdsBefore);
  EXPECT_EQ(entriesIn("/proc/self/task"), threadsBefore);

  // A server that never served still closes its port.
  const size_t fdsIdle = entriesIn("/proc/self/fd");
  {
    auto listener = bindLoopbackListener();
    ASSERT_TRUE(listener);
    // The pair is destroyed at the end of the block without start or shutdown ever running.
    auto made = newCallbackServer(std::move(*listener));
  }
  EXPECT_EQ(entriesIn("/proc/self/fd"), fdsIdle);
}

// Runs in a child process: with no descriptor left, the socket cannot be made.
[[noreturn]] void bindWithoutDescriptors() {
  // A limit of zero descriptors, so the socket call in bindLoopbackListener cannot succeed.
  rlimit none{};
  ::setrlimit(RLIMIT_NOFILE, &none);
  auto listener = bindLoopbackListener();
  // Exit code 1 means the bind succeeded after all, which fails the EXPECT_EXIT that expects 0.
  if (listener) std::_Exit(1);
  auto env = output::AsEnvelope(listener.error());
  // The error's code name and message go to stderr, where the death test matches them against its
  // pattern.
  std::fprintf(stderr, "[%s] %s\n", std::string(CodeName(env->Code)).c_str(), env->Message.c_str());
  std::_Exit(0);
}

TEST(LoopbackListenerDeathTest, BindFailureIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  // The threadsafe style runs the child as a fresh run of the test binary, so the limits set there
  // bind only the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure is classed as UNKNOWN, and its message wraps the socket error after the
  // description of the bind.
  EXPECT_EXIT(bindWithoutDescriptors(), ::testing::ExitedWithCode(0),
              "\\[UNKNOWN\\] bind loopback port for OAuth callback: listen tcp 127.0.0.1:0: too many open files");
}

// Runs in a child process allowed no process beyond itself, so the serving
// thread cannot start. The failure leaves nothing half-open: no joinable
// thread for a destructor to terminate on, the port and every descriptor closed.
[[noreturn]] void startWithoutThreads() {
  if (::geteuid() == 0) {
    // Root is not bound by the limit: become a user that has no other process.
    const uid_t id = 2'000'000'000u + static_cast<uid_t>(::getpid()) % 1'000'000u;
    // The order is groups, then group id, then user id, since once setuid drops root the others
    // can no longer be changed; exit code 3 marks a failed setup.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) std::_Exit(3);
    ::prctl(PR_SET_DUMPABLE, 1);  // keeps /proc/self/fd readable
  }
  const rlimit one{1, 1};
  // This process already uses up a process limit of one, so creating the serving thread fails with
  // EAGAIN.
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(3);
  // Counted after the limits are set and before the listener exists, to compare with the count
  // once the server is gone.
  const size_t fdsBefore = entriesIn("/proc/self/fd");
  int port = 0;
  std::string what;
  {
    auto listener = bindLoopbackListener();
    if (!listener) std::_Exit(4);
    port = listener->port;
    auto [server, queue] = newCallbackServer(std::move(*listener));
    try {
      // start is expected to throw std::system_error; exit codes 4 to 7 each name a different way
      // the child can fail.
      server->start();
      std::_Exit(5);  // the thread started after all
    } catch (const std::system_error& e) {
      what = e.what();
    }
  }
  // The server and queue were destroyed with the block, so every descriptor they held must be
  // closed by now.
  if (entriesIn("/proc/self/fd") != fdsBefore) std::_Exit(6);
  if (int fd = connectTo(port); fd >= 0) std::_Exit(7);
  // The caught message goes to stderr for the death test to match.
  std::fprintf(stderr, "[%s]\n", what.c_str());
  std::_Exit(0);
}

TEST(CallbackServerDeathTest, ThreadThatCannotStartLeavesNothingOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is the library's own message for EAGAIN, built the same way, so it matches
  // the platform's wording.
  EXPECT_EXIT(startWithoutThreads(), ::testing::ExitedWithCode(0),
              "\\[" + std::string(std::system_error(EAGAIN, std::generic_category()).what()) + "\\]");
}

// One slot: the first offer is accepted and the second refused while the slot is full; once the
// one result has been taken, the queue accepts nothing more.
TEST(ResultQueueTest, OneSlotNeverBlocksTheOfferer) {
  resultQueue q;
  EXPECT_TRUE(q.tryOffer({.code = "a"}));
  EXPECT_FALSE(q.tryOffer({.code = "b"}));
  auto got = q.waitUntil(std::chrono::steady_clock::now() + 1s, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, "a");
  EXPECT_FALSE(q.tryOffer({.code = "c"}));  // abandoned after the one entry
  EXPECT_FALSE(q.waitUntil(std::chrono::steady_clock::now() + 20ms, {}));

  // A stop requested from another thread after 50ms must end a wait whose deadline is ten seconds
  // away, with no result.
  resultQueue stopped;
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stopped.waitUntil(std::chrono::steady_clock::now() + 10s, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  canceller.join();
}

}  // namespace
}  // namespace tolvy::auth
