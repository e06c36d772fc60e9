// `version`: the version text and a newline on standard output.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "commands/deps.h"
#include "support/error.h"

namespace tolvy::commands {

// version has no flags of its own.
struct versionFlags {
  void bind(cli::FlagSet&) {}
};

// `version` is the program's version text, which the command prints.
cli::Command newVersionCmd(std::string_view version, Deps& d);
Error runVersionCommand(std::string_view version, const versionFlags& flags, const cli::Args& args, Deps& d);

}  // namespace tolvy::commands
