// The stand-in server's HTTP side: request log, fault injection, OAuth with PKCE.
#include <gmock/gmock.h>
#include <curl/curl.h>
#include <openssl/sha.h>

#include <chrono>

#include "fake_test_util.h"

namespace tolvy::testsupport {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Uses httplib directly instead of Call so the request can carry User-Agent and Accept.
TEST_F(FakeTest, RequestLogKeepsQueryHeadersAndBody) {
  fake_.AddProject({.title = "P"});
  httplib::Client cli(fake_.BaseURL());
    cli.set_url_encode(false);  // send paths exactly as written
  httplib::Headers headers = {{"Authorization", "Bearer alice-token"}, {"User-Agent", "tolvy/dev"},
                              {"Accept", "application/json"}};
  // With URL encoding off, the query stays percent encoded on the wire exactly as written.
  ASSERT_TRUE(cli.Get("/api/v2/projects/1/tasks?expand=buckets&filter=index+%3D+3&page=1&per_page=50", headers));
  ASSERT_TRUE(cli.Post("/api/v2/labels", headers, R"({"title":"x"})", "application/json"));

  const std::vector<RecordedRequest> log = fake_.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/v2/projects/1/tasks");
  // raw_query keeps the query as sent, while Query decodes it: '+' becomes a space and %3D '='.
  EXPECT_EQ(log[0].raw_query, "expand=buckets&filter=index+%3D+3&page=1&per_page=50");
  EXPECT_EQ(log[0].Query("filter"), "index = 3");
  EXPECT_EQ(log[0].QueryAll("expand"), std::vector<std::string>{"buckets"});
  EXPECT_FALSE(log[0].HasQuery("q"));
  EXPECT_EQ(log[0].authorization, "Bearer alice-token");
  EXPECT_EQ(log[0].user_agent, "tolvy/dev");
  EXPECT_EQ(log[0].accept, "application/json");
  // A GET without a body sends no Content-Type, and the log tells that apart from an empty one.
  EXPECT_FALSE(log[0].has_content_type);
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].content_type, "application/json");
  EXPECT_EQ(log[1].JSON()["title"], "x");
  EXPECT_EQ(log[1].status, 201);
  // An empty method matches any method, and "**" spans several path segments, so the GET under
  // projects/1/tasks matches while the labels POST does not.
  EXPECT_EQ(fake_.RequestsTo("POST", "/api/v2/labels").size(), 1u);
  EXPECT_EQ(fake_.RequestsTo("", "/api/v2/projects/**").size(), 1u);
  fake_.ClearRequests();
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(FakeTest, FaultAnswersWithStatusBodyAndRetryAfterForItsTimes) {
  // "*" stands for the task id, and times=2 makes the fault answer twice before requests pass
  // through again.
  fake_.InjectFault({.method = "GET", .path = "/api/v2/tasks/*", .status = 429,
                     .body = R"({"message":"slow down"})", .headers = {{"Retry-After", "120"}}, .times = 2});
  fake_.AddProject({.title = "P"});
  fake_.AddTask({.project_id = 1, .title = "t"});
  for (int i = 0; i < 2; ++i) {
    const Answer a = Call("GET", "/api/v2/tasks/1");
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.Header("Retry-After"), "120");
    EXPECT_EQ(a.JSON()["message"], "slow down");
  }
  // The third request, past the fault's times, reaches the normal handler.
  EXPECT_EQ(Call("GET", "/api/v2/tasks/1").status, 200);
  // Other methods and paths are untouched by it.
  EXPECT_EQ(Call("GET", "/api/v2/projects/1").status, 200);
}

TEST_F(FakeTest, FaultOnNthRequestOnly) {
  // nth=2 fires on the second matching request only; the first and third are answered normally.
  fake_.InjectFault({.path = "/api/v2/projects", .status = 400, .body = "", .nth = 2});
  EXPECT_EQ(Call("GET", "/api/v2/projects").status, 200);
  const Answer second = Call("GET", "/api/v2/projects");
  EXPECT_EQ(second.status, 400);
  // The empty body is sent as is, with no message filled in.
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(Call("GET", "/api/v2/projects").status, 200);
}

TEST_F(FakeTest, DelayedFaultAndPureDelay) {
  // Status 0 gives no replacement answer: the request waits 300 ms and is then answered normally.
  fake_.InjectFault({.path = "/api/v2/info", .status = 0, .delay = std::chrono::milliseconds(300), .times = 1});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("GET", "/api/v2/info", "", "").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A long delay does not hold up Stop.
  fake_.InjectFault({.path = "/api/v2/user", .status = 503, .delay = std::chrono::seconds(30)});
  // The call runs on its own thread because it blocks on the 30 s delay; Call's 10 s read timeout
  // also bounds it.
  std::thread caller([&] { Call("GET", "/api/v2/user"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server now holds the request
  const auto stop_start = std::chrono::steady_clock::now();
  fake_.Stop();
  caller.join();
  // Stop must not wait out the delayed handler, so it returns well before the 30 s delay ends.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, std::chrono::seconds(5));
}

TEST_F(FakeTest, ResetClosesTheConnectionWithoutAnAnswer) {
  // reset drops the connection without a response, which Call reports as status 0.
  fake_.InjectFault({.path = "/api/v2/projects", .times = 1, .reset = true});
  const Answer a = Call("GET", "/api/v2/projects");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(Call("GET", "/api/v2/projects").status, 200);
  const std::vector<RecordedRequest> log = fake_.Requests();
  ASSERT_EQ(log.size(), 2u);
  // The reset request is still logged, with status 0.
  EXPECT_EQ(log[0].status, 0);
}

TEST_F(FakeTest, UnknownPathsAndMethods) {
  EXPECT_EQ(Call("GET", "/api/v2/nothing/here").status, 404);
  // A known path with a method it does not serve is a 405, distinct from the 404 for an unknown
  // path.
  EXPECT_EQ(Call("PATCH", "/api/v2/projects", "{}").status, 405);
  // Paths outside the API are a 404 as well.
  EXPECT_EQ(Call("GET", "/favicon.ico").status, 404);
}

// ---- OAuth.

std::string Base64URLOf(const unsigned char* data, size_t len) {
  // Encodes with the URL-safe base64 alphabet and no '=' padding. Bits collect in value and each
  // full 6 emit a character, with &63 masking off higher bits. A 32-byte SHA-256 digest is 256
  // bits: 42 characters use 252 bits and the 4 left over make a 43rd, so 43 characters.
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0, value = 0;
  for (size_t i = 0; i < len; ++i) {
    value = (value << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      out += a[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Leftover bits (2 or 4) are shifted up and zero filled to make one last character.
  if (bits > 0) out += a[(value << (6 - bits)) & 63];
  return out;
}

// Builds the PKCE S256 challenge: SHA-256 of the verifier, base64url encoded without padding.
std::string Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URLOf(digest, sizeof digest);
}

// Returns the decoded value of the first pair named key in url's query, or "" when there is no
// query or no such key.
std::string QueryValue(const std::string& url, const std::string& key) {
  const size_t q = url.find('?');
  std::string rest = q == std::string::npos ? "" : url.substr(q + 1);
  size_t pos = 0;
  // The <= lets the last pair, after the final '&' or with no '&' at all, be read; a url without
  // '?' yields one empty pair and so "".
  while (pos <= rest.size()) {
    size_t amp = rest.find('&', pos);
    if (amp == std::string::npos) amp = rest.size();
    const std::string pair = rest.substr(pos, amp - pos);
    // Matching key plus '=' keeps "code" from matching "code_challenge"; decoding with true also
    // turns '+' into a space.
    if (pair.starts_with(key + "=")) return httplib::detail::decode_url(pair.substr(key.size() + 1), true);
    pos = amp + 1;
  }
  return "";
}

// libcurl header callback: appends each header line to the string given as HEADERDATA and returns
// the full byte count, since returning less makes curl abort the transfer.
size_t CollectHeader(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Adds the authorize and token steps of the OAuth code flow with PKCE to the fixture.
class OAuthTest : public FakeTest {
 protected:
  // Returns the authorize page's Location as sent. Read with curl, as the browser sees it: httplib's
  // own client decodes Location headers.
  std::string Authorize(const std::string& challenge, const std::string& method = "S256") {
    // redirect_uri is percent encoded here, while Exchange sends the same address unencoded, so
    // the two must be compared after decoding.
    const std::string url = fake_.BaseURL() + "/oauth/authorize?client_id=tolvy-cli&code_challenge=" + challenge +
                            "&code_challenge_method=" + method +
                            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fcallback&response_type=code&state=st4te";
    CURL* curl = curl_easy_init();
    std::string headers;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Bypass any proxy set in the environment so the request reaches the local server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    // The page body is discarded; the unary + turns the captureless lambda into the plain function
    // pointer curl expects.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(rc, CURLE_OK);
    // curl does not follow redirects unless asked to, so the 302 itself is seen.
    EXPECT_EQ(status, 302);
    const size_t at = headers.find("Location: ");
    if (at == std::string::npos) return "";
    // 10 is the length of "Location: ", and the value runs up to that line's CRLF.
    return headers.substr(at + 10, headers.find("\r\n", at) - at - 10);
  }

  // Posts the token request as a JSON body, without a bearer token.
  Answer Exchange(const std::string& code, const std::string& verifier,
                  const std::string& redirect = "http://127.0.0.1:5555/callback") {
    const json body = {{"grant_type", "authorization_code"}, {"code", code}, {"client_id", "tolvy-cli"},
                       {"redirect_uri", redirect}, {"code_verifier", verifier}};
    return Call("POST", "/api/v2/oauth/token", body.dump(), "");
  }

  // 86 characters lies inside the 43 to 128 range PKCE allows for a verifier.
  const std::string verifier_ = std::string(86, 'v');
};

TEST_F(OAuthTest, PKCEExchangeGivesAWorkingToken) {
  const std::string location = Authorize(Challenge(verifier_));
  // The code comes back on the registered redirect, with the client's state echoed.
  EXPECT_THAT(location, StartsWith("http://127.0.0.1:5555/callback?"));
  EXPECT_EQ(QueryValue(location, "state"), "st4te");
  const std::string code = QueryValue(location, "code");
  ASSERT_FALSE(code.empty());

  const Answer a = Exchange(code, verifier_);
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string token = a.JSON()["access_token"];
  EXPECT_EQ(a.JSON()["token_type"], "bearer");
  // With no approver configured, the token belongs to alice.
  EXPECT_EQ(Call("GET", "/api/v2/user", "", token).JSON()["username"], "alice");
  // A code works once.
  EXPECT_EQ(Exchange(code, verifier_).status, 400);
}

TEST_F(OAuthTest, ExchangeRefusals) {
  struct Case {
    std::string name, verifier, redirect;
  };
  // Each case gets a fresh code, since a code works once: the wrong verifier fails the challenge,
  // "abc" is too short, and the redirect differs from the one authorized.
  for (const Case& c : std::vector<Case>{{"wrong verifier", std::string(86, 'w'), "http://127.0.0.1:5555/callback"},
                                         {"short verifier", "abc", "http://127.0.0.1:5555/callback"},
                                         {"other redirect", std::string(86, 'v'), "http://127.0.0.1:6666/callback"}}) {
    SCOPED_TRACE(c.name);
    const std::string code = QueryValue(Authorize(Challenge(verifier_)), "code");
    const Answer a = Exchange(code, c.verifier, c.redirect);
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.JSON()["message"].is_string());
  }
  // A form body is not what the server takes.
  const std::string code = QueryValue(Authorize(Challenge(verifier_)), "code");
  // The same grant sent as a form body is refused with 400.
  EXPECT_EQ(Call("POST", "/api/v2/oauth/token", "grant_type=authorization_code&code=" + code, "",
                 "application/x-www-form-urlencoded")
                .status,
            400);
}

TEST_F(OAuthTest, DenialAndBadRequestsRedirectWithError) {
  // plain is refused: the error goes back on the redirect as invalid_request and no code is
  // issued.
  const std::string plain = Authorize(Challenge(verifier_), "plain");
  EXPECT_EQ(QueryValue(plain, "error"), "invalid_request");
  EXPECT_EQ(QueryValue(plain, "code"), "");

  // The description holds '<' and '&', which must survive percent encoding in the redirect.
  fake_.SetOAuthDenial("access_denied", "The user said <no> & left");
  const std::string denied = Authorize(Challenge(verifier_));
  EXPECT_EQ(QueryValue(denied, "error"), "access_denied");
  EXPECT_EQ(QueryValue(denied, "error_description"), "The user said <no> & left");
  // The state is echoed on errors as well as on success.
  EXPECT_EQ(QueryValue(denied, "state"), "st4te");
}

TEST_F(OAuthTest, ApprovesAsTheConfiguredUser) {
  fake_.AddUser({.username = "dave"});
  fake_.SetOAuthApprover("dave");
  const std::string code = QueryValue(Authorize(Challenge(verifier_)), "code");
  const std::string token = Exchange(code, verifier_).JSON()["access_token"];
  EXPECT_EQ(Call("GET", "/api/v2/user", "", token).JSON()["username"], "dave");
}

}  // namespace
}  // namespace tolvy::testsupport
