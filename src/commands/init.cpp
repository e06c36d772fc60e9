/*
 * Runs onboarding: binds init's flags, settles where the workspace file goes (the --config path,
 * else the repository root joined with the file name), copies every flag and dependency into
 * bootstrap options and hands them to bootstrap::Init. Onboarding talks on d.Err through the
 * options, so d.Out carries only the closing summary. The summary helpers indent the hook snippets
 * and stand in for a missing project identifier.
 */
#include "commands/init.h"

#include <fmt/format.h>

#include <vector>

#include "bootstrap/hooks.h"
#include "bootstrap/init.h"
#include "commands/command.h"
#include "config/config.h"
#include "support/filepath.h"

namespace tolvy::commands {

namespace {

// The long help of init, shown as it is with the command's help.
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

}  // namespace

void initFlags::bind(cli::FlagSet& f) {
  f.String(&server, "server", "", "Morvane server URL");
  f.String(&token, "token", "", "JWT or personal API token (skips OAuth/password; useful for SSO/OIDC instances)");
  f.Bool(&usePassword, "use-password", false, "use POST /login (username+password) instead of the default OAuth flow");
  f.String(&username, "username", "", "Morvane username (implies --use-password)");
  f.String(&password, "password", "", "Morvane password (implies --use-password; prompted if empty)");
  f.String(&totp, "totp", "", "TOTP code if your account requires 2FA");
  f.String(&botUsername, "bot-username", "", "override the bot-<repo> default");
  f.Int64(&projectID, "project", 0, "skip the interactive project picker");
  f.Int64(&viewID, "view", 0, "skip the interactive view picker");
  f.Bool(&yesBuckets, "yes-buckets", false, "auto-approve canonical bucket bootstrap");
  f.Bool(&skipBuckets, "skip-buckets", false, "do not prompt or create buckets (assumes they exist)");
  f.String(&configPath, "config", "", "where to write .tolvy.yml (defaults to the repo root)");
  // Given records whether the flag appeared at all, so an explicit false is told apart from an
  // absent flag.
  f.Bool(&installClaude, "install-claude", false, "wire `tolvy prime` into .claude/settings.json (skip prompt)")
      .Given(&installClaudeGiven);
  // Same split of value and presence as the flag above, for the other agent hook.
  f.Bool(&installOpenCode, "install-opencode", false,
         "wire `tolvy prime` into .opencode/plugin/tolvy-prime.ts (skip prompt)")
      .Given(&installOpenCodeGiven);
  f.Bool(&noHooks, "no-hooks", false, "don't offer to install agent hooks; just print the snippets");
}

cli::Command newInitCmd(Deps& d) {
  return newCommand<initFlags>(
      {
          .Use = "init",
          .Short = "Provision a Morvane bot user and write .tolvy.yml",
          .Long = kInitLong,
      },
      d, runInitCommand);
}

Error runInitCommand(const initFlags& flags, const cli::Args&, Deps& d) {
  std::string path = flags.configPath;
  // Only without --config is git asked for the root, through d.RunCommand; its failure returns
  // before any prompt or server call.
  if (path.empty()) {
    auto root = config::RepoRoot({}, {}, d.RunCommand);
    if (!root) return root.error();
    path = support::filepath::Join(*root, config::kFileName);
  }

  bootstrap::Options opts;
  opts.ConfigPath = std::move(path);
  opts.Server = flags.server;
  opts.HumanToken = flags.token;
  opts.HumanUsePassword = flags.usePassword;
  opts.HumanUsername = flags.username;
  opts.HumanPassword = flags.password;
  opts.HumanTOTP = flags.totp;
  opts.BotUsername = flags.botUsername;
  opts.ProjectID = flags.projectID;
  opts.ViewID = flags.viewID;
  opts.AutoApproveBuckets = flags.yesBuckets;
  opts.SkipBucketBootstrap = flags.skipBuckets;
  opts.InstallClaudeCode = flags.installClaude;
  opts.InstallOpenCode = flags.installOpenCode;
  // The presence bits travel beside the values, so onboarding can tell a chosen "no" from a
  // question still to ask.
  opts.ClaudeCodeFlagSet = flags.installClaudeGiven;
  opts.OpenCodeFlagSet = flags.installOpenCodeGiven;
  opts.NoHooks = flags.noHooks;
  // Progress, questions and instructions go to the error stream, leaving standard output for the
  // summary alone.
  opts.Out = d.Err;
  // The prompter and store are lent as raw pointers; Deps keeps owning them and outlives the Init
  // call.
  opts.Prompter = d.Prompter.get();
  opts.Store = d.Store.get();
  opts.Pick = d.PickProject;
  opts.RunCommand = d.RunCommand;
  opts.Browser = d.Browser;

  auto res = bootstrap::Init(&opts);
  if (!res) return res.error();
  // Printed only after a successful Init; a failed onboarding returns its error with no summary.
  printPostInitSummary(*d.Out, *res);
  return {};
}

void printPostInitSummary(support::Writer& w, const bootstrap::Result& res) {
  std::string text = fmt::format("\ntolvy is ready. Bot user: {}\n", res.BotUser.Username);
  text += fmt::format("Config:    {}\n", res.Config.Path());
  text += fmt::format("Project:   #{} {}\n", res.Config.ProjectID, identOrFallback(res.Config.ProjectIdentifier));
  // The snippets are shown only when neither hook was chosen, so a user who declined both still
  // has them to paste.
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

// Splits at each line feed after dropping trailing ones; with prefix "  ", "a\n\nb\n\n" becomes
// "a\n\nb", then "  a\n\n  b", with no final line feed.
std::string indent(std::string_view text, std::string_view prefix) {
  // A text of only line feeds also gives an empty result, through the loop: after stripping, its
  // single line is empty.
  if (text.empty()) return {};
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty lines get no prefix, so blank lines in the snippet stay blank.
    if (!line.empty()) {
      out.append(prefix);
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    // The line feed goes only between lines, never after the last one.
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

// The fallback keeps the Project line of the summary from ending blank.
std::string identOrFallback(std::string_view ident) {
  if (ident.empty()) return "(no identifier \u2014 task IDs render as #NN)";
  return std::string(ident);
}

}  // namespace tolvy::commands
