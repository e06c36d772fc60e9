/*
 * Checks how a typed server address becomes an ordered list of base URLs to probe, and how
 * DiscoverServer probes that list. serverCandidates drops user information, query, fragment,
 * trailing slashes and a trailing /api/v1 then /api/v2 suffix, each at most once and only in lower
 * case. It adds the 3456 fallback port only when no port was typed. defaultScheme decides whether
 * plain HTTP or HTTPS is tried first. DiscoverServer trims the input, requests /api/v2/info at
 * each candidate without an Authorization header, and returns the first one that answers.
 * Otherwise it reports every URL it tried, followed by the last error.
 */
#include "client/discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback_server.h"
#include "support/error.h"

namespace tolvy::client {
namespace {

using Code = ErrorCode;
using testing::Answer;
using testing::LoopbackServer;
using Strings = std::vector<std::string>;

TEST(ClientServerCandidates, Table) {
  struct Case {
    std::string typed;
    Strings want;
  };
  // For example, "tasks.example.com" has no port, so each scheme gets the bare host and then
  // :3456, with HTTPS first. "tasks.example.com:8080" already carries a port, so it yields only
  // two candidates.
  const Case cases[] = {
      {"tasks.example.com",
       {"https://tasks.example.com", "https://tasks.example.com:3456", "http://tasks.example.com",
        "http://tasks.example.com:3456"}},
      {"tasks.example.com:8080", {"https://tasks.example.com:8080", "http://tasks.example.com:8080"}},
      {"tasks.example.com/p/",
       {"https://tasks.example.com/p", "https://tasks.example.com:3456/p", "http://tasks.example.com/p",
        "http://tasks.example.com:3456/p"}},
      {"localhost", {"http://localhost", "http://localhost:3456", "https://localhost", "https://localhost:3456"}},
      {"127.0.0.1", {"http://127.0.0.1", "http://127.0.0.1:3456", "https://127.0.0.1", "https://127.0.0.1:3456"}},
      {"localhost:8080", {"http://localhost:8080", "https://localhost:8080"}},
      {"127.0.0.1:8080/", {"http://127.0.0.1:8080", "https://127.0.0.1:8080"}},
      {"[::1]", {"http://[::1]", "http://[::1]:3456", "https://[::1]", "https://[::1]:3456"}},
      {"[::1]:9000/api/v2", {"http://[::1]:9000", "https://[::1]:9000"}},
      {"http://h.io", {"http://h.io", "http://h.io:3456", "https://h.io", "https://h.io:3456"}},
      {"https://h.io:8443/p/api/v2/", {"https://h.io:8443/p", "http://h.io:8443/p"}},
      {"https://h.io/api/v1", {"https://h.io", "https://h.io:3456", "http://h.io", "http://h.io:3456"}},
      // Each suffix goes at most once, /api/v1 first.
      {"h.io/api/v2/api/v1", {"https://h.io", "https://h.io:3456", "http://h.io", "http://h.io:3456"}},
      {"h.io:1/api/v1/api/v2", {"https://h.io:1/api/v1", "http://h.io:1/api/v1"}},
      {"h.io:1/API/V2", {"https://h.io:1/API/V2", "http://h.io:1/API/V2"}},
      {"h.io:1/p//api/v2//", {"https://h.io:1/p", "http://h.io:1/p"}},
      // User information, query and fragment never reach a candidate.
      {"https://user:pw@h.io:8443/p?x=1#frag", {"https://h.io:8443/p", "http://h.io:8443/p"}},
      {"h.io:1/team?tab=2", {"https://h.io:1/team", "http://h.io:1/team"}},
      // The path as the URL parser decodes it.
      {"h.io:1/my%20tasks/%C3%A9", {"https://h.io:1/my tasks/\u00e9", "http://h.io:1/my tasks/\u00e9"}},
      // An upper-case scheme is no scheme: the word becomes the host.
      {"HTTPS://h.io",
       {"https://HTTPS://h.io", "https://HTTPS:3456//h.io", "http://HTTPS://h.io", "http://HTTPS:3456//h.io"}},
  };
  // The list must match exactly, order included, because DiscoverServer probes candidates in this
  // order.
  for (const auto& tc : cases) {
    auto got = serverCandidates(tc.typed);
    ASSERT_TRUE(got) << tc.typed << ": " << got.error().Message();
    EXPECT_EQ(*got, tc.want) << tc.typed;
  }
}

TEST(ClientServerCandidates, Refused) {
  struct Case {
    std::string typed;
    std::string message;
  };
  const Case cases[] = {
      {"/tasks", "missing host"},
      {"h st", "parse \"https://h st\": invalid character \" \" in host name"},
      {"h.io:abc", "parse \"https://h.io:abc\": invalid port \":abc\" after host"},
      {"[::1", "parse \"https://[::1\": missing ']' in host"},
      {"h.io/%zz", "parse \"https://h.io/%zz\": invalid URL escape \"%zz\""},
      {"h.io/a\tb", "parse \"https://h.io/a\\tb\": net/url: invalid control character in URL"},
  };
  for (const auto& tc : cases) {
    auto got = serverCandidates(tc.typed);
    ASSERT_FALSE(got) << tc.typed;
    EXPECT_EQ(got.error().Message(), tc.message) << tc.typed;
    // These errors carry no code of their own; DiscoverServer wraps them as the cause of a
    // VALIDATION_ERROR.
    EXPECT_FALSE(got.error().IsCoded());
  }
}

TEST(ClientDefaultScheme, LoopbackIsPlainHTTP) {
  struct Case {
    std::string typed, want;
  };
  const Case cases[] = {
      {"::1", "http"},       {"[::1]", "http"},           {"[::1]:8080", "http"},  {"[::1]:8080/p", "http"},
      {"localhost", "http"}, {"localhost:3456/x", "http"}, {"127.0.0.1:9", "http"}, {"127.0.0.2", "https"},
      {"LOCALHOST", "https"}, {"example.com", "https"},    {"localhost.example.com", "https"},
      {"", "https"},
  };
  for (const auto& tc : cases) EXPECT_EQ(defaultScheme(tc.typed), tc.want) << tc.typed;
}

// Input that is blank after trimming is refused without a cause. A parse failure quotes the
// trimmed input and keeps the parser's error as its cause.
TEST(ClientDiscoverServer, RefusedInput) {
  auto empty = DiscoverServer(" \n\t ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Code(), Code::VALIDATION_ERROR);
  EXPECT_EQ(empty.error().Message(), "server URL is required");
  EXPECT_FALSE(empty.error().Cause());

  auto noHost = DiscoverServer("  /tasks\n");
  ASSERT_FALSE(noHost);
  EXPECT_EQ(noHost.error().Code(), Code::VALIDATION_ERROR);
  EXPECT_EQ(noHost.error().Message(), "can't parse server URL \"/tasks\": missing host");
  ASSERT_TRUE(noHost.error().Cause());
  EXPECT_EQ(noHost.error().Cause().Message(), "missing host");
}

// The typed address is a loopback address with a port, so only http and then https are tried. The
// first answers 200 with an empty body, which is taken as an info with an empty version, so
// exactly one request arrives.
TEST(ClientDiscoverServer, FirstAnsweringCandidateWins) {
  LoopbackServer srv(Answer(200));
  ASSERT_TRUE(srv.ok());
  const std::string typed = "127.0.0.1:" + std::to_string(srv.port());
  auto found = DiscoverServer("  " + typed + "/api/v2/ \n");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->BaseURL, "http://" + typed);
  EXPECT_EQ(found->Info.Version, "");
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v2/info");
  EXPECT_FALSE(seen[0].Has("Authorization"));
}

// A 200 answer with an HTML body fails to decode, and the HTTPS probe to this plain server gets no
// HTTP answer.
TEST(ClientDiscoverServer, EveryProbeFailing) {
  LoopbackServer srv(Answer(200, "<html>not an API</html>", {}, "text/html"));
  ASSERT_TRUE(srv.ok());
  const std::string typed = "localhost:" + std::to_string(srv.port());
  auto found = DiscoverServer(typed + "\n");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Code(), Code::VALIDATION_ERROR);
  EXPECT_FALSE(found.error().Cause());
  const std::string prefix = "couldn't find a Morvane instance reachable from \"" + typed +
                             "\" \u2014 tried:\n  - http://" + typed + "/api/v2/info\n  - https://" + typed +
                             "/api/v2/info\nlast error: GET /info: ";
  const std::string& msg = found.error().Message();
  EXPECT_TRUE(msg.starts_with(prefix)) << msg;
  EXPECT_EQ(msg.find('\n', prefix.size()), std::string::npos) << msg;
  // The plain-HTTP probe reached the server and failed to decode; the TLS probe never got an answer.
  EXPECT_GE(srv.requests().size(), 1u);
}

// With https typed first, the plain-HTTP probe comes last, so its 404 status text is what the
// message ends with.
TEST(ClientDiscoverServer, StatusFailureIsTheLastError) {
  LoopbackServer srv(Answer(404));
  ASSERT_TRUE(srv.ok());
  // An https address with a port: the http candidate comes last.
  const std::string typed = "https://127.0.0.1:" + std::to_string(srv.port());
  auto found = DiscoverServer(typed);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Message().ends_with("/api/v2/info\nlast error: GET /info: 404 Not Found"))
      << found.error().Message();
}

// A bare host that is no loopback name, served only on the fallback port over
// plain HTTP, is found by the fourth probe.
TEST(ClientDiscoverServer, FallbackPortOverPlainHTTPIsTheFourthProbe) {
  // A bare non-loopback host is probed at https, https:3456, http and then http:3456, so only the
  // fourth probe reaches this server. The test skips when that port cannot be bound.
  LoopbackServer srv(Answer(200, R"({"version":"v1.2.3","motd":"hi"})"), "127.0.0.2", 3456);
  if (!srv.ok()) GTEST_SKIP() << "127.0.0.2:3456 is not free";
  // no_proxy is set so that probes to these hosts bypass any proxy in the environment. It is
  // restored before any assertion, so a failure cannot leave it changed.
  const char* saved = std::getenv("no_proxy");
  const std::string savedNoProxy = saved ? saved : "";
  setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);
  auto found = DiscoverServer("127.0.0.2");
  if (saved) {
    setenv("no_proxy", savedNoProxy.c_str(), 1);
  } else {
    unsetenv("no_proxy");
  }
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->BaseURL, "http://127.0.0.2:3456");
  EXPECT_EQ(found->Info.Version, "v1.2.3");
  EXPECT_EQ(found->Info.MOTD, "hi");
}

}  // namespace
}  // namespace tolvy::client
