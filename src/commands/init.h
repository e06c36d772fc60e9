// `init`: onboards tolvy into the current repository and prints a summary.
#pragma once

#include <string>
#include <string_view>

#include "bootstrap/options.h"
#include "cli/command.h"
#include "support/io.h"

namespace tolvy::commands {

cli::Command newInitCmd();

// The closing summary of a successful init: the bot, the workspace file, the
// project, and the hook snippets to paste when no hook was chosen.
void printPostInitSummary(support::Writer& w, const bootstrap::Result& res);

// Every non-empty line of `text` (trailing line feeds dropped) with `prefix`
// in front; empty lines stay empty.
std::string indent(std::string_view text, std::string_view prefix);

// The identifier, or the note that task IDs render as #NN without one.
std::string identOrFallback(std::string_view ident);

}  // namespace tolvy::commands
