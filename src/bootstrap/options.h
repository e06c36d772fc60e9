// What every onboarding step shares: the inputs that `tolvy init` gathers, what
// onboarding gives back, the agent-hook decision, and the progress line each
// step prints.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "auth/oauth.h"
#include "auth/prompt.h"
#include "bootstrap/project.h"
#include "client/records.h"
#include "config/config.h"
#include "credentials/store.h"
#include "support/io.h"
#include "support/process.h"

namespace tolvy::bootstrap {

// Which agent hooks to install.
struct AgentHookChoice {
  bool ClaudeCode = false;  // the Claude Code settings entry
  bool OpenCode = false;    // the OpenCode plugin file

  friend bool operator==(const AgentHookChoice&, const AgentHookChoice&) = default;
};

// The inputs of onboarding. An empty text, a zero number or a false flag means
// the input was not given.
struct Options {
  std::string ConfigPath;  // required: where the workspace file is written
  // The address the human gave; onboarding replaces it with the discovered
  // base URL, so the caller's record holds the base URL afterwards.
  std::string Server;
  std::string HumanToken;
  bool HumanUsePassword = false;
  std::string HumanUsername;
  std::string HumanPassword;
  std::string HumanTOTP;
  std::string BotUsername;  // empty: the name suggested from the repository
  int64_t ProjectID = 0;    // 0: choose interactively
  int64_t ViewID = 0;       // 0: choose
  bool AutoApproveBuckets = false;
  bool SkipBucketBootstrap = false;
  bool InstallClaudeCode = false;
  bool InstallOpenCode = false;
  bool ClaudeCodeFlagSet = false;  // --install-claude given at all, any value
  bool OpenCodeFlagSet = false;    // --install-opencode given at all, any value
  bool NoHooks = false;
  support::Writer* Out = nullptr;      // progress lines and notices; null: discarded
  std::string RepoRoot;                // empty: found from the working directory
  auth::Prompter* Prompter = nullptr;  // not owned; null: a StdPrompter on standard input
  bool OverwriteExistingConfig = false;
  credentials::Store* Store = nullptr;  // not owned; null: credentials::Default, notices on standard error
  ProjectPickFunc Pick;                 // the project picker; empty: the terminal picker
  support::CommandRunner RunCommand;    // runs git for the repository root; empty: the real one
  auth::BrowserSignIn Browser;          // the browser sign-in's surroundings
};

// What onboarding gives back.
struct Result {
  config::Config Config;  // as written, remembering its path
  client::BotUser BotUser;
  AgentHookChoice AgentChoices;
};

// Writes "  → " + `message` + "\n" to `w` in one write; nothing when `w` is
// null. A failed write is ignored: progress is never worth failing a step for.
void progressLine(support::Writer* w, std::string_view message);

// The progress line with `format` filled from `args` ({fmt} syntax). The
// prefix is not part of the format, so a "{" or "%" inside an argument is
// written unchanged.
template <class... Args>
void progress(support::Writer* w, fmt::format_string<Args...> format, Args&&... args) {
  if (w == nullptr) return;
  progressLine(w, fmt::format(format, std::forward<Args>(args)...));
}

// Writes `text` to `w` as is; nothing when `w` is null; a failed write is ignored.
void writeText(support::Writer* w, std::string_view text);

}  // namespace tolvy::bootstrap
