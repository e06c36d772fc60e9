/*
 * Runs the browser sign-in in a fixed order. It creates a fresh PKCE pair and state, starts a
 * loopback callback server, and prints the authorize URL and hands it to a URL opener. It then
 * waits, for a bounded time, for the redirect, and exchanges the code for an access token. The
 * callback server's queue carries the browser's redirect to waitForCallback. The state and
 * verifier created at the start are checked or sent at the end. The listener is bound before the
 * URL is built because its redirect address appears in both the URL and the exchange.
 */
#include "auth/oauth.h"

#include "support/error.h"
#include "support/query.h"

namespace tolvy::auth {

std::string buildAuthorizeURL(std::string_view baseURL, std::string_view redirectURL, const PKCEPair& pkce,
                              std::string_view state) {
  support::Query q;
  q["response_type"] = {"code"};
  q["client_id"] = {std::string(kOAuthClientID)};
  q["redirect_uri"] = {std::string(redirectURL)};
  q["code_challenge"] = {pkce.Challenge};
  q["code_challenge_method"] = {"S256"};
  q["state"] = {std::string(state)};
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return fmt::format("{}/oauth/authorize?{}", baseURL, support::EncodeQuery(q));
}

void announceBrowserStep(support::Writer* w, std::string_view authorizeURL) {
  if (w == nullptr) return;
  (void)w->Write(fmt::format(
      "\nOpening your browser to authorize tolvy:\n  {}\n\nIf the browser doesn't open, paste the URL above manually.\n\n",
      authorizeURL));
}

std::pair<callbackResult, Error> waitForCallback(resultQueue& queue, support::Duration wait, std::stop_token stop) {
  // The deadline is computed once from steady_clock, so changes to the wall clock neither lengthen
  // nor shorten the wait.
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto entry = queue.waitUntil(deadline, stop);
  if (!entry) {
    // An empty entry means the deadline passed or the stop token fired; the stop is tested first,
    // so a cancellation is not reported as a time-out.
    if (stop.stop_requested()) return {callbackResult{}, Error::Plain("context canceled")};
    return {callbackResult{},
            NewCoded(ErrorCode::AUTH_ERROR,
                     "OAuth flow timed out after {} \u2014 re-run init with --use-password or --token",
                     support::FormatDuration(wait))};
  }
  if (entry->err) {
    Error cause = entry->err;
    // The callback's own error is wrapped as AUTH_ERROR, and the entry is returned along with it.
    return {std::move(*entry), WrapCoded(ErrorCode::AUTH_ERROR, cause, "{}", cause)};
  }
  if (entry->code.empty()) {
    return {std::move(*entry), NewCoded(ErrorCode::AUTH_ERROR, "no `code` returned from OAuth callback")};
  }
  return {std::move(*entry), Error{}};
}

Expected<std::string> runOAuthFlow(client::Client& c, support::Writer& w, const BrowserSignIn& env) {
  const RandomSource& random = env.Random ? env.Random : RandomSource(secureRandom);
  auto pkce = generatePKCE(random);
  if (!pkce) return Fail(WrapCoded(ErrorCode::UNKNOWN, pkce.error(), "generate PKCE: {}", pkce.error()));
  auto state = generateState(random);
  if (!state) return Fail(WrapCoded(ErrorCode::UNKNOWN, state.error(), "generate state: {}", state.error()));

  auto listener = bindLoopbackListener();
  if (!listener) return Fail(listener.error());
  std::string redirectURL = listener->redirectURL;

  // From here the server's destructor closes the port on every way out.
  auto [server, queue] = newCallbackServer(std::move(*listener));
  server->start();

  std::string authorizeURL = buildAuthorizeURL(c.BaseURL, redirectURL, *pkce, *state);
  announceBrowserStep(&w, authorizeURL);
  (env.Opener ? *env.Opener : defaultURLOpener()).Open(authorizeURL);

  auto [result, err] = waitForCallback(*queue, env.Wait, env.Stop);
  if (err) return Fail(err);
  // The state carried back by the redirect must equal the one generated for this flow; a callback
  // from any other authorize request is refused here.
  if (result.state != *state) {
    return Fail(NewCoded(ErrorCode::AUTH_ERROR, "state mismatch on OAuth callback (possible CSRF)"));
  }

  client::OAuthTokenRequest req;
  req.GrantType = "authorization_code";
  req.Code = result.code;
  req.ClientID = std::string(kOAuthClientID);
  // The redirect URI and verifier are the same ones used to build the authorize URL, so the server
  // can check the verifier against the S256 challenge sent there.
  req.RedirectURI = redirectURL;
  req.CodeVerifier = pkce->Verifier;
  auto answer = c.ExchangeOAuthCode(req);
  if (!answer) return Fail(answer.error());
  if (answer->AccessToken.empty()) {
    return Fail(NewCoded(ErrorCode::AUTH_ERROR, "OAuth token exchange returned empty access_token"));
  }
  return answer->AccessToken;
}

}  // namespace tolvy::auth
