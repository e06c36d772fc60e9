// The command tree of tolvy and the top of every call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tolvy::commands {

// Runs one call: builds the tree, runs the command chosen by `args` (the
// process arguments without the program name), writes a failure as the error
// envelope on standard error. Returns the exit status, 0 or 1.
int Execute(std::string_view version, const std::vector<std::string>& args);

// The root command with every subcommand added, in the order of the tree.
cli::Command Root(std::string_view version);

// `version`: prints the version text and a newline on standard output.
cli::Command newVersionCmd(std::string_view version);
cli::Command newShowCmd();
cli::Command newClaimCmd();
cli::Command newPrimeCmd();

}  // namespace tolvy::commands
