// The request routine against a bare loopback server: URLs, headers, status
// mapping, body limits, decoding, transport failures and redirects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/client.h"
#include "client/useragent.h"
#include "loopback_server.h"
#include "support/error.h"

namespace tolvy::client {
namespace {

using namespace std::chrono_literals;
using Code = ErrorCode;
using testing::Answer;
using testing::LoopbackServer;

// Every trailing slash is trimmed, so "base///" becomes "base". A URL without a path is kept as
// given. The default time-out of the client is 30 seconds.
TEST(ClientTransport, NewDropsEveryTrailingSlash) {
  EXPECT_EQ(New("http://h:1/base///", "t").BaseURL, "http://h:1/base");
  EXPECT_EQ(New("http://h:1", "").BaseURL, "http://h:1");
  EXPECT_EQ(New("http://h:1", "").HTTPClient.Timeout, 30s);
}

// Every path gains the /api/v2 prefix. Query keys come out sorted, so page comes before per_page
// and q, and a repeated key keeps its values in order. A space is '+' in the query but %20 in the
// path, and the UTF-8 bytes of é are encoded in upper-case hex.
TEST(ClientTransport, URLAndQuery) {
  LoopbackServer srv(Answer(200, "{}"));
  ASSERT_TRUE(srv.ok());
  struct Case {
    std::string path;
    support::Query query;
    std::string target;
  };
  const Case cases[] = {
      {"/tasks/12", {}, "/api/v2/tasks/12"},
      {"/tasks/12", {{"expand", {"buckets"}}}, "/api/v2/tasks/12?expand=buckets"},
      {"/labels",
       {{"q", {"a b:c"}}, {"per_page", {"50"}}, {"page", {"1"}}},
       "/api/v2/labels?page=1&per_page=50&q=a+b%3Ac"},
      {"/x", {{"expand", {"buckets", "labels"}}, {"filter", {"index = 3"}}},
       "/api/v2/x?expand=buckets&expand=labels&filter=index+%3D+3"},
      {"/with space/\xc3\xa9", {}, "/api/v2/with%20space/%C3%A9"},
  };
  // Even with "//" on the end of the base URL, the targets begin with a single "/api/v2".
  Client c = New(srv.url() + "//", "");
  for (const auto& tc : cases) {
    ASSERT_FALSE(c.Do("GET", tc.path, tc.query, nullptr, nullptr)) << tc.path;
  }
  // Requests are recorded in the order they arrive, so entry i answers case i.
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, cases[i].target);
}

TEST(ClientTransport, HeadersAndContentTypes) {
  LoopbackServer srv(Answer(200, "{}"));
  ASSERT_TRUE(srv.ok());
  // The user agent is process-wide, so the test sets its own and puts the old one back afterwards.
  const std::string savedAgent(UserAgent());
  SetUserAgent("tolvy/1.2.3 (linux/amd64)");

  Client anon = New(srv.url(), "");
  Client bot = New(srv.url(), "tok-123");
  Bucket b;
  b.Title = "Todo";
  ASSERT_FALSE(anon.Do("GET", "/info", {}, nullptr, nullptr));
  // A Bucket is sent with all its fields, including an id and project_view_id of zero.
  ASSERT_FALSE(bot.Do("POST", "/projects/1/views/2/buckets", {}, b, nullptr));
  // DoMerge sends the merge-patch content type, and an empty TaskPatch becomes "{}".
  ASSERT_FALSE(bot.DoMerge("PATCH", "/tasks/3", {}, TaskPatch{}, nullptr));
  ASSERT_FALSE(bot.Do("POST", "/tasks/3/assignees", {}, nullptr, nullptr));
  // A typed null pointer is also treated as no body.
  ASSERT_FALSE(bot.Do("DELETE", "/tasks/3/labels/4", {}, static_cast<const Bucket*>(nullptr), nullptr));
  SetUserAgent(savedAgent);

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.Header("Accept"), "application/json") << r.method;
    EXPECT_EQ(r.Header("User-Agent"), "tolvy/1.2.3 (linux/amd64)") << r.method;
    // None of the five requests carries an Expect header, whatever its method or body.
    EXPECT_FALSE(r.Has("Expect")) << r.method;
  }
  EXPECT_FALSE(seen[0].Has("Authorization"));
  EXPECT_FALSE(seen[0].Has("Content-Type"));
  EXPECT_EQ(seen[0].body, "");

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"id":0,"title":"Todo","project_view_id":0})");

  EXPECT_EQ(seen[2].method, "PATCH");
  EXPECT_EQ(seen[2].Header("Content-Type"), "application/merge-patch+json");
  EXPECT_EQ(seen[2].body, "{}");

  // A POST without a body sends neither a body nor a content type.
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_FALSE(seen[3].Has("Content-Type"));
  // A POST with no body still states Content-Length 0.
  EXPECT_EQ(seen[3].Header("Content-Length"), "0");

  EXPECT_EQ(seen[4].method, "DELETE");
  EXPECT_FALSE(seen[4].Has("Content-Type"));
  EXPECT_EQ(seen[4].body, "");
}

// A token holding CR, LF or NUL is refused before any connection is made, so the server sees no
// request. Do returns UNKNOWN with "GET /info: " in front, and DoRaw returns the bare text. A tab
// in the token is accepted.
TEST(ClientTransport, TokenWithALineBreakIsNeverSent) {
  LoopbackServer srv(Answer(200, "{}"));
  ASSERT_TRUE(srv.ok());
  // The third token is built with an explicit length, so the NUL stays inside it.
  for (const std::string& token : std::vector<std::string>{"abc\r\nX-Injected: 1", "abc\ndef", std::string("a\0b", 3)}) {
    Client c = New(srv.url(), token);
    Error err = c.Do("GET", "/info", {}, nullptr, nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Code(), Code::UNKNOWN);
    EXPECT_EQ(err.Message(), "GET /info: net/http: invalid header field value for \"Authorization\"");
    RawResponse raw = c.DoRaw("GET", "/info", {}, "");
    ASSERT_TRUE(raw.Err);
    EXPECT_EQ(raw.Err.Message(), "net/http: invalid header field value for \"Authorization\"");
  }
  EXPECT_TRUE(srv.requests().empty());
  Client tabbed = New(srv.url(), "a\tb");
  EXPECT_FALSE(tabbed.Do("GET", "/info", {}, nullptr, nullptr));
}

// One remote port for all three requests shows that they shared one connection.
TEST(ClientTransport, ConnectionIsReusedAcrossRequests) {
  LoopbackServer srv(Answer(200, "{}"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(c.Do("GET", "/info", {}, nullptr, nullptr));
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
  EXPECT_EQ(seen[1].remotePort, seen[2].remotePort);
}

// 429 maps to RATE_LIMITED, and the text is taken from the body's "message". Retry-After 120 is
// shown as 2m0s.
TEST(ClientTransport, RefusedRequestsBecomeCodedErrors) {
  LoopbackServer srv(Answer(429, R"({"message":"slow down"})", {{"Retry-After", "120"}}));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  Task t;
  Error err = c.Do("GET", "/tasks/12", support::Query{{"expand", {"buckets"}}}, nullptr, &t);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), Code::RATE_LIMITED);
  EXPECT_EQ(err.Message(), "GET /tasks/12: 429 slow down (retry-after 2m0s)");
}

// A 204 with no body is not decoded, so the record keeps its old title.
TEST(ClientTransport, EmptySuccessBodyLeavesTheRecordAlone) {
  LoopbackServer srv(Answer(204));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  Task t;
  t.Title = "kept";
  EXPECT_FALSE(c.Do("GET", "/tasks/12", {}, nullptr, &t));
  EXPECT_EQ(t.Title, "kept");
}

// Each body fails to decode: a bare newline, HTML, a string id, a fractional id and a date that
// cannot be parsed. The error is uncoded and carries its cause. Its prefix names method and path,
// but not the query.
TEST(ClientTransport, UndecodableSuccessBodies) {
  struct Case {
    std::string body;
  };
  const Case cases[] = {{"\n"}, {"<html></html>"}, {R"({"id":"twelve"})"}, {R"({"id":1.5})"}, {R"({"created":"yesterday"})"}};
  for (const auto& tc : cases) {
    LoopbackServer srv(Answer(200, tc.body));
    ASSERT_TRUE(srv.ok());
    Client c = New(srv.url(), "");
    Task t;
    Error err = c.Do("GET", "/tasks/12", support::Query{{"expand", {"buckets"}}}, nullptr, &t);
    ASSERT_TRUE(err) << tc.body;
    EXPECT_FALSE(err.IsCoded()) << tc.body;
    EXPECT_TRUE(err.Message().starts_with("decode GET /tasks/12: ")) << err.Message();
    EXPECT_TRUE(err.Cause()) << tc.body;
  }
}

// The body is cap + 12 bytes, 10 before the x run and 2 after it. Cut at cap, it loses its closing
// quote and brace, so Do fails to decode it. DoRaw returns the first cap bytes with status 200 and
// no error.
TEST(ClientTransport, BodyIsCutAt32MiB) {
  const size_t cap = static_cast<size_t>(maxBodyBytes);
  // A JSON object that is valid only when read whole.
  std::string big = R"({"title":")" + std::string(cap, 'x') + R"("})";
  LoopbackServer srv(Answer(200, big, {}, "application/octet-stream"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");

  Task t;
  Error err = c.Do("GET", "/tasks/1", {}, nullptr, &t);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("decode GET /tasks/1: ")) << err.Message();

  RawResponse raw = c.DoRaw("GET", "/tasks/1", {}, "");
  EXPECT_FALSE(raw.Err) << raw.Err.Message();
  EXPECT_EQ(raw.Status, 200);
  ASSERT_EQ(raw.RespBody.size(), cap);
  EXPECT_EQ(raw.RespBody, big.substr(0, cap));
}

// The body is 10 + (cap - 12) + 2 = cap bytes. A body of exactly the limit is read whole and
// decodes.
TEST(ClientTransport, BodyOfExactlyTheLimitIsReadWhole) {
  const size_t cap = static_cast<size_t>(maxBodyBytes);
  std::string body = R"({"title":")" + std::string(cap - 12, 'y') + R"("})";
  ASSERT_EQ(body.size(), cap);
  LoopbackServer srv(Answer(200, body, {}, "application/octet-stream"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  Task t;
  ASSERT_FALSE(c.Do("GET", "/tasks/1", {}, nullptr, &t));
  EXPECT_EQ(t.Title.size(), cap - 12);
}

// A loopback port that was free a moment ago: nothing listens there.
int closedPort() {
  // Binding to port 0 on loopback makes the kernel pick a free port. The socket never listens and
  // is closed, so connecting there is refused. The function returns -1 if binding or reading the
  // address fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The failure message is "GET /tasks/12: " followed by the cause's own text. Neither the query nor
// the base URL's "/base" appears in it. DoRaw reports the same failure without the prefix and with
// status 0.
TEST(ClientTransport, TransportFailureNamesTheAPIPathAlone) {
  const int port = closedPort();
  ASSERT_GT(port, 0);
  Client c = New("http://127.0.0.1:" + std::to_string(port) + "/base", "tok");
  Task t;
  Error err = c.Do("GET", "/tasks/12", support::Query{{"expand", {"buckets"}}}, nullptr, &t);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), Code::UNKNOWN);
  EXPECT_TRUE(err.Message().starts_with("GET /tasks/12: ")) << err.Message();
  EXPECT_EQ(err.Message().find("expand"), std::string::npos) << err.Message();
  EXPECT_EQ(err.Message().find("/base"), std::string::npos) << err.Message();
  EXPECT_GT(err.Message().size(), std::string("GET /tasks/12: ").size());
  ASSERT_TRUE(err.Cause());
  EXPECT_EQ(err.Message(), "GET /tasks/12: " + err.Cause().Message());

  RawResponse raw = c.DoRaw("GET", "/tasks/12", {}, "");
  ASSERT_TRUE(raw.Err);
  EXPECT_FALSE(raw.Err.IsCoded());
  // The two failures are alike but for the time curl took ("after 2 ms"),
  // matched by hand: <regex> makes GCC 12 warn in the sanitizer build.
  auto withoutTime = [](std::string m) {
    // Each "after " followed by digits and " ms" has its digits replaced by N, so "after 2 ms"
    // becomes "after N ms". The search resumes one character past each match. The replacement
    // never has the form "after <digits> ms", so it is not changed again.
    for (size_t at = m.find("after "); at != std::string::npos; at = m.find("after ", at + 1)) {
      const size_t digits = at + 6;
      size_t end = digits;
      while (end < m.size() && m[end] >= '0' && m[end] <= '9') ++end;
      if (end > digits && m.compare(end, 3, " ms") == 0) m.replace(digits, end - digits, "N");
    }
    return m;
  };
  EXPECT_EQ(withoutTime(raw.Err.Message()), withoutTime(err.Cause().Message()));
  EXPECT_EQ(raw.Status, 0);
  // libcurl's own detail alone, which already ends in its general text.
  EXPECT_EQ(withoutTime(err.Message()), "GET /tasks/12: Failed to connect to 127.0.0.1 port " + std::to_string(port) +
                                            " after N ms: Couldn't connect to server");
}

// Holds the server's answers back until the test has seen the client give up
// (at most a minute), so that the client's time-out decides how a call ends,
// however slow the machine. Its Opener, declared after the server, opens it
// when the test ends, before the server stops.
class Gate {
 public:
  // This guard opens the gate from its destructor. A test declares it after the server, so it is
  // destroyed first and frees a held handler before the server stops.
  struct Opener {
    Gate& gate;
    ~Opener() { gate.Open(); }
  };
  // The flag is set under the lock and the waiters are woken after it is released.
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate lets Wait return at once when Open came first, and guards against spurious
    // wake-ups. Without Open it gives up after 60 seconds.
    cv_.wait_for(lock, 60s, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The handler holds its answer until the test ends, so only the 150 ms time-out can end the call.
// It ends with an UNKNOWN error prefixed with method and path.
TEST(ClientTransport, TimeoutBeforeTheAnswerIsATransportFailure) {
  Gate gate;
  LoopbackServer srv([&gate](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("{}", "application/json");
  });
  Gate::Opener opener{gate};
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  c.HTTPClient.Timeout = 150ms;
  const auto start = std::chrono::steady_clock::now();
  Error err = c.Do("GET", "/info", {}, nullptr, nullptr);
  // Only a client that waited out the held answer takes anywhere near a minute.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 20s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), Code::UNKNOWN);
  EXPECT_TRUE(err.Message().starts_with("GET /info: ")) << err.Message();
}

// The first chunk has 13 bytes, an opened title string. The time-out then strikes while the rest
// of the body is awaited.
TEST(ClientTransport, TimeoutWhileReadingTheBodyIsAReadFailure) {
  Gate gate;
  LoopbackServer srv([&gate](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Not a compressible type, so the first chunk leaves at once.
    res.set_chunked_content_provider("application/octet-stream", [&gate](size_t offset, httplib::DataSink& sink) {
      // Offset 0 means nothing has been sent yet. Every later call waits at the gate and then ends
      // the body.
      if (offset == 0) {
        sink.write("{\"title\":\"par", 13);
        return true;
      }
      gate.Wait();
      sink.done();
      return true;
    });
  });
  Gate::Opener opener{gate};
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  // Long enough for the first chunk to arrive on a busy machine; the rest is
  // held until the test ends.
  c.HTTPClient.Timeout = 2s;
  Task t;
  Error err = c.Do("GET", "/tasks/1", {}, nullptr, &t);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.IsCoded());
  // A failure while reading the body is reported as "read response: ", uncoded, and not as a
  // transport failure. DoRaw keeps status 200 and the part of the body that arrived.
  EXPECT_TRUE(err.Message().starts_with("read response: ")) << err.Message();

  RawResponse raw = c.DoRaw("GET", "/tasks/1", {}, "");
  ASSERT_TRUE(raw.Err);
  EXPECT_EQ(raw.Status, 200);
  EXPECT_EQ(raw.RespBody, "{\"title\":\"par");
}

// The unclosed IPv6 bracket fails while the request is built, and the message quotes the full URL
// with /api/v2/info. A method containing a space also fails at build time. DoRaw gives the parse
// error without the "build request: " prefix.
TEST(ClientTransport, RequestsThatCannotBeBuilt) {
  Client badURL = New("http://[::1", "");
  Error err = badURL.Do("GET", "/info", {}, nullptr, nullptr);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.IsCoded());
  EXPECT_TRUE(err.Message().starts_with("build request: parse \"http://[::1/api/v2/info\": ")) << err.Message();

  Client c = New("http://127.0.0.1:1", "");
  err = c.Do("GE T", "/info", {}, nullptr, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "build request: net/http: invalid method \"GE T\"");

  RawResponse raw = badURL.DoRaw("GET", "/info", {}, "");
  ASSERT_TRUE(raw.Err);
  EXPECT_TRUE(raw.Err.Message().starts_with("parse ")) << raw.Err.Message();
}

// DoRaw turns no status into an error, and it returns the body unchanged. The spaces around
// Retry-After " 7 " are trimmed, giving 7 s. A PUT with an empty body sends neither a body nor a
// content type.
TEST(ClientTransport, DoRawPassesEveryStatusThrough) {
  LoopbackServer srv(Answer(503, "down for maintenance", {{"Retry-After", " 7 "}}, "text/plain"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  RawResponse raw = c.DoRaw("POST", "/tasks/1/comments", support::Query{{"a", {"1"}}}, R"({"comment":"x"})");
  EXPECT_FALSE(raw.Err);
  EXPECT_EQ(raw.Status, 503);
  EXPECT_EQ(raw.RespBody, "down for maintenance");
  EXPECT_EQ(raw.RetryAfter, 7s);
  RawResponse empty = c.DoRaw("PUT", "/x", {}, "");
  EXPECT_EQ(empty.Status, 503);

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v2/tasks/1/comments?a=1");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(seen[0].body, R"({"comment":"x"})");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_FALSE(seen[1].Has("Content-Type"));
  EXPECT_EQ(seen[1].body, "");
}

// A redirect on the same host keeps the bearer token. A redirect to another port drops the token
// but keeps the User-Agent.
TEST(ClientTransport, RedirectKeepsCredentialsOnTheSameHostOnly) {
  LoopbackServer other(Answer(200, R"({"title":"elsewhere"})"));
  ASSERT_TRUE(other.ok());
  const std::string otherURL = other.url();
  std::atomic<int> hits{0};
  LoopbackServer first([&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    if (req.path == "/api/v2/same") {
      res.status = 302;
      res.set_header("Location", "/api/v2/final");
    } else if (req.path == "/api/v2/away") {
      res.status = 307;
      res.set_header("Location", otherURL + "/api/v2/landed");
    } else {
      res.set_content(R"({"title":"home"})", "application/json");
    }
  });
  ASSERT_TRUE(first.ok());

  Client c = New(first.url(), "secret-token");
  Task t;
  ASSERT_FALSE(c.Do("GET", "/same", {}, nullptr, &t));
  EXPECT_EQ(t.Title, "home");
  auto seen = first.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/api/v2/final");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer secret-token");

  Task away;
  ASSERT_FALSE(c.Do("GET", "/away", {}, nullptr, &away));
  EXPECT_EQ(away.Title, "elsewhere");
  auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].path, "/api/v2/landed");
  // Another port is another host: the token stays behind.
  EXPECT_FALSE(landed[0].Has("Authorization"));
  EXPECT_EQ(landed[0].Header("User-Agent"), std::string(UserAgent()));
}

// Dot segments in a built path are sent as they are. A redirect's Location is resolved, so
// "/api/v2/moved/../final" arrives as "/api/v2/final".
TEST(ClientTransport, DotSegmentsTravelButARedirectTargetIsResolved) {
  LoopbackServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v2/../start") {
      res.status = 302;
      res.set_header("Location", "/api/v2/moved/../final");
    } else {
      res.set_content(R"({"title":"landed"})", "application/json");
    }
  });
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  Task t;
  ASSERT_FALSE(c.Do("GET", "/../start", {}, nullptr, &t));
  EXPECT_EQ(t.Title, "landed");
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v2/../start");
  EXPECT_EQ(seen[1].target, "/api/v2/final");

  // The next request of the same client sends its own path as built again.
  ASSERT_FALSE(c.Do("GET", "/./again", {}, nullptr, nullptr));
  ASSERT_EQ(srv.requests().size(), 3u);
  EXPECT_EQ(srv.requests()[2].target, "/api/v2/./again");
}

// Only 301, 302, 303, 307 and 308 are followed. For 300, 305 and 306 the redirect's own body is
// decoded. A 304 carries no body, so the title stays empty. When no redirect is followed, DoRaw
// reports the original status.
TEST(ClientTransport, OnlyTheFiveRedirectStatusesAreFollowed) {
  std::atomic<int> status{0};
  LoopbackServer srv([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v2/start") {
      res.status = status.load();
      res.set_header("Location", "/api/v2/landed");
      if (res.status != 304) res.set_content(R"({"title":"at the start"})", "application/json");
    } else {
      res.set_content(R"({"title":"landed"})", "application/json");
    }
  });
  ASSERT_TRUE(srv.ok());
  struct Case {
    int status;
    bool followed;
  };
  const Case cases[] = {{300, false}, {304, false}, {305, false}, {306, false}, {301, true},
                        {302, true},  {303, true},  {307, true},  {308, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.status);
    status = tc.status;
    Client c = New(srv.url(), "tok");
    const size_t before = srv.requests().size();
    Task t;
    ASSERT_FALSE(c.Do("GET", "/start", {}, nullptr, &t));
    EXPECT_EQ(t.Title, tc.followed ? "landed" : (tc.status == 304 ? "" : "at the start"));
    EXPECT_EQ(srv.requests().size() - before, tc.followed ? 2u : 1u);

    RawResponse raw = c.DoRaw("GET", "/start", {}, "");
    ASSERT_FALSE(raw.Err) << raw.Err.Message();
    EXPECT_EQ(raw.Status, tc.followed ? 200 : tc.status);
  }
}

// What arrives after a redirect, for every followed status and method, on
// the same host and on another port.
TEST(ClientTransport, RedirectKeepsOrChangesTheMethodByStatus) {
  LoopbackServer other(Answer(200, "{}"));
  ASSERT_TRUE(other.ok());
  const std::string otherURL = other.url();
  LoopbackServer first([&](const httplib::Request& req, httplib::Response& res) {
    // /start/<status>/<here|there>
    if (req.path.starts_with("/api/v2/start/")) {
      // "/api/v2/start/" has 14 characters, so the three that follow are the status.
      res.status = std::stoi(req.path.substr(14, 3));
      const bool there = req.path.ends_with("/there");
      res.set_header("Location", (there ? otherURL : std::string()) + "/api/v2/landed");
      res.set_content("moved", "text/plain");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  ASSERT_TRUE(first.ok());

  const std::string sent = R"({"title":"x"})";
  const std::vector<std::string> headers = {"Accept: application/json", "Authorization: Bearer tok",
                                            "Content-Type: application/json", "X-Kept: yes"};
  HTTPTransport http;
  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
      for (const bool there : {false, true}) {
        SCOPED_TRACE(std::to_string(status) + " " + method + (there ? " to another port" : " on the same host"));
        const bool hasBody = method != "GET" && method != "HEAD";
        const std::optional<std::string> body = hasBody ? std::optional(sent) : std::nullopt;
        std::vector<std::string> hs = headers;
        // Position 2 is the Content-Type entry, dropped when there is no body.
        if (!hasBody) hs.erase(hs.begin() + 2);  // no body, no content type
        LoopbackServer& landing = there ? other : first;
        const size_t before = landing.requests().size();
        const size_t firstBefore = first.requests().size();

        Exchange ex = http.Perform(method, first.url() + "/api/v2/start/" + std::to_string(status) +
                                               (there ? "/there" : "/here"), hs, body);
        ASSERT_EQ(ex.stage, ExchangeStage::kDone) << ex.err.Message();
        EXPECT_EQ(ex.status, 200);
        EXPECT_EQ(ex.body, method == "HEAD" ? "" : "{}");

        // The request itself went out as asked.
        const auto asked = first.requests().at(firstBefore);
        EXPECT_EQ(asked.method, method);
        EXPECT_EQ(asked.body, hasBody ? sent : "");

        const auto seen = landing.requests();
        // A same-host landing adds two requests to the first server, the start and the landing. A
        // landing on the other port adds one.
        ASSERT_EQ(seen.size(), before + (there ? 1u : 2u));
        const auto& landed = seen.back();
        EXPECT_EQ(landed.path, "/api/v2/landed");
        // 307 and 308 keep the method and the body. 301, 302 and 303 turn any method other than
        // GET or HEAD into a GET without body, Content-Type or Content-Length. Accept and X-Kept
        // always travel, and Authorization stays on the same host only.
        const bool same = status == 307 || status == 308 || method == "GET" || method == "HEAD";
        EXPECT_EQ(landed.method, same ? method : "GET");
        if (same && hasBody) {
          EXPECT_EQ(landed.body, sent);
          EXPECT_EQ(landed.Header("Content-Type"), "application/json");
          EXPECT_EQ(landed.Header("Content-Length"), std::to_string(sent.size()));
        } else {
          EXPECT_EQ(landed.body, "");
          EXPECT_FALSE(landed.Has("Content-Type"));
          EXPECT_FALSE(landed.Has("Content-Length"));
        }
        EXPECT_EQ(landed.Header("Accept"), "application/json");
        EXPECT_EQ(landed.Header("X-Kept"), "yes");
        if (there) {
          EXPECT_FALSE(landed.Has("Authorization"));
        } else {
          EXPECT_EQ(landed.Header("Authorization"), "Bearer tok");
        }
      }
    }
  }
}

// The host that counts is the first request's, not the one of the last hop:
// the token comes back with the way home.
TEST(ClientTransport, RedirectBackHomeCarriesTheTokenAgain) {
  // The host that counts is the first request's. The 308 to the other port drops the token, and
  // the 307 back home brings it back. POST and its body survive both hops.
  std::string homeURL;
  LoopbackServer other([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", homeURL + "/api/v2/home");
  });
  ASSERT_TRUE(other.ok());
  const std::string otherURL = other.url();
  LoopbackServer home([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v2/away") {
      res.status = 308;
      res.set_header("Location", otherURL + "/api/v2/bounce");
    } else {
      res.set_content(R"({"title":"home"})", "application/json");
    }
  });
  ASSERT_TRUE(home.ok());
  homeURL = home.url();
  Client c = New(home.url(), "secret-token");
  Task t;
  ASSERT_FALSE(c.Do("POST", "/away", {}, Bucket{}, &t));
  EXPECT_EQ(t.Title, "home");
  const auto atHome = home.requests();
  ASSERT_EQ(atHome.size(), 2u);
  const auto bounced = other.requests();
  ASSERT_EQ(bounced.size(), 1u);
  EXPECT_FALSE(bounced[0].Has("Authorization"));
  EXPECT_EQ(bounced[0].method, "POST");
  EXPECT_EQ(atHome[1].method, "POST");
  EXPECT_EQ(atHome[1].body, atHome[0].body);
  EXPECT_EQ(atHome[1].Header("Authorization"), "Bearer secret-token");
}

// A redirect's own body is nobody's answer: not read as gzip, not counted.
TEST(ClientTransport, TheBodyOfARedirectIsDropped) {
  // The redirect's body claims gzip but is not gzip, and the exchange still succeeds. Its
  // Retry-After 30 is not carried over, so the final 503 shows 0 s.
  LoopbackServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v2/start") {
      res.status = 302;
      res.set_header("Location", "/api/v2/landed");
      res.set_header("Content-Encoding", "gzip");
      res.set_header("Retry-After", "30");
      res.set_content("not gzip at all", "application/octet-stream");
    } else {
      res.status = 503;
      res.set_content("later", "text/plain");
    }
  });
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  RawResponse raw = c.DoRaw("GET", "/start", {}, "");
  ASSERT_FALSE(raw.Err) << raw.Err.Message();
  EXPECT_EQ(raw.Status, 503);
  EXPECT_EQ(raw.RespBody, "later");
  EXPECT_EQ(raw.RetryAfter, 0s);
}

// Each redirect gets what is left of the time-out, not a time-out of its own.
TEST(ClientTransport, TimeoutBoundsTheWholeChainOfRedirects) {
  // Each answer takes 100 ms, so 450 ms allows about four of them. The chain therefore ends in a
  // time-out with fewer than 11 requests.
  LoopbackServer loop([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(100ms);
    res.status = 307;
    res.set_header("Location", "/api/v2/again");
  });
  ASSERT_TRUE(loop.ok());
  Client c = New(loop.url(), "");
  // Eleven answers take 1.1 s; each alone comes well within the time-out.
  c.HTTPClient.Timeout = 450ms;
  Error err = c.Do("GET", "/start", {}, nullptr, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("GET /start: Operation timed out after ")) << err.Message();
  EXPECT_LT(loop.requests().size(), 11u);
}

// 11 hits means the first request plus 10 followed redirects. The next redirect fails with
// UNKNOWN.
TEST(ClientTransport, RedirectsAreFollowedAtMostTenTimes) {
  std::atomic<int> hits{0};
  LoopbackServer loop([&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 302;
    res.set_header("Location", "/api/v2/again");
  });
  ASSERT_TRUE(loop.ok());
  Client c = New(loop.url(), "");
  Error err = c.Do("GET", "/start", {}, nullptr, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), Code::UNKNOWN);
  EXPECT_EQ(err.Message(), "GET /start: Maximum (10) redirects followed");
  EXPECT_EQ(hits.load(), 11);
}

TEST(ClientTransport, RedirectsLeaveHTTPOnlyForHTTPS) {
  LoopbackServer srv([](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "file:///etc/passwd");
  });
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  RawResponse raw = c.DoRaw("GET", "/x", {}, "");
  ASSERT_TRUE(raw.Err);
  EXPECT_EQ(raw.RespBody, "");
  EXPECT_EQ(srv.requests().size(), 1u);
}

// A Location that does not parse fails the exchange with UNKNOWN, and nothing more is requested.
TEST(ClientTransport, ALocationThatIsNoURLFailsTheExchange) {
  LoopbackServer srv([](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "http://[::1/x");
  });
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  Error err = c.Do("PUT", "/x", {}, nullptr, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), Code::UNKNOWN);
  EXPECT_TRUE(err.Message().starts_with("PUT /x: The redirect target URL could not be parsed: ")) << err.Message();
  EXPECT_EQ(srv.requests().size(), 1u);
}

// A 304 without a Location ends the exchange without error, even though a record was given.
TEST(ClientTransport, RedirectWithoutLocationIsASuccessfulAnswer) {
  LoopbackServer srv(Answer(304));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "");
  Task t;
  EXPECT_FALSE(c.Do("GET", "/tasks/1", {}, nullptr, &t));
}

}  // namespace
}  // namespace tolvy::client
