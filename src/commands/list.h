// `list` (alias `ls`): the tasks of the workspace's project as one JSON array.
// --filter narrows the listing on the server; --ready, --mine, --branch and
// --status are applied here, in that order, to every listed task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "client/task_records.h"
#include "commands/deps.h"
#include "commands/runtime.h"
#include "support/error.h"

namespace tolvy::commands {

// The value --branch takes when given without "=value": the current branch.
inline constexpr std::string_view kBranchAuto = "__auto__";

// The flags of one `list` call.
struct listFlags {
  bool ready = false;
  bool mine = false;
  std::string branch;  // empty: no branch filter; kBranchAuto: the current branch
  std::string filter;  // the server's filter expression, passed through untouched
  std::vector<std::string> statuses;  // as typed, in order

  // Defines list's flags on `f`, each filling its member here.
  void bind(cli::FlagSet& f);
};

cli::Command newListCmd(Deps& d);

// Prints the kept tasks as one JSON array on d.Out, encoded page by page as
// they arrive, so the listing's tasks are never all held at once.
Error runListCommand(const listFlags& flags, const cli::Args& args, Deps& d);

// Lists every page of the project's tasks (buckets expanded) and keeps those
// that pass every filter given, in the server's order. The branch query
// (through d.RunCommand) and the status parsing happen only for tasks that
// reach those tests: their failures (VALIDATION_ERROR) end the listing.
Expected<std::vector<client::Task>> runList(runtime& rt, const listFlags& flags, Deps& d);
// The same walk handing each kept task to `keep` (which may take it) with the
// listing's total_pages, page by page as they arrive: the failure, if any,
// comes only after the walk, a listing failure before a filter failure.
Error forEachListed(runtime& rt, const listFlags& flags, Deps& d,
                    const std::function<void(client::Task&, int64_t)>& keep);

// Not done, in the todo bucket of the view, and every present task of its
// "blocked" relation done.
bool isReady(const client::Task& t, int64_t todoBucketID, int64_t viewID);
// Some present assignee has `userID`.
bool taskAssignedTo(const client::Task& t, int64_t userID);
// Some present label's title is byte for byte `title`.
bool taskHasLabel(const client::Task& t, std::string_view title);

}  // namespace tolvy::commands
