#include "commands/list.h"

#include "commands/labels.h"
#include "commands/print.h"
#include "status/status.h"
#include "support/error.h"

namespace tolvy::commands {

namespace {

constexpr const char* kListLong =
    "List tasks in the project configured in .tolvy.yml.\n"
    "\n"
    "Filters can be combined; they're AND-ed together:\n"
    "  --ready          ready to start: in Todo, not done, and no incomplete\n"
    "                   \"blocked\" relation\n"
    "  --mine           only tasks assigned to the tolvy bot\n"
    "  --branch [name]  only tasks tagged 'tolvy:branch:<name>' (defaults to the\n"
    "                   current git branch when used without a value)\n"
    "  --filter <expr>  raw Morvane filter expression (see Morvane docs); applied\n"
    "                   server-side\n"
    "  --status <s>     filter by status (todo|in-progress|in-review|completed|scrapped),\n"
    "                   may be repeated";

Error runListCommand(cli::Command& cmd, const cli::Args&) {
  Result<runtime> rt = loadRuntime();
  if (!rt) return rt.error();
  Result<std::vector<client::Task>> tasks = runList(cmd, *rt, listFlags::From(cmd));
  if (!tasks) return tasks.error();
  return printJSON(cmd, *tasks);
}

}  // namespace

listFlags listFlags::From(const cli::Command& cmd) {
  const cli::FlagSet& f = cmd.Flags();
  return listFlags{
      .ready = f.GetBool("ready"),
      .mine = f.GetBool("mine"),
      .branch = f.GetString("branch"),
      .filter = f.GetString("filter"),
      .statuses = f.GetStringList("status"),
  };
}

cli::Command newListCmd() {
  cli::Command cmd({
      .use = "list",
      .aliases = {"ls"},
      .short_help = "List tasks in the configured project",
      .long_help = kListLong,
      .run = runListCommand,
  });
  cli::FlagSet& f = cmd.Flags();
  f.Bool("ready", false, "only ready-to-start tasks (Todo bucket, not done)");
  f.Bool("mine", false, "only tasks assigned to the tolvy bot");
  f.String("branch", "", "only tasks tagged 'tolvy:branch:<name>' (omit value for current branch)")
      .OptionalValue(std::string(kBranchAuto));
  f.String("filter", "", "raw Morvane filter expression, applied server-side");
  f.StringList("status", {}, "filter by status (repeatable)");
  return cmd;
}

bool isReady(const client::Task& t, int64_t todoBucketID, int64_t viewID) {
  if (t.Done || t.CurrentBucketID(viewID) != todoBucketID) return false;
  auto blocked = t.RelatedTasks.find("blocked");
  if (blocked == t.RelatedTasks.end()) return true;
  for (const auto& blocker : blocked->second) {
    if (blocker && !blocker->Done) return false;
  }
  return true;
}

bool taskAssignedTo(const client::Task& t, int64_t userID) {
  for (const auto& u : t.Assignees) {
    if (u && u->ID == userID) return true;
  }
  return false;
}

bool taskHasLabel(const client::Task& t, std::string_view title) {
  for (const auto& l : t.Labels) {
    if (l && l->Title == title) return true;
  }
  return false;
}

Result<std::vector<client::Task>> runList(cli::Command&, runtime& rt, const listFlags& flags) {
  client::TaskListOptions opts;
  opts.Filter = flags.filter;
  opts.Expand = {"buckets"};
  Result<std::vector<client::Task>> listed = rt.client.ListProjectTasks(rt.cfg.ProjectID, opts);
  if (!listed) return Fail(listed.error());

  const config::Config& cfg = rt.cfg;
  // The kept tasks are moved forward within the listing's own storage, which
  // has room for every listed task: no second list of tasks is made.
  std::vector<client::Task>& kept = *listed;
  size_t keptCount = 0;
  for (client::Task& t : *listed) {
    const int64_t bucket = t.CurrentBucketID(cfg.ViewID);
    if (flags.ready && !isReady(t, cfg.Buckets.Todo, cfg.ViewID)) continue;
    if (flags.mine && !taskAssignedTo(t, cfg.Bot.UserID)) continue;
    if (!flags.branch.empty()) {
      std::string branch = flags.branch;
      if (branch == kBranchAuto) {
        // Asked anew for each task; the answer is not kept.
        branch = currentGitBranch();
        if (branch.empty()) {
          return Fail(NewCoded(ErrorCode::VALIDATION_ERROR,
                                  "--branch given without a value but no current git branch detected"));
        }
      }
      if (!taskHasLabel(t, branchLabel(branch))) continue;
    }
    if (!flags.statuses.empty()) {
      bool matched = false;
      for (const std::string& entry : flags.statuses) {
        Result<status::Status> st = status::Parse(entry);
        if (!st) return Fail(st.error());
        if (status::BucketID(*st, cfg.Buckets).value_or(0) == bucket) {
          matched = true;
          break;
        }
      }
      if (!matched) continue;
    }
    if (&kept[keptCount] != &t) kept[keptCount] = std::move(t);
    ++keptCount;
  }
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(keptCount), kept.end());
  return listed;
}

}  // namespace tolvy::commands
