#include "commands/list.h"

#include <algorithm>
#include <functional>

#include "client/paging.h"
#include "commands/command.h"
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

}  // namespace

void listFlags::bind(cli::FlagSet& f) {
  f.Bool(&ready, "ready", false, "only ready-to-start tasks (Todo bucket, not done)");
  f.Bool(&mine, "mine", false, "only tasks assigned to the tolvy bot");
  f.String(&branch, "branch", "", "only tasks tagged 'tolvy:branch:<name>' (omit value for current branch)")
      .OptionalValue(std::string(kBranchAuto));
  f.String(&filter, "filter", "", "raw Morvane filter expression, applied server-side");
  f.StringList(&statuses, "status", {}, "filter by status (repeatable)");
}

cli::Command newListCmd(Deps& d) {
  return newCommand<listFlags>(
      {
          .Use = "list",
          .Aliases = {"ls"},
          .Short = "List tasks in the configured project",
          .Long = kListLong,
      },
      d, runListCommand);
}

Error runListCommand(const listFlags& flags, const cli::Args&, Deps& d) {
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return rt.error();
  // The kept tasks are encoded as each page arrives, into the one text that
  // is written at the end. The text is what printJSON gives for the whole
  // list; its first encoding failure comes last in rank, after a listing or
  // filter failure.
  std::string text = "[";
  bool first = true;
  Error encodeErr;
  Error err = forEachListed(*rt, flags, d, [&](client::Task& t, int64_t totalPages) {
    if (encodeErr) return;
    if (first && totalPages > 1) {
      // Room for every announced page at a generous size per task, so the text
      // is rarely moved as it grows; only the pages written to are touched.
      // The page count is the server's word, so the room asked for up front
      // is bounded: past it the text grows as any string does.
      constexpr size_t kMaxReserve = size_t{16} << 20;
      const int64_t pages = std::min(totalPages, client::kMaxPagesPerRead);
      text.reserve(std::min(static_cast<size_t>(pages) * client::kDefaultPerPage * 2048 + 64, kMaxReserve));
    }
    if (!first) text += ',';
    first = false;
    encodeErr = support::AppendMarshalJSON(text, t);
  });
  if (err) return err;
  if (encodeErr) return encodeErr;
  text += "]\n";
  return d.Out->Write(text);
}

bool isReady(const client::Task& t, int64_t todoBucketID, int64_t viewID) {
  if (t.Done || t.CurrentBucketID(viewID) != todoBucketID) return false;
  auto blocked = t.RelatedTasks.find("blocked");
  if (blocked == t.RelatedTasks.end() || !blocked->second) return true;
  for (const auto& blocker : *blocked->second) {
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

namespace {

// Whether `t` passes every filter of `flags`. The branch query and the status
// parsing happen only for tasks that reach those tests.
Expected<bool> passesFilters(const client::Task& t, const config::Config& cfg, const listFlags& flags,
                             const support::CommandRunner& run) {
  if (flags.ready && !isReady(t, cfg.Buckets.Todo, cfg.ViewID)) return false;
  if (flags.mine && !taskAssignedTo(t, cfg.Bot.UserID)) return false;
  if (!flags.branch.empty()) {
    std::string branch = flags.branch;
    if (branch == kBranchAuto) {
      // Asked anew for each task; the answer is not kept.
      branch = currentGitBranch(run);
      if (branch.empty()) {
        return Fail(NewCoded(ErrorCode::VALIDATION_ERROR,
                             "--branch given without a value but no current git branch detected"));
      }
    }
    if (!taskHasLabel(t, branchLabel(branch))) return false;
  }
  if (!flags.statuses.empty()) {
    const int64_t bucket = t.CurrentBucketID(cfg.ViewID);
    for (const std::string& entry : flags.statuses) {
      Expected<status::Status> st = status::Parse(entry);
      if (!st) return Fail(st.error());
      if (status::BucketID(*st, cfg.Buckets).value_or(0) == bucket) return true;
    }
    return false;
  }
  return true;
}

}  // namespace

Error forEachListed(runtime& rt, const listFlags& flags, Deps& d,
                    const std::function<void(client::Task&, int64_t)>& keep) {
  client::TaskListOptions opts;
  opts.Filter = flags.filter;
  opts.Expand = {"buckets"};
  // A filter failure ends the filtering but not the listing: a failure of the
  // listing on any later page is the one reported, as when every page is read
  // before any task is filtered.
  Error filterErr;
  Error listErr = rt.client.ForEachProjectTaskPage(
      rt.cfg.ProjectID, opts, [&](std::vector<std::optional<client::Task>>& page, int64_t totalPages) {
        for (std::optional<client::Task>& item : page) {
          if (filterErr) return;
          if (!item) continue;
          Expected<bool> pass = passesFilters(*item, rt.cfg, flags, d.RunCommand);
          if (!pass) {
            filterErr = pass.error();
          } else if (*pass) {
            keep(*item, totalPages);
          }
        }
      });
  if (listErr) return listErr;
  return filterErr;
}

Expected<std::vector<client::Task>> runList(runtime& rt, const listFlags& flags, Deps& d) {
  std::vector<client::Task> kept;
  Error err = forEachListed(rt, flags, d, [&](client::Task& t, int64_t) { kept.push_back(std::move(t)); });
  if (err) return Fail(err);
  return kept;
}

}  // namespace tolvy::commands
