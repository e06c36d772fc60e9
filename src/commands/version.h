// `version`: the version text and a newline on standard output.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/deps.h"
#include "support/error.h"

namespace tolvy::commands {

// version has no flags of its own; the record carries the text it prints.
struct versionFlags {
  std::string version;  // the program's version, set by the builder
  void bind(cli::FlagSet&) {}
};

cli::Command newVersionCmd(std::string_view version, Deps& d);
Error runVersionCommand(const versionFlags& flags, const cli::Args& args, Deps& d);

}  // namespace tolvy::commands
