// `create` (alias `c`): a new task in the workspace's project, with its
// initial status, labels, parent and blockers set in the same call, printed as
// one JSON line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "client/task_records.h"
#include "commands/deps.h"
#include "commands/runtime.h"
#include "config/config.h"
#include "status/status.h"
#include "support/error.h"

namespace tolvy::commands {

// The flags of one `create` call.
struct createFlags {
  std::string description;
  std::string statusName;
  int64_t priority = 0;
  std::vector<std::string> labels;     // as typed, in order
  std::string parent;                  // a task reference, or empty
  std::vector<std::string> blockedBy;  // task references, in order

  // Defines create's flags on `f`, each filling its member here.
  void bind(cli::FlagSet& f);
};

cli::Command newCreateCmd(Deps& d);
// Creates the task titled by the one argument and prints it on d.Out.
Error runCreateCommand(const createFlags& flags, const cli::Args& args, Deps& d);

// The record sent to create the task: the trimmed title, the description and
// priority as given, the workspace's project, the bucket that stands for `st`
// (0 travels as no bucket) and done for a finished status.
client::Task newTaskRecord(const config::Config& cfg, std::string_view title, const createFlags& flags,
                           const status::Status& st, int64_t bucketID);

// Creates the task, then, in this order: moves it into its initial bucket
// (unless todo), attaches each label, relates the parent and each blocker
// (references resolved one at a time, right before their relation). Nothing
// is undone when a later step fails. The task as read back at the end, or
// the created task when that read fails. A failed initial move or label
// lookup is UNKNOWN naming the step; any other failure is returned unchanged.
Expected<client::Task> runCreate(runtime& rt, std::string_view title, const createFlags& flags);

}  // namespace tolvy::commands
