#include "commands/version.h"

#include <memory>
#include <string>

namespace tolvy::commands {

cli::Command newVersionCmd(std::string_view version, Deps& d) {
  auto flags = std::make_shared<versionFlags>();
  cli::Command cmd({
      .Use = "version",
      .Short = "Print the tolvy version",
      .Run = [v = std::string(version), flags, &d](
                 cli::Command&, const cli::Args& args) { return runVersionCommand(v, *flags, args, d); },
  });
  flags->bind(cmd.Flags());
  return cmd;
}

Error runVersionCommand(std::string_view version, const versionFlags&, const cli::Args&, Deps& d) {
  // A failed write changes nothing: the version is all there is to say.
  (void)d.Out->Write(std::string(version) + "\n");
  return {};
}

}  // namespace tolvy::commands
