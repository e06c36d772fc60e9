#include "commands/root.h"

#include "commands/api.h"
#include "commands/create.h"
#include "commands/handlers.h"
#include "commands/init.h"
#include "commands/list.h"
#include "commands/login.h"
#include "commands/update.h"
#include "output/output.h"
#include "support/io.h"

namespace tolvy::commands {

int Execute(std::string_view version, const std::vector<std::string>& args) {
  cli::Command root = Root(version);
  if (Error err = root.Execute(args)) {
    output::EmitError(err, &support::Stderr());
    return 1;
  }
  return 0;
}

cli::Command Root(std::string_view version) {
  cli::Command root({
      .use = "tolvy",
      .short_help = "tolvy — a wisps-shaped CLI for Morvane",
      .version = std::string(version),
  });
  // One line per command, in this order; the help lists them sorted by name.
  root.Add(newVersionCmd(version));
  root.Add(newInitCmd());
  root.Add(newListCmd());
  root.Add(newShowCmd());
  root.Add(newCreateCmd());
  root.Add(newUpdateCmd());
  root.Add(newClaimCmd());
  root.Add(newPrimeCmd());
  root.Add(newAPICmd());
  root.Add(newLoginCmd());
  return root;
}

cli::Command newVersionCmd(std::string_view version) {
  return cli::Command({
      .use = "version",
      .short_help = "Print the tolvy version",
      .run = [v = std::string(version)](cli::Command&, const cli::Args&) -> Error {
        // Straight to the process's standard output; a failed write changes nothing.
        (void)support::Stdout().Write(v + "\n");
        return {};
      },
  });
}

cli::Command newShowCmd() {
  return cli::Command({
      .use = "show <id>",
      .short_help = "Show a task by PROJ-NN, #NN, or numeric ID",
      .args = cli::ExactArgs(1),
      .run = runShow,
  });
}

cli::Command newClaimCmd() {
  return cli::Command({
      .use = "claim <id>",
      .short_help = "Claim a task: assign the bot, move to In Progress, tag with branch",
      .args = cli::ExactArgs(1),
      .run = runClaim,
  });
}

cli::Command newPrimeCmd() {
  return cli::Command({
      .use = "prime",
      .short_help = "Emit the agent system prompt for this project",
      .long_help = "Renders the embedded prompt template against this repo's .tolvy.yml and\n"
                   "prints it to stdout. Designed to be wired into Claude Code's SessionStart\n"
                   "and PreCompact hooks (or the OpenCode equivalent) so coding agents always\n"
                   "have an up-to-date Morvane cheat sheet in context.\n"
                   "\n"
                   "If no .tolvy.yml is found upward from the current directory, prime exits\n"
                   "silently with status 0 — that makes the hook safe to install globally.",
      .run = runPrime,
  });
}

}  // namespace tolvy::commands
