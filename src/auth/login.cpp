/*
 * Obtains the human's API token for the client. A token already in the options is returned as is.
 * Otherwise password login asks through a Prompter for whatever the options leave empty and calls
 * the client's login, and the browser sign-in of runOAuthFlow is the fallback. AcquireHumanToken
 * chooses the path; loginWithPassword prompts only for missing parts, so flags and answers can be
 * mixed.
 */
#include <memory>
#include <string_view>

#include "auth/auth.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tolvy::auth {
Expected<std::string> AcquireHumanToken(client::Client& c, LoginOptions opts, Prompter* prompter,
                                        const BrowserSignIn& browser) {
  if (!opts.Token.empty()) return opts.Token;
  // When the caller passes no prompter, own keeps a default one alive until return, and prompter
  // points into it.
  std::unique_ptr<Prompter> own;
  if (prompter == nullptr) {
    own = NewStdPrompter();
    prompter = own.get();
  }
  support::Writer& out = opts.Out ? *opts.Out : support::Stderr();
  // Either half of the credentials given means password login: the flags
  // say so, and the browser sign-in would wait minutes on a machine without one.
  if (opts.UsePassword || !opts.Username.empty() || !opts.Password.empty()) {
    return loginWithPassword(c, opts, *prompter);
  }
  return runOAuthFlow(c, out, browser);
}

Expected<std::string> loginWithPassword(client::Client& c, const LoginOptions& opts, Prompter& prompter) {
  std::string username = opts.Username;
  if (username.empty()) {
    auto answer = prompter.ReadLine("Morvane username: ");
    if (!answer) {
      return Fail(WrapCoded(ErrorCode::AUTH_ERROR, answer.error(), "read username: {}", answer.error()));
    }
    // The typed username is trimmed of surrounding space; the password below is kept exactly as
    // read.
    username = std::string(support::TrimSpace(*answer));
  }
  std::string password = opts.Password;
  if (password.empty()) {
    auto answer = prompter.ReadPassword("Morvane password: ");
    if (!answer) {
      return Fail(WrapCoded(ErrorCode::AUTH_ERROR, answer.error(), "read password: {}", answer.error()));
    }
    password = std::move(*answer);
  }
  // Checked after both prompts. An empty answer, an answer of only spaces, or end of input (which
  // ReadLine returns as an empty line) ends here, before anything reaches the server.
  if (username.empty() || password.empty()) {
    return Fail(NewCoded(ErrorCode::AUTH_ERROR, "username and password are required for password login"));
  }
  client::LoginRequest req;
  req.Username = std::move(username);
  req.Password = std::move(password);
  req.TOTPPasscode = opts.TOTP;
  req.LongToken = true;
  auto answer = c.Login(req);
  if (!answer) return Fail(answer.error());
  // A successful answer without token text is still refused, so callers never receive an empty
  // token.
  if (answer->Token.empty()) return Fail(NewCoded(ErrorCode::AUTH_ERROR, "login returned empty token"));
  return answer->Token;
}

}  // namespace tolvy::auth
