// `login`: rotation of the bot's API token. The human who owns the bot signs
// in again, a fresh token is minted for the bot named in .tolvy.yml and stored
// under the key the task commands read. The previous token is left alone.
#pragma once

#include <string>

#include "auth/auth.h"
#include "auth/oauth.h"
#include "auth/prompt.h"
#include "cli/command.h"
#include "config/config.h"
#include "credentials/store.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::commands {

// The flags of one `login` call.
struct loginFlags {
  std::string token;
  bool usePassword = false;
  std::string username;
  std::string password;
  std::string totp;

  // The record as the framework parsed the flags of `cmd` (a login command).
  static loginFlags From(const cli::Command& cmd);
  // The flags as sign-in options, unchanged; `out` receives the browser
  // sign-in's instructions.
  auth::LoginOptions Options(support::Writer* out) const;
};

cli::Command newLoginCmd();

// What a rotation takes from its surroundings; tests put their own here.
struct loginEnv {
  auth::Prompter* prompter = nullptr;   // a new StdPrompter when null
  credentials::Store* store = nullptr;  // credentials::Default() when null
  support::Writer* out = nullptr;       // standard error when null: instructions and the closing line
  auth::BrowserSignIn browser;          // the browser sign-in's surroundings
};

// The rotation for a loaded workspace file, in this order: a client for its
// server (trailing "/" dropped, the fixed 30-second time-out), the human's
// token, GET /routes with it, the bot's permissions, POST /tokens for the bot
// (expiring at client::FarFuture), the new token stored under the server text
// exactly as written and the bot's user name, and finally
// "Rotated token for <bot> on <server>\n" on `out`.
//   sign-in fails:        its error unchanged
//   routes fail:          UNKNOWN "fetch /routes: <failure>"
//   nothing offered:      UNKNOWN "no API token permissions available"
//   minting fails:        its error unchanged
//   no token text:        UNKNOWN "POST /tokens did not return token plaintext"
//   storing fails:        the store's error unchanged
Error rotateBotToken(const config::Config& cfg, const loginFlags& flags, const loginEnv& env = {});

}  // namespace tolvy::commands
