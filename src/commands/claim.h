// `claim <id>`: the bot takes the task in one step. The server is changed in
// a fixed order (bucket, assignee, branch label) and nothing is undone when a
// later step fails; running it again repeats the move and tolerates the
// server's CONFLICT answers for what is already there.
#pragma once

#include "cli/command.h"
#include "commands/deps.h"
#include "support/error.h"

namespace tolvy::commands {

// claim has no flags of its own.
struct claimFlags {
  void bind(cli::FlagSet&) {}
};

cli::Command newClaimCmd(Deps& d);
Error runClaimCommand(const claimFlags& flags, const cli::Args& args, Deps& d);

}  // namespace tolvy::commands
