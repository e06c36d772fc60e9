// `show <id>`: one task as JSON.
#pragma once

#include "cli/command.h"
#include "commands/deps.h"
#include "support/error.h"

namespace tolvy::commands {

// show has no flags of its own.
struct showFlags {
  void bind(cli::FlagSet&) {}
};

cli::Command newShowCmd(Deps& d);
Error runShowCommand(const showFlags& flags, const cli::Args& args, Deps& d);

}  // namespace tolvy::commands
