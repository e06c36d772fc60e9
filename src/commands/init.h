// `init`: onboards tolvy into the current repository and prints a summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bootstrap/options.h"
#include "cli/command.h"
#include "commands/deps.h"
#include "support/io.h"

namespace tolvy::commands {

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
  bool installClaudeGiven = false;    // --install-claude given at all, any value
  bool installOpenCodeGiven = false;  // --install-opencode given at all, any value

  // Defines init's flags on `f`, each filling its member here.
  void bind(cli::FlagSet& f);
};

cli::Command newInitCmd(Deps& d);
// Onboards the repository (bootstrap::Init with the dependencies of `d`) and
// prints the closing summary on d.Out.
Error runInitCommand(const initFlags& flags, const cli::Args& args, Deps& d);

// The closing summary of a successful init: the bot, the workspace file, the
// project, and the hook snippets to paste when no hook was chosen.
void printPostInitSummary(support::Writer& w, const bootstrap::Result& res);

// Every non-empty line of `text` (trailing line feeds dropped) with `prefix`
// in front; empty lines stay empty.
std::string indent(std::string_view text, std::string_view prefix);

// The identifier, or the note that task IDs render as #NN without one.
std::string identOrFallback(std::string_view ident);

}  // namespace tolvy::commands
