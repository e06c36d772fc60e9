#include "commands/init.h"

#include <fmt/format.h>

#include <vector>

#include "bootstrap/hooks.h"
#include "bootstrap/init.h"
#include "config/config.h"
#include "support/filepath.h"

namespace tolvy::commands {

namespace {

constexpr const char* kInitLong =
    "Onboards tolvy into the current repository:\n"
    "\n"
    "  1. Authenticate as you (--token, or username/password)\n"
    "  2. Pick a Morvane project and Kanban view\n"
    "  3. Bootstrap canonical buckets (Todo / In Progress / In Review / Done / Scrapped)\n"
    "  4. Create a 'bot-<repo>' user, share the project with it, mint its API token\n"
    "  5. Store the bot's token in your keychain (or ~/.config/tolvy/credentials.yml)\n"
    "  6. Write .tolvy.yml to the repository root\n"
    "\n"
    "The token stored locally belongs to the bot, not to you \u2014 you can rotate or\n"
    "revoke it at any time without affecting your own session.";

// The flags of one init call, in the order of the onboarding options they fill.
struct initFlags {
  std::string server;
  std::string token;
  std::string username;
  std::string password;
  std::string totp;
  bool usePassword = false;
  std::string botUsername;
  int64_t projectID = 0;
  int64_t viewID = 0;
  bool yesBuckets = false;
  bool skipBuckets = false;
  std::string configPath;
  bool installClaude = false;
  bool installOpenCode = false;
  bool noHooks = false;
};

initFlags readFlags(const cli::FlagSet& f) {
  return initFlags{
      .server = f.GetString("server"),
      .token = f.GetString("token"),
      .username = f.GetString("username"),
      .password = f.GetString("password"),
      .totp = f.GetString("totp"),
      .usePassword = f.GetBool("use-password"),
      .botUsername = f.GetString("bot-username"),
      .projectID = f.GetInt64("project"),
      .viewID = f.GetInt64("view"),
      .yesBuckets = f.GetBool("yes-buckets"),
      .skipBuckets = f.GetBool("skip-buckets"),
      .configPath = f.GetString("config"),
      .installClaude = f.GetBool("install-claude"),
      .installOpenCode = f.GetBool("install-opencode"),
      .noHooks = f.GetBool("no-hooks"),
  };
}

Error runInit(cli::Command& cmd, const cli::Args&) {
  const cli::FlagSet& f = cmd.Flags();
  initFlags flags = readFlags(f);

  std::string path = flags.configPath;
  if (path.empty()) {
    auto root = config::RepoRoot();
    if (!root) return root.error();
    path = support::filepath::Join(*root, config::kFileName);
  }

  bootstrap::Options opts;
  opts.ConfigPath = std::move(path);
  opts.Server = std::move(flags.server);
  opts.HumanToken = std::move(flags.token);
  opts.HumanUsePassword = flags.usePassword;
  opts.HumanUsername = std::move(flags.username);
  opts.HumanPassword = std::move(flags.password);
  opts.HumanTOTP = std::move(flags.totp);
  opts.BotUsername = std::move(flags.botUsername);
  opts.ProjectID = flags.projectID;
  opts.ViewID = flags.viewID;
  opts.AutoApproveBuckets = flags.yesBuckets;
  opts.SkipBucketBootstrap = flags.skipBuckets;
  opts.InstallClaudeCode = flags.installClaude;
  opts.InstallOpenCode = flags.installOpenCode;
  opts.ClaudeCodeFlagSet = f.Changed("install-claude");
  opts.OpenCodeFlagSet = f.Changed("install-opencode");
  opts.NoHooks = flags.noHooks;
  opts.Out = &support::Stderr();

  auto res = bootstrap::Init(&opts);
  if (!res) return res.error();
  printPostInitSummary(cmd.OutOrStdout(), *res);
  return {};
}

}  // namespace

cli::Command newInitCmd() {
  cli::Command cmd({
      .use = "init",
      .short_help = "Provision a Morvane bot user and write .tolvy.yml",
      .long_help = kInitLong,
      .run = runInit,
  });
  cli::FlagSet& f = cmd.Flags();
  f.String("server", "", "Morvane server URL");
  f.String("token", "", "JWT or personal API token (skips OAuth/password; useful for SSO/OIDC instances)");
  f.Bool("use-password", false, "use POST /login (username+password) instead of the default OAuth flow");
  f.String("username", "", "Morvane username (implies --use-password)");
  f.String("password", "", "Morvane password (implies --use-password; prompted if empty)");
  f.String("totp", "", "TOTP code if your account requires 2FA");
  f.String("bot-username", "", "override the bot-<repo> default");
  f.Int64("project", 0, "skip the interactive project picker");
  f.Int64("view", 0, "skip the interactive view picker");
  f.Bool("yes-buckets", false, "auto-approve canonical bucket bootstrap");
  f.Bool("skip-buckets", false, "do not prompt or create buckets (assumes they exist)");
  f.String("config", "", "where to write .tolvy.yml (defaults to the repo root)");
  f.Bool("install-claude", false, "wire `tolvy prime` into .claude/settings.json (skip prompt)");
  f.Bool("install-opencode", false, "wire `tolvy prime` into .opencode/plugin/tolvy-prime.ts (skip prompt)");
  f.Bool("no-hooks", false, "don't offer to install agent hooks; just print the snippets");
  return cmd;
}

void printPostInitSummary(support::Writer& w, const bootstrap::Result& res) {
  std::string text = fmt::format("\ntolvy is ready. Bot user: {}\n", res.BotUser.Username);
  text += fmt::format("Config:    {}\n", res.Config.Path());
  text += fmt::format("Project:   #{} {}\n", res.Config.ProjectID, identOrFallback(res.Config.ProjectIdentifier));
  if (!res.AgentChoices.ClaudeCode && !res.AgentChoices.OpenCode) {
    text += fmt::format(
        "\nTo wire tolvy into your coding agent later, paste one of these snippets:\n\nClaude Code ({}):\n{}\n\n"
        "OpenCode ({}):\n{}",
        ".claude/settings.json", indent(bootstrap::ClaudeCodeHookSnippet(), "  "), ".opencode/plugin/tolvy-prime.ts",
        indent(bootstrap::OpenCodePluginSource, "  "));
  }
  // The summary is the last thing init does; a failed write leaves nothing to report to.
  (void)w.Write(text);
}

std::string indent(std::string_view text, std::string_view prefix) {
  if (text.empty()) return {};
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) {
      out.append(prefix);
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::string identOrFallback(std::string_view ident) {
  if (ident.empty()) return "(no identifier \u2014 task IDs render as #NN)";
  return std::string(ident);
}

}  // namespace tolvy::commands
