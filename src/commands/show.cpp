// show <id>: one task as JSON.
#include "commands/handlers.h"
#include "commands/print.h"
#include "commands/runtime.h"

namespace tolvy::commands {

Error runShow(cli::Command& cmd, const cli::Args& args) {
  Result<runtime> rt = loadRuntime();
  if (!rt) return rt.error();
  Result<int64_t> id = rt->resolveTaskID(args.at(0));
  if (!id) return id.error();
  Result<client::Task> task = rt->client.GetTask(*id);
  if (!task) return task.error();
  return printJSON(cmd, *task);
}

}  // namespace tolvy::commands
