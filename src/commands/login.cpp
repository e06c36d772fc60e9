// login: sign the owner in again and mint the bot a fresh token. Nothing is
// undone on failure: a token minted before a failed store stays on the server.
#include "commands/login.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "bootstrap/bot_token.h"
#include "client/client.h"
#include "credentials/chain.h"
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

Error runLoginCommand(cli::Command& cmd, const cli::Args&) {
  Expected<std::string> path = config::Find();
  if (!path) {
    if (path.error().Is(config::ErrNotFound)) {
      return WrapCoded(ErrorCode::NOT_CONFIGURED, path.error(), "no .tolvy.yml found — run `tolvy init` first");
    }
    return path.error();
  }
  Expected<config::Config> cfg = config::Load(*path);
  if (!cfg) return cfg.error();
  return rotateBotToken(*cfg, loginFlags::From(cmd));
}

}  // namespace

loginFlags loginFlags::From(const cli::Command& cmd) {
  const cli::FlagSet& f = cmd.Flags();
  return loginFlags{
      .token = f.GetString("token"),
      .usePassword = f.GetBool("use-password"),
      .username = f.GetString("username"),
      .password = f.GetString("password"),
      .totp = f.GetString("totp"),
  };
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

cli::Command newLoginCmd() {
  cli::Command cmd({
      .use = "login",
      .short_help = "Mint a fresh API token for the bot user (rotation)",
      .long_help = kLoginLong,
      .run = runLoginCommand,
  });
  cli::FlagSet& f = cmd.Flags();
  f.String("token", "", "JWT or personal API token (skips OAuth/password)");
  f.Bool("use-password", false, "use POST /login instead of the default OAuth flow");
  f.String("username", "", "your Morvane username (implies --use-password)");
  f.String("password", "", "your Morvane password (implies --use-password; prompted if empty)");
  f.String("totp", "", "TOTP code if your account requires 2FA");
  return cmd;
}

Error rotateBotToken(const config::Config& cfg, const loginFlags& flags, const loginEnv& env) {
  support::Writer& out = env.out ? *env.out : support::Stderr();

  // No token yet, and always the fixed time-out: the workspace's http_timeout
  // is for the bot's calls, not for signing in.
  client::Client c = client::New(cfg.Server, "");
  c.HTTPClient.Timeout = client::defaultHTTPTimeout;

  std::unique_ptr<auth::Prompter> ownPrompter;
  auth::Prompter* prompter = env.prompter;
  if (prompter == nullptr) {
    ownPrompter = auth::NewStdPrompter();
    prompter = ownPrompter.get();
  }

  Expected<std::string> human = auth::AcquireHumanToken(c, flags.Options(&out), prompter, env.browser);
  if (!human) return human.error();
  c.Token = std::move(*human);

  // The key is the server text as written, not the client's trimmed base URL:
  // it is what the task commands look the token up by.
  credentials::Chain defaultChain;
  credentials::Store* store = env.store;
  if (store == nullptr) {
    defaultChain = credentials::Default();
    store = &defaultChain;
  }
  Error minted = bootstrap::mintBotToken(
      c, {.Title = "tolvy (rotated)", .OwnerID = cfg.Bot.UserID, .Server = cfg.Server, .Username = cfg.Bot.Username},
      *store,
      {.NoPermissions = "no API token permissions available",
       .NoPlaintext = "POST /tokens did not return token plaintext"});
  if (minted) return minted;

  (void)out.Write(fmt::format("Rotated token for {} on {}\n", cfg.Bot.Username, cfg.Server));
  return {};
}

}  // namespace tolvy::commands
