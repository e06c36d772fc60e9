// Human sign-in: the token of the person who runs login or init, from the
// command line, a password login or the browser sign-in.
#pragma once

#include <string>

#include "auth/oauth.h"
#include "auth/prompt.h"
#include "client/client.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::auth {

// How the human signs in. Copied in; the caller's value is never changed.
struct LoginOptions {
  std::string Token;         // a ready-made token: when not empty, the result as is
  bool UsePassword = false;  // password login instead of the browser sign-in
  std::string Username;      // asked for when empty
  std::string Password;      // asked for when empty
  std::string TOTP;          // never asked for; sent only when not empty
  support::Writer* Out = nullptr;  // the browser sign-in's instructions; standard error when null
};

// The human's token: `opts.Token` when given; otherwise a password login when
// UsePassword is set or Username or Password is given (the missing one is
// asked for); otherwise the browser sign-in. A one-time code alone does not
// choose password login. A null prompter means a new StdPrompter. `browser` replaces
// the browser sign-in's surroundings (tests).
Expected<std::string> AcquireHumanToken(client::Client& c, LoginOptions opts, Prompter* prompter,
                                        const BrowserSignIn& browser = {});

// POST /login with the given or prompted user name and password.
Expected<std::string> loginWithPassword(client::Client& c, const LoginOptions& opts, Prompter& prompter);

}  // namespace tolvy::auth
