#include "commands/version.h"

#include "commands/command.h"

namespace tolvy::commands {

cli::Command newVersionCmd(std::string_view version, Deps& d) {
  return newCommand<versionFlags>(
      {
          .Use = "version",
          .Short = "Print the tolvy version",
      },
      d, runVersionCommand, versionFlags{.version = std::string(version)});
}

Error runVersionCommand(const versionFlags& flags, const cli::Args&, Deps& d) {
  // A failed write changes nothing: the version is all there is to say.
  (void)d.Out->Write(flags.version + "\n");
  return {};
}

}  // namespace tolvy::commands
