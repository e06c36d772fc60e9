/*
 * Tests the OAuth authorization-code flow with PKCE: building the authorize URL, the announcement
 * text, each outcome of waiting for the callback, and full runs of runOAuthFlow against a fake
 * server driven by a stub browser. The fixture adds one user to FakeMorvane, starts it and points
 * a client at it, and run() passes the stub browser as the opener. Helpers read query values from
 * the URLs the browser was given and probe the loopback port, so tests can check that the callback
 * listener is closed once the flow returns. The fake's recorded requests to the token endpoint
 * show whether a code exchange happened at all.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/oauth.h"
#include "browser_stub.h"
#include "support/error.h"
#include "support/fake_morvane.h"
#include "support/query.h"

namespace tolvy::auth {
namespace {

using namespace std::chrono_literals;
using teststub::BrowserStub;
using teststub::Page;
using teststub::fetch;
using testsupport::FakeMorvane;

// The first value of `key` in the query of `url`.
std::string queryValue(const std::string& url, const std::string& key) {
  // If the URL has no '?', find returns npos and npos + 1 wraps to 0, so the whole string is
  // scanned as the query.
  auto q = url.substr(url.find('?') + 1);
  size_t pos = 0;
  // Pairs are walked left to right and the first match wins. For "a=1&b=2" the first pass reads
  // "a=1" and moves pos to 4. The second reads "b=2", finds no further '&' and breaks.
  while (pos <= q.size()) {
    auto amp = q.find('&', pos);
    auto pair = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return *support::QueryUnescape(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  // An absent key gives an empty string, not an error.
  return {};
}

bool portOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

int portOf(const std::string& redirectURL) {
  return std::stoi(redirectURL.substr(std::string("http://127.0.0.1:").size()));
}

TEST(AuthorizeURL, OneSlashAndSortedEscapedQuery) {
  PKCEPair pkce{.Verifier = "v", .Challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  const std::string query =
      "client_id=tolvy-cli&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A43123%2Fcallback&response_type=code&state=st_-8";
  // Zero, one or three trailing slashes on the base all give exactly one slash before
  // oauth/authorize. Query keys come out in sorted order.
  for (std::string base : {"https://morvane.example", "https://morvane.example/", "https://morvane.example///"}) {
    EXPECT_EQ(buildAuthorizeURL(base, "http://127.0.0.1:43123/callback", pkce, "st_-8"),
              "https://morvane.example/oauth/authorize?" + query)
        << base;
  }
  // A path on the base is kept. The state is form-escaped: "s a&b" becomes "s+a%26b", while a
  // redirect with nothing to escape stays "r".
  EXPECT_EQ(buildAuthorizeURL("http://h:8080/sub/", "r", pkce, "s a&b"),
            "http://h:8080/sub/oauth/authorize?client_id=tolvy-cli&code_challenge=" + pkce.Challenge +
                "&code_challenge_method=S256&redirect_uri=r&response_type=code&state=s+a%26b");
}

TEST(AnnounceBrowserStep, SixLines) {
  support::StringWriter w;
  announceBrowserStep(&w, "http://h/oauth/authorize?x=1");
  EXPECT_EQ(w.Str(),
            "\nOpening your browser to authorize tolvy:\n  http://h/oauth/authorize?x=1\n\n"
            "If the browser doesn't open, paste the URL above manually.\n\n");
  // A null writer is accepted, so callers need not check for one before announcing.
  announceBrowserStep(nullptr, "http://h/");  // no writer: nothing happens
}

TEST(WaitForCallback, OutcomesOfTheWait) {
  EXPECT_EQ(loopbackTimeout, std::chrono::minutes(5));
  // The default wait is five minutes. Durations are formatted in the same style the timeout
  // message uses, as in "30ms" below.
  EXPECT_EQ(support::FormatDuration(loopbackTimeout), "5m0s");
  {
    resultQueue q;
    // An empty queue and a 30ms limit give the timeout error, which names the limit and suggests
    // the other init options.
    auto [r, err] = waitForCallback(q, 30ms, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Code(), ErrorCode::AUTH_ERROR);
    EXPECT_EQ(err.Message(), "OAuth flow timed out after 30ms \u2014 re-run init with --use-password or --token");
  }
  {
    resultQueue q;
    std::stop_source stop;
    // A stop already requested ends the wait at once, with an uncoded "context canceled" error
    // rather than an AUTH_ERROR.
    stop.request_stop();
    auto [r, err] = waitForCallback(q, 10s, stop.get_token());
    ASSERT_TRUE(err);
    EXPECT_FALSE(err.IsCoded());
    EXPECT_EQ(err.Message(), "context canceled");
  }
  {
    resultQueue q;
    auto denied = Errorf("authorization failed: access_denied");
    // An error carried by the callback comes back coded AUTH_ERROR with its text unchanged. It
    // still matches the original through Is, and the result with its code is returned alongside
    // it.
    q.tryOffer({.code = "c", .state = "s", .err = denied});
    auto [r, err] = waitForCallback(q, 10s, {});
    EXPECT_EQ(err.Code(), ErrorCode::AUTH_ERROR);
    EXPECT_EQ(err.Message(), "authorization failed: access_denied");
    EXPECT_TRUE(err.Is(denied));
    EXPECT_EQ(r.code, "c");
  }
  {
    resultQueue q;
    // A callback with a state but no code is an error of its own.
    q.tryOffer({.state = "s"});
    auto [r, err] = waitForCallback(q, 10s, {});
    EXPECT_EQ(err.Code(), ErrorCode::AUTH_ERROR);
    EXPECT_EQ(err.Message(), "no `code` returned from OAuth callback");
  }
  {
    resultQueue q;
    q.tryOffer({.code = "c", .state = "s"});
    auto [r, err] = waitForCallback(q, 10s, {});
    EXPECT_FALSE(err);
    EXPECT_EQ(r.code, "c");
    EXPECT_EQ(r.state, "s");
  }
}

class OAuthFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.AddUser({.username = "alice", .password = "pw"});
    fake_.Start();
    // The client's base URL carries a trailing slash.
    client_ = client::New(fake_.BaseURL() + "/", "");
  }

  // Every run writes its announcement into out_, and waits 10s unless told otherwise.
  Expected<std::string> run(BrowserStub& browser, support::Duration wait = 10s) {
    return runOAuthFlow(client_, out_, {.Opener = &browser, .Wait = wait});
  }

  FakeMorvane fake_;
  client::Client client_;
  support::StringWriter out_;
};

TEST_F(OAuthFlowTest, BrowserApprovesAndTheCodeIsExchanged) {
  BrowserStub browser;
  std::vector<int> strays;
  // The hook runs with the authorize URL before the browser follows it, so these stray requests
  // reach the listener before the real callback does.
  browser.before = [&](const std::string& url) {
    // A browser's icon request and a form post reach the server first; the flow keeps waiting.
    auto redirect = queryValue(url, "redirect_uri");
    auto origin = redirect.substr(0, redirect.size() - std::string("/callback").size());
    strays.push_back(fetch(origin + "/favicon.ico").status);
    strays.push_back(fetch(redirect, "POST").status);
  };
  auto token = run(browser);
  ASSERT_TRUE(token) << token.error().Message();

  // The icon request gets 404 and the POST gets 405. Since the flow still obtained a token,
  // neither request ended the wait.
  EXPECT_EQ(strays, (std::vector<int>{404, 405}));
  ASSERT_EQ(browser.opened.size(), 1u);
  const std::string url = browser.opened[0];
  EXPECT_EQ(out_.Str(), "\nOpening your browser to authorize tolvy:\n  " + url +
                            "\n\nIf the browser doesn't open, paste the URL above manually.\n\n");
  EXPECT_TRUE(url.starts_with(fake_.BaseURL() + "/oauth/authorize?client_id=tolvy-cli&code_challenge="));
  const std::string redirect = queryValue(url, "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:")) << redirect;
  EXPECT_TRUE(browser.redirectedTo.starts_with(redirect + "?")) << browser.redirectedTo;
  EXPECT_EQ(browser.callback.status, 200);
  EXPECT_EQ(browser.callback.body, callbackSuccessPage());

  // The token is the access token the server issued.
  auto tokens = fake_.Tokens();
  ASSERT_FALSE(tokens.empty());
  // The returned token is the last one the fake issued, and that token carries the title "oauth".
  EXPECT_EQ(*token, tokens.back().token);
  EXPECT_EQ(tokens.back().title, "oauth");

  // Exactly one exchange is made. Its body has to match the redirect and the code the browser was
  // sent back with.
  auto exchanges = fake_.RequestsTo("POST", "/api/v2/oauth/token");
  ASSERT_EQ(exchanges.size(), 1u);
  auto body = exchanges[0].JSON();
  EXPECT_EQ(body["grant_type"], "authorization_code");
  EXPECT_EQ(body["client_id"], "tolvy-cli");
  EXPECT_EQ(body["redirect_uri"], redirect);
  EXPECT_EQ(body["code"], queryValue(browser.redirectedTo, "code"));
  std::string verifier = body["code_verifier"];
  // The verifier is 86 characters, and its S256 value must equal the challenge placed in the
  // authorize URL. It never appears in the user-facing output.
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(pkceChallenge(verifier), queryValue(url, "code_challenge"));
  EXPECT_FALSE(body.contains("refresh_token"));
  EXPECT_EQ(out_.Str().find(verifier), std::string::npos);

  // The listener is closed before runOAuthFlow returns.
  EXPECT_FALSE(portOpen(portOf(redirect)));
}

TEST_F(OAuthFlowTest, ForgedStateShowsSuccessButIsRefused) {
  BrowserStub browser;
  browser.load = false;
  Page forged;
  browser.before = [&](const std::string& url) {
    // A callback with a wrong state is sent directly, and the stub browser does not load the page
    // itself.
    forged = fetch(queryValue(url, "redirect_uri") + "?code=stolen&state=" + "not-the-state");
  };
  auto token = run(browser);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
  // The forged request still sees the success page, but the flow rejects the state mismatch and
  // never asks for a token.
  EXPECT_EQ(token.error().Message(), "state mismatch on OAuth callback (possible CSRF)");
  EXPECT_EQ(forged.status, 200);
  EXPECT_EQ(forged.body, callbackSuccessPage());
  EXPECT_TRUE(fake_.RequestsTo("POST", "/api/v2/oauth/token").empty());
}

TEST_F(OAuthFlowTest, DenialShowsTheFailurePageAndFails) {
  struct Case {
    std::string error, description, message;
  };
  // Without a description the error code forms the message. A description with markup characters
  // passes into the message unchanged.
  const Case cases[] = {
      {"access_denied", "", "authorization failed: access_denied"},
      {"access_denied", "You said <no> & \"meant\" it", "authorization failed: You said <no> & \"meant\" it"},
  };
  for (const auto& c : cases) {
    fake_.SetOAuthDenial(c.error, c.description);
    BrowserStub browser;
    auto token = run(browser);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
    EXPECT_EQ(token.error().Message(), c.message);
    // A denial answers the browser with 400 and the failure page built from the same message the
    // flow returns.
    EXPECT_EQ(browser.callback.status, 400);
    EXPECT_EQ(browser.callback.body, callbackFailurePage(c.message));
  }
  EXPECT_TRUE(fake_.RequestsTo("POST", "/api/v2/oauth/token").empty());
}

TEST_F(OAuthFlowTest, ExchangeFailuresComeBackUnchangedOrAsEmptyToken) {
  // times = 1 limits each fault to a single exchange, so the second run meets the second fault.
  fake_.InjectFault({.method = "POST", .path = "/api/v2/oauth/token", .status = 200,
                     .body = "{\"access_token\":\"\",\"token_type\":\"bearer\"}", .times = 1});
  BrowserStub browser;
  auto empty = run(browser);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Code(), ErrorCode::AUTH_ERROR);
  // A 200 reply whose access_token is empty is still treated as a failure.
  EXPECT_EQ(empty.error().Message(), "OAuth token exchange returned empty access_token");

  fake_.InjectFault({.method = "POST", .path = "/api/v2/oauth/token", .status = 401,
                     .body = "{\"message\":\"nope\"}", .times = 1});
  BrowserStub again;
  auto refused = run(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), ErrorCode::AUTH_ERROR);
  // For a 401 reply, the server's message text is carried inside the error.
  EXPECT_NE(refused.error().Message().find("nope"), std::string::npos) << refused.error().Message();
}

TEST_F(OAuthFlowTest, NobodyAnswersTimeOutAndThePortCloses) {
  // No opener on the search path: the flow still waits, the instructions carry the URL.
  char tmpl[] = "/tmp/tolvy-empty-XXXXXX";
  // An empty temporary directory is used as the opener's search path, so no browser can be
  // launched. The flow still announces the URL and waits out the full 200ms.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  desktopURLOpener none{std::string(tmpl)};
  auto start = std::chrono::steady_clock::now();
  auto token = runOAuthFlow(client_, out_, {.Opener = &none, .Wait = 200ms});
  auto took = std::chrono::steady_clock::now() - start;
  ::rmdir(tmpl);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
  EXPECT_EQ(token.error().Message(), "OAuth flow timed out after 200ms \u2014 re-run init with --use-password or --token");
  // The run must take at least the wait and well under 2s, which shows the flow gives up soon
  // after its limit.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
  // The URL is taken from the indented announcement line, and the +2 skips the two-space indent.
  auto line = out_.Str().substr(out_.Str().find("  http") + 2);
  auto url = line.substr(0, line.find('\n'));
  EXPECT_TRUE(url.starts_with(fake_.BaseURL() + "/oauth/authorize?"));
  EXPECT_FALSE(portOpen(portOf(queryValue(url, "redirect_uri"))));
}

TEST_F(OAuthFlowTest, StopEndsTheWaitWithTheCallersError) {
  BrowserStub browser;
  browser.load = false;
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  // The stop fires after 100ms, well before the 30s limit. The caller's cancellation error is
  // returned as it is.
  auto token = runOAuthFlow(client_, out_, {.Opener = &browser, .Wait = 30s, .Stop = stop.get_token()});
  canceller.join();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Message(), "context canceled");
}

TEST_F(OAuthFlowTest, RandomSourceFailuresStopBeforeAnythingStarts) {
  BrowserStub browser;
  int calls = 0;
  // Failing only the first draw shows that the PKCE pair is generated before the state.
  RandomSource failFirst = [&](unsigned char*, size_t) { return ++calls == 1 ? Errorf("no entropy") : Error{}; };
  auto pkce = runOAuthFlow(client_, out_, {.Opener = &browser, .Random = failFirst});
  ASSERT_FALSE(pkce);
  EXPECT_EQ(pkce.error().Code(), ErrorCode::UNKNOWN);
  EXPECT_EQ(pkce.error().Message(), "generate PKCE: no entropy");

  calls = 0;
  RandomSource failSecond = [&](unsigned char*, size_t) { return ++calls == 2 ? Errorf("no entropy") : Error{}; };
  auto state = runOAuthFlow(client_, out_, {.Opener = &browser, .Random = failSecond});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Code(), ErrorCode::UNKNOWN);
  EXPECT_EQ(state.error().Message(), "generate state: no entropy");
  // browser and out_ are shared by both runs, so these checks show that neither run opened a URL
  // or printed anything.
  EXPECT_TRUE(browser.opened.empty());
  EXPECT_EQ(out_.Str(), "");
}

}  // namespace
}  // namespace tolvy::auth
