// create <title>: every step is one API call, made in a fixed order; once the
// task exists, a failing later step leaves it behind as far as it got.
#include "commands/create.h"

#include "commands/command.h"
#include "commands/labels.h"
#include "commands/print.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::commands {

void createFlags::bind(cli::FlagSet& f) {
  f.String(&description, "description", 'd', "",
           "task description (HTML; see `tolvy prime` for canonical TipTap shapes)");
  f.String(&statusName, "status", 's', "todo", "initial status (defaults to todo)");
  f.Int64(&priority, "priority", 0, "priority (0=unset, 1=low, 5=DO_NOW)");
  f.StringList(&labels, "label", {}, "labels to attach (repeatable; tolvy: prefix added if missing)");
  f.String(&parent, "parent", "", "parent task ID (creates parenttask relation)");
  f.StringList(&blockedBy, "blocked-by", {}, "task IDs that block this one (repeatable)");
}

cli::Command newCreateCmd(Deps& d) {
  return newCommand<createFlags>(
      {
          .Use = "create <title>",
          .Aliases = {"c"},
          .Short = "Create a new task",
          .Args = cli::ExactArgs(1),
      },
      d, runCreateCommand);
}

Error runCreateCommand(const createFlags& flags, const cli::Args& args, Deps& d) {
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return rt.error();
  Expected<client::Task> task = runCreate(*rt, args.at(0), flags);
  if (!task) return task.error();
  return printJSON(*d.Out, *task);
}

client::Task newTaskRecord(const config::Config& cfg, std::string_view title, const createFlags& flags,
                           const status::Status& st, int64_t bucketID) {
  client::Task t;
  t.Title = std::string(support::TrimSpace(title));
  t.Description = flags.description;
  t.Priority = flags.priority;
  t.ProjectID = cfg.ProjectID;
  t.BucketID = bucketID;
  t.Done = st.Done();
  return t;
}

Expected<client::Task> runCreate(runtime& rt, std::string_view title, const createFlags& flags) {
  const config::Config& cfg = rt.cfg;
  client::Client& c = rt.client;

  Expected<status::Status> st = status::Parse(flags.statusName);
  if (!st) return Fail(st.error());
  Expected<int64_t> bucket = status::BucketID(*st, cfg.Buckets);
  if (!bucket) return Fail(bucket.error());

  Expected<client::Task> created = c.CreateTask(cfg.ProjectID, newTaskRecord(cfg, title, flags, *st, *bucket));
  if (!created) return Fail(created.error());
  const int64_t id = created->ID;

  // Any status but todo is also set by a move into its bucket; a bucket of 0
  // is sent as it is and the server's answer decides.
  if (*st != status::kTodo) {
    if (Error err = c.MoveTaskToBucket(cfg.ProjectID, cfg.ViewID, *bucket, id)) {
      return Fail(WrapCoded(ErrorCode::UNKNOWN, err, "set initial bucket: {}", err));
    }
  }

  for (const std::string& raw : flags.labels) {
    const std::string labelTitle = normalizeLabelTitle(raw);
    if (labelTitle.empty()) continue;
    Expected<client::Label> label = getOrCreateLabelByTitle(c, labelTitle);
    if (!label) {
      return Fail(WrapCoded(ErrorCode::UNKNOWN, label.error(), "label {}: {}", support::Quote(labelTitle),
                            label.error()));
    }
    if (Error err = c.AddLabelToTask(id, label->ID)) return Fail(err);
  }

  // The named tasks are the new task's parent and its blockers: the relations
  // start from the new task.
  if (!flags.parent.empty()) {
    Expected<int64_t> parent = rt.resolveTaskID(flags.parent);
    if (!parent) return Fail(parent.error());
    if (Expected<client::TaskRelation> rel = c.CreateRelation(id, *parent, "parenttask"); !rel)
      return Fail(rel.error());
  }
  for (const std::string& ref : flags.blockedBy) {
    Expected<int64_t> blocker = rt.resolveTaskID(ref);
    if (!blocker) return Fail(blocker.error());
    if (Expected<client::TaskRelation> rel = c.CreateRelation(id, *blocker, "blocked"); !rel) return Fail(rel.error());
  }

  // The task exists and is set up: a failed read-back still reports it.
  if (Expected<client::Task> read = c.GetTask(id)) return std::move(*read);
  return created;
}

}  // namespace tolvy::commands
