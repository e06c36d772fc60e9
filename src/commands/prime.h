// `prime`: prints the agent prompt for the workspace. It runs from agent
// hooks, so it must never get in the agent's way: silent outside a workspace,
// and the prompt still printed (titled "(unknown)") without a token or a
// server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/deps.h"
#include "commands/prime_template.h"
#include "config/config.h"
#include "support/error.h"
#include "support/io.h"
#include "support/template.h"

namespace tolvy::commands {

// The title shown when the project cannot be read (no token, server down).
inline constexpr std::string_view unknownProjectTitle = "(unknown)";
// The longest the project read may take, so a hook never holds up an agent.
inline constexpr std::chrono::seconds primeProjectReadLimit{10};

// The values the template reads, in the template's field names.
struct primeContext {
  std::string Server;             // the workspace file's text, as written
  int64_t ProjectID = 0;
  std::string ProjectTitle;       // as the server gives it (even empty), or "(unknown)";
                                  // control characters and invalid bytes shown as U+FFFD
  std::string ProjectIdentifier;  // empty when not configured
  int64_t ViewID = 0;
  config::Buckets Buckets;
  std::string BotUsername;
  std::string TaskIDExample;      // Config::FormatTaskID(1): "PROJ-1" or "#1"
};

// Fills the context from the loaded workspace file and the project title.
primeContext newPrimeContext(const config::Config& cfg, std::string projectTitle);

// The context as template data (a record with the same field names).
support::TemplateValue primeData(const primeContext& ctx);

// Parses `templateText` under the name "prime" and writes it for `ctx` to
// `w`, values unescaped. A parse failure is the plain error
// "parse prompt template: <engine's error>"; a failed write is returned
// unchanged, with what was written before it left in place.
Error renderPrompt(support::Writer& w, const primeContext& ctx, std::string_view templateText = promptTemplate);

// prime has no flags of its own; its arguments are ignored.
struct primeFlags {
  void bind(cli::FlagSet&) {}
};

cli::Command newPrimeCmd(Deps& d);
Error runPrimeCommand(const primeFlags& flags, const cli::Args& args, Deps& d);

}  // namespace tolvy::commands
