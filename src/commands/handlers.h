// Run handlers of the commands whose records the command tree builds itself
// (show, claim, prime). Each receives the command (its flags and output
// writer) and the positional arguments left after flag parsing, and returns
// the call's error or nothing.
#pragma once

#include "cli/command.h"
#include "support/error.h"

namespace tolvy::commands {

// show <id>: prints one task as JSON (exactly one argument).
Error runShow(cli::Command& cmd, const cli::Args& args);
// claim <id>: moves the task to In Progress, assigns the bot, tags the branch.
Error runClaim(cli::Command& cmd, const cli::Args& args);
// prime: prints the agent prompt; arguments are ignored.
Error runPrime(cli::Command& cmd, const cli::Args& args);

}  // namespace tolvy::commands
