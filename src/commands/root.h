// The command tree of tolvy and the top of every call.
#pragma once

#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/deps.h"

namespace tolvy::commands {

// Runs one call with the real dependencies: builds the tree, runs the
// command chosen by `args` (the process arguments without the program name),
// writes a failure as the error envelope on standard error. Returns the exit
// status, 0 or 1. An exception that reaches it is reported as UNKNOWN with its
// text, like any failure.
int Execute(std::string_view version, const std::vector<std::string>& args);
// The same with the given dependencies; the envelope goes to d.Err.
int Execute(std::string_view version, const std::vector<std::string>& args, Deps& d);

// The root command with every subcommand added, in the order of the tree;
// help and version text go to d.Out. `d` must outlive the tree.
cli::Command Root(std::string_view version, Deps& d);

}  // namespace tolvy::commands
