// `update` (alias `u`): changes one task (title, priority, description,
// status, labels), posts comments, and prints the task as one JSON line.
#pragma once

#include <cstdint>
#include <optional>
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

// The flags of one `update` call. Only --description and --priority count
// when given with an empty or zero value; every other flag acts when its
// value is non-empty.
struct updateFlags {
  std::string statusName;
  std::string title;
  int64_t priority = 0;
  bool priorityIsSet = false;
  std::vector<std::string> addLabels;
  std::vector<std::string> removeLabels;
  std::string description;
  bool descriptionIsSet = false;
  std::string replaceOld;
  std::string replaceNew;
  std::string descriptionApp;
  std::string comment;
  std::string reason;
  std::string ifUnchangedSince;

  // Defines update's flags on `f`, each filling its member here, and the two
  // given-on-the-command-line markers.
  void bind(cli::FlagSet& f);
};

cli::Command newUpdateCmd(Deps& d);
// Updates the task the one argument names and prints it on d.Out.
Error runUpdateCommand(const updateFlags& flags, const cli::Args& args, Deps& d);

// The new description made from the task's `current` one:
//   --description given (even empty): its value, changed; the other three
//     description flags are then ignored;
//   --description-replace-old: its one occurrence replaced by
//     --description-replace-new (VALIDATION_ERROR when it occurs 0 or 2+ times);
//     --description-replace-new alone is a VALIDATION_ERROR;
//   --description-append: added after the text so far, on a new line unless
//     that text is empty or already ends with a newline.
struct composedDescription {
  std::string text;
  bool changed = false;
};
Expected<composedDescription> composeDescription(std::string_view current, const updateFlags& flags);

// The --if-unchanged-since guard: VALIDATION_ERROR when `since` is not RFC
// 3339; CONFLICT "task PROJ-N changed at <updated>, after
// --if-unchanged-since <since>" (both to the second, in their own offsets)
// when the task's `updated` is strictly later. Nothing when `since` is empty.
Error checkUnchangedSince(const config::Config& cfg, const client::Task& task, std::string_view since);

// What the writes of one update will be, decided before any of them is made.
struct updatePlan {
  client::TaskPatch patch;
  std::optional<status::Status> status;  // the parsed --status, if given
  int64_t bucket = 0;                    // 0: no move
  std::string scrapNote;                 // the comment posted first when scrapping; empty otherwise

  bool HasPatch() const;
};

// Steps that only read: the freshness guard, the status (and the reason a
// scrap needs), the patch (title, priority, description, done flag) and the
// bucket, checked in that order against the task as read.
Expected<updatePlan> planUpdate(const config::Config& cfg, const client::Task& current, const updateFlags& flags);

// The first present label of `task` titled byte for byte `title`, or null.
const client::Label* findLabelOnTask(const client::Task& task, std::string_view title);

// Reads task `id`, plans, then writes in this order, each only when asked
// for: scrap note, comment, patch, bucket move, label attachments, label
// detachments (only of labels the patched or read task carries). Ends with
// a read-back when labels were named or the task moved; a failed read-back
// gives the task as it was last known, without an error. Any other failure
// is returned unchanged and nothing is undone.
Expected<client::Task> runUpdate(runtime& rt, int64_t id, const updateFlags& flags);

}  // namespace tolvy::commands
