#include "commands/root.h"

#include <exception>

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

namespace {

constexpr const char* kUnknownException = "unexpected failure of an unknown kind";

// An exception that got this far (a thread that cannot be started, memory
// running out) still ends as the envelope rather than through
// std::terminate. Building or writing the envelope may throw again when
// memory is short; then nothing more can be said.
int reportException(support::Writer* w, const char* what) noexcept {
  try {
    output::EmitError(NewCoded(ErrorCode::UNKNOWN, std::string(what)), w);
  } catch (...) {
  }
  return 1;
}

}  // namespace

int Execute(std::string_view version, const std::vector<std::string>& args) {
  try {
    Deps d = NewDeps();
    return Execute(version, args, d);
  } catch (const std::exception& e) {
    return reportException(&support::Stderr(), e.what());
  } catch (...) {
    return reportException(&support::Stderr(), kUnknownException);
  }
}

int Execute(std::string_view version, const std::vector<std::string>& args, Deps& d) {
  try {
    cli::Command root = Root(version, d);
    if (Error err = root.Execute(args)) {
      output::EmitError(err, d.Err);
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    return reportException(d.Err, e.what());
  } catch (...) {
    return reportException(d.Err, kUnknownException);
  }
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
