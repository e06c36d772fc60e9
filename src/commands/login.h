// `login`: rotation of the bot's API token. The human who owns the bot signs
// in again, a fresh token is minted for the bot named in .tolvy.yml and stored
// under the key the task commands read. The previous token is left alone.
#pragma once

#include <string>

#include "auth/auth.h"
#include "cli/command.h"
#include "commands/deps.h"
#include "config/config.h"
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

  // Defines login's flags on `f`, each filling its member here.
  void bind(cli::FlagSet& f);
  // The flags as sign-in options, unchanged; `out` receives the browser
  // sign-in's instructions.
  auth::LoginOptions Options(support::Writer* out) const;
};

cli::Command newLoginCmd(Deps& d);
// Loads the workspace file (NOT_CONFIGURED without one) and rotates its bot's token.
Error runLoginCommand(const loginFlags& flags, const cli::Args& args, Deps& d);

// The rotation for a loaded workspace file, in this order: a client for its
// server (trailing "/" dropped, the fixed 30-second time-out), the human's
// token (asked through d.Prompter, the browser sign-in through d.Browser),
// the bot's permissions, a token minted for the bot and stored in d.Store
// under the server text exactly as written and the bot's user name, and
// finally "Rotated token for <bot> on <server>\n" on d.Err, which also gets
// the sign-in's instructions. Failures of the sign-in, the minting and the
// store are returned as they come; nothing is undone.
Error rotateBotToken(const config::Config& cfg, const loginFlags& flags, Deps& d);

}  // namespace tolvy::commands
