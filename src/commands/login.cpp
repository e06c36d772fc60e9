// login: sign the owner in again and mint the bot a fresh token. Nothing is
// undone on failure: a token minted before a failed store stays on the server.
#include "commands/login.h"

#include <fmt/format.h>

#include <utility>

#include "bootstrap/bot_token.h"
#include "client/client.h"
#include "commands/command.h"
#include "support/error.h"

namespace tolvy::commands {

namespace {

constexpr const char* kLoginLong =
    "Re-authenticates as you (the bot's owner) and mints a new API token\n"
    "for the bot configured in .tolvy.yml. The new token replaces the\n"
    "existing one in the credential store.\n"
    "\n"
    "The default flow is OAuth 2.0 Authorization Code + PKCE — open the\n"
    "URL tolvy prints, sign in, and paste the callback URL back. Use\n"
    "--token to paste in a personal API token, or --use-password / --username\n"
    "to force POST /login instead.\n"
    "\n"
    "Use this after revoking the bot's token in Morvane's UI, or any time\n"
    "you want to rotate.";

}  // namespace

void loginFlags::bind(cli::FlagSet& f) {
  f.String(&token, "token", "", "JWT or personal API token (skips OAuth/password)");
  f.Bool(&usePassword, "use-password", false, "use POST /login instead of the default OAuth flow");
  f.String(&username, "username", "", "your Morvane username (implies --use-password)");
  f.String(&password, "password", "", "your Morvane password (implies --use-password; prompted if empty)");
  f.String(&totp, "totp", "", "TOTP code if your account requires 2FA");
}

cli::Command newLoginCmd(Deps& d) {
  return newCommand<loginFlags>(
      {
          .Use = "login",
          .Short = "Mint a fresh API token for the bot user (rotation)",
          .Long = kLoginLong,
      },
      d, runLoginCommand);
}

Error runLoginCommand(const loginFlags& flags, const cli::Args&, Deps& d) {
  Expected<config::Config> cfg = d.LoadWorkspace();
  if (!cfg) {
    if (cfg.error().Is(config::ErrNotFound)) {
      return WrapCoded(ErrorCode::NOT_CONFIGURED, cfg.error(), "no .tolvy.yml found — run `tolvy init` first");
    }
    return cfg.error();
  }
  return rotateBotToken(*cfg, flags, d);
}

auth::LoginOptions loginFlags::Options(support::Writer* out) const {
  return auth::LoginOptions{
      .Token = token,
      .UsePassword = usePassword,
      .Username = username,
      .Password = password,
      .TOTP = totp,
      .Out = out,
  };
}

Error rotateBotToken(const config::Config& cfg, const loginFlags& flags, Deps& d) {
  support::Writer& out = *d.Err;

  // No token yet, and always the fixed time-out: the workspace's http_timeout
  // is for the bot's calls, not for signing in.
  client::Client c = d.NewClient(cfg.Server, "");
  c.HTTPClient.Timeout = client::defaultHTTPTimeout;

  Expected<std::string> human = auth::AcquireHumanToken(c, flags.Options(&out), d.Prompter.get(), d.Browser);
  if (!human) return human.error();
  c.Token = std::move(*human);

  // The key is the server text as written, not the client's trimmed base URL:
  // it is what the task commands look the token up by.
  Error minted = bootstrap::MintBotToken(
      c, {.Title = "tolvy (rotated)", .OwnerID = cfg.Bot.UserID, .Server = cfg.Server, .Username = cfg.Bot.Username},
      *d.Store,
      {.NoPermissions = "no API token permissions available",
       .NoPlaintext = "POST /tokens did not return token plaintext"});
  if (minted) return minted;

  (void)out.Write(fmt::format("Rotated token for {} on {}\n", cfg.Bot.Username, cfg.Server));
  return {};
}

}  // namespace tolvy::commands
