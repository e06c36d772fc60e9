#include "commands/root.h"

#include "commands/api.h"
#include "commands/claim.h"
#include "commands/create.h"
#include "commands/init.h"
#include "commands/list.h"
#include "commands/login.h"
#include "commands/prime.h"
#include "commands/show.h"
#include "commands/update.h"
#include "commands/version.h"
#include "output/output.h"

namespace tolvy::commands {

int Execute(std::string_view version, const std::vector<std::string>& args) {
  Deps d = NewDeps();
  return Execute(version, args, d);
}

int Execute(std::string_view version, const std::vector<std::string>& args, Deps& d) {
  cli::Command root = Root(version, d);
  if (Error err = root.Execute(args)) {
    output::EmitError(err, d.Err);
    return 1;
  }
  return 0;
}

cli::Command Root(std::string_view version, Deps& d) {
  cli::Command root({
      .Use = "tolvy",
      .Short = "tolvy — a wisps-shaped CLI for Morvane",
      .Version = std::string(version),
  });
  root.SetOut(d.Out);
  root.SetErr(d.Err);
  // One line per command, in this order; the help lists them sorted by name.
  root.Add(newVersionCmd(version, d));
  root.Add(newInitCmd(d));
  root.Add(newListCmd(d));
  root.Add(newShowCmd(d));
  root.Add(newCreateCmd(d));
  root.Add(newUpdateCmd(d));
  root.Add(newClaimCmd(d));
  root.Add(newPrimeCmd(d));
  root.Add(newAPICmd(d));
  root.Add(newLoginCmd(d));
  return root;
}

}  // namespace tolvy::commands
