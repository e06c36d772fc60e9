// Browser sign-in: the OAuth 2.0 authorization code grant with PKCE (S256),
// the browser redirected to a short-lived server of ours on the loopback
// address.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "auth/callback_server.h"
#include "auth/pkce.h"
#include "auth/url_opener.h"
#include "client/client.h"
#include "support/duration.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::auth {

inline constexpr std::string_view kOAuthClientID = "tolvy-cli";
// The longest wait for the browser's redirect.
inline constexpr support::Duration loopbackTimeout = std::chrono::minutes(5);

// What the browser sign-in uses from its surroundings; tests replace them.
struct BrowserSignIn {
  URLOpener* Opener = nullptr;                 // the desktop's opener when null
  support::Duration Wait = loopbackTimeout;   // how long the callback is waited for
  std::stop_token Stop;                        // ends the wait early ("context canceled")
  RandomSource Random;                         // the secure random source when empty
};

// The authorization URL: base address without trailing "/", then
// "/oauth/authorize?" and the query with keys in sorted order.
std::string buildAuthorizeURL(std::string_view baseURL, std::string_view redirectURL, const PKCEPair& pkce,
                              std::string_view state);

// The instructions around the URL; nothing when `w` is null. Write failures
// are ignored.
void announceBrowserStep(support::Writer* w, std::string_view authorizeURL);

// Waits for the one callback result, the end of `wait`, or `stop`. The error
// is set for a time-out, a stop, a callback carrying an error, and a callback
// without a code.
std::pair<callbackResult, Error> waitForCallback(resultQueue& queue, support::Duration wait, std::stop_token stop);

// The whole browser sign-in; returns the access token. `w` receives the
// instructions.
Expected<std::string> runOAuthFlow(client::Client& c, support::Writer& w, const BrowserSignIn& env = {});

}  // namespace tolvy::auth
