/*
 * Registers `show` with exactly one argument. Running it loads the runtime, resolves the reference
 * to a task ID, fetches that task and prints it as JSON on d.Out, returning the first failure
 * unchanged.
 */
#include "commands/show.h"

#include "commands/command.h"
#include "commands/print.h"
#include "commands/runtime.h"

namespace tolvy::commands {

cli::Command newShowCmd(Deps& d) {
  return newCommand<showFlags>(
      {
          .Use = "show <id>",
          .Short = "Show a task by PROJ-NN, #NN, or numeric ID",
          .Args = cli::ExactArgs(1),
      },
      d, runShowCommand);
}

Error runShowCommand(const showFlags&, const cli::Args& args, Deps& d) {
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return rt.error();
  Expected<int64_t> id = rt->resolveTaskID(args.at(0));
  if (!id) return id.error();
  Expected<client::Task> task = rt->client.GetTask(*id);
  if (!task) return task.error();
  return printJSON(*d.Out, *task);
}

}  // namespace tolvy::commands
