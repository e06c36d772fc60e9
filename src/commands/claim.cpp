/*
 * Claims a task for the bot in four server calls after loading the runtime and resolving the one
 * argument to a task ID: a move into the in-progress bucket, the bot added as assignee, the
 * current branch's label attached when there is a branch, then a read of the task, which is
 * printed as JSON. Each step's failure ends the claim, except CONFLICT on the assignee and label
 * steps.
 */
#include "commands/claim.h"

#include "commands/command.h"
#include "commands/labels.h"
#include "commands/print.h"
#include "commands/runtime.h"
#include "status/status.h"

namespace tolvy::commands {

namespace {

// The code is read from AsCoded(err), so only errors carrying CONFLICT count as already done.
bool isConflict(const Error& err) { return AsCoded(err).Code() == ErrorCode::CONFLICT; }

}  // namespace

cli::Command newClaimCmd(Deps& d) {
  return newCommand<claimFlags>(
      {
          .Use = "claim <id>",
          .Short = "Claim a task: assign the bot, move to In Progress, tag with branch",
          .Args = cli::ExactArgs(1),
      },
      d, runClaimCommand);
}

Error runClaimCommand(const claimFlags&, const cli::Args& args, Deps& d) {
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return rt.error();
  const config::Config& cfg = rt->cfg;
  client::Client& c = rt->client;

  Expected<int64_t> id = rt->resolveTaskID(args.at(0));
  if (!id) return id.error();

  // Not checked: a workspace without an in-progress bucket sends 0 and the
  // server decides.
  const int64_t bucket = status::BucketID(status::kInProgress, cfg.Buckets).value_or(0);
  // The move comes first: its failure ends the claim before the assignee or labels change.
  if (Error err = c.MoveTaskToBucket(cfg.ProjectID, cfg.ViewID, bucket, *id)) return err;

  if (Error err = c.AddAssignee(*id, cfg.Bot.UserID); err && !isConflict(err)) return err;

  // No branch means no label step at all, not a failure.
  if (std::string branch = currentGitBranch(d.RunCommand); !branch.empty()) {
    Expected<client::Label> label = getOrCreateLabelByTitle(c, branchLabel(branch));
    if (!label) return label.error();
    if (Error err = c.AddLabelToTask(*id, label->ID); err && !isConflict(err)) return err;
  }

  // The read-back shows every change just made; its failure is returned although those changes
  // stay.
  Expected<client::Task> task = c.GetTask(*id);
  if (!task) return task.error();
  return printJSON(*d.Out, *task);
}

}  // namespace tolvy::commands
