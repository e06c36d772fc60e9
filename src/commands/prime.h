// What `tolvy prime` renders: the values of the workspace that the agent
// prompt reads, and the rendering itself. The run handler is runPrime
// (commands/handlers.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace tolvy::commands
