// show <id>: one task as JSON.
#include "commands/handlers.h"
#include "commands/print.h"
#include "commands/runtime.h"

namespace tolvy::commands {

Error runShow(cli::Command& cmd, const cli::Args& args) {
  Expected<runtime> rt = loadRuntime();
  if (!rt) return rt.error();
  Expected<int64_t> id = rt->resolveTaskID(args.at(0));
  if (!id) return id.error();
  Expected<client::Task> task = rt->client.GetTask(*id);
  if (!task) return task.error();
  return printJSON(cmd, *task);
}

}  // namespace tolvy::commands
