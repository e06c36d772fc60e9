// The one shape every command has. Each command file holds
//   - its flag record (`listFlags`, `showFlags`, ...), whose bind() defines
//     the command's flags on a flag set, each filling one member;
//   - its builder (`newListCmd`), which makes the command's record with
//     newCommand below;
//   - its run function (`runListCommand`), which takes the parsed flags, the
//     positional arguments and the dependencies.
#pragma once

#include <memory>
#include <utility>

#include "cli/command.h"
#include "commands/deps.h"
#include "support/error.h"

namespace tolvy::commands {

template <class Flags>
using RunCommandFunc = Error (*)(const Flags& flags, const cli::Args& args, Deps& d);

// The command for `record` (its run handler left empty) with a flag record of
// type Flags, starting as `initial`, bound to its flag set; each call runs
// `run` with that record as parsed. `d` must outlive the command.
template <class Flags>
cli::Command newCommand(cli::CommandRecord record, Deps& d, RunCommandFunc<Flags> run, Flags initial = {}) {
  auto flags = std::make_shared<Flags>(std::move(initial));
  record.Run = [flags, &d, run](cli::Command&, const cli::Args& args) { return run(*flags, args, d); };
  cli::Command cmd(std::move(record));
  flags->bind(cmd.Flags());
  return cmd;
}

}  // namespace tolvy::commands
