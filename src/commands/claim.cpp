// claim <id>: the bot takes the task in one step. The server is changed in a
// fixed order (bucket, assignee, branch label) and nothing is undone when a
// later step fails; running it again repeats the move and tolerates the
// server's CONFLICT answers for what is already there.
#include "commands/handlers.h"
#include "commands/labels.h"
#include "commands/print.h"
#include "commands/runtime.h"
#include "status/status.h"
#include "support/error.h"

namespace tolvy::commands {

namespace {

bool isConflict(const Error& err) { return AsCoded(err).Code() == ErrorCode::CONFLICT; }

}  // namespace

Error runClaim(cli::Command& cmd, const cli::Args& args) {
  Expected<runtime> rt = loadRuntime();
  if (!rt) return rt.error();
  const config::Config& cfg = rt->cfg;
  client::Client& c = rt->client;

  Expected<int64_t> id = rt->resolveTaskID(args.at(0));
  if (!id) return id.error();

  // Not checked: a workspace without an in-progress bucket sends 0 and the
  // server decides.
  const int64_t bucket = status::BucketID(status::kInProgress, cfg.Buckets).value_or(0);
  if (Error err = c.MoveTaskToBucket(cfg.ProjectID, cfg.ViewID, bucket, *id)) return err;

  if (Error err = c.AddAssignee(*id, cfg.Bot.UserID); err && !isConflict(err)) return err;

  if (std::string branch = currentGitBranch(); !branch.empty()) {
    Expected<client::Label> label = getOrCreateLabelByTitle(c, branchLabel(branch));
    if (!label) return label.error();
    if (Error err = c.AddLabelToTask(*id, label->ID); err && !isConflict(err)) return err;
  }

  Expected<client::Task> task = c.GetTask(*id);
  if (!task) return task.error();
  return printJSON(cmd, *task);
}

}  // namespace tolvy::commands
