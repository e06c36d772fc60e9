// update <id>: everything that can refuse the call is checked before the
// first write; the writes then go out one by one and are never undone.
#include "commands/update.h"

#include "commands/command.h"
#include "commands/labels.h"
#include "commands/print.h"
#include "support/error.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tolvy::commands {

namespace {

// Starts the comment posted when a task is scrapped; the trimmed --reason follows it.
constexpr std::string_view kScrapNotePrefix = "<strong>Scrapped:</strong> ";

// RFC 3339 to the whole second, in the instant's own offset.
std::string formatToSecond(const support::Time& t) {
  // Rebuilding from whole Unix seconds drops the fraction: 12:00:00.9+02:00 prints as
  // 12:00:00+02:00.
  return support::FormatRFC3339Nano(support::Time::Unix(t.UnixSeconds(), 0, t.Offset()));
}

// Non-overlapping occurrences of a non-empty `needle`.
size_t countOccurrences(std::string_view haystack, std::string_view needle) {
  // The caller must pass a non-empty needle, since an empty one never advances. Searching again
  // past the whole match makes "aa" occur once in "aaa".
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

void updateFlags::bind(cli::FlagSet& f) {
  f.String(&statusName, "status", 's', "", "transition to a status");
  f.String(&title, "title", 't', "", "new title");
  // Given records that the flag appeared, so "--priority 0" still sets priority 0.
  f.Int64(&priority, "priority", 0, "new priority").Given(&priorityIsSet);
  f.StringList(&addLabels, "label-add", {}, "labels to attach (repeatable; tolvy: prefix added if missing)");
  f.StringList(&removeLabels, "label-remove", {}, "labels to detach (repeatable)");
  // Likewise an empty --description clears the description.
  f.String(&description, "description", "", "replace the entire description").Given(&descriptionIsSet);
  f.String(&replaceOld, "description-replace-old", "", "exact-match string to replace in description (must be unique)");
  f.String(&replaceNew, "description-replace-new", "", "replacement for --description-replace-old");
  f.String(&descriptionApp, "description-append", "", "append text to the existing description");
  f.String(&comment, "comment", 'c', "", "post a comment as part of this update");
  f.String(&reason, "reason", "", "rationale (required when --status scrapped)");
  f.String(&ifUnchangedSince, "if-unchanged-since", "", "RFC3339 timestamp; abort if the task has changed since");
}

cli::Command newUpdateCmd(Deps& d) {
  return newCommand<updateFlags>(
      {
          .Use = "update <id>",
          .Aliases = {"u"},
          .Short = "Update a task by PROJ-NN, #NN, or numeric ID",
          .Args = cli::ExactArgs(1),
      },
      d, runUpdateCommand);
}

Error runUpdateCommand(const updateFlags& flags, const cli::Args& args, Deps& d) {
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return rt.error();
  Expected<int64_t> id = rt->resolveTaskID(args.at(0));
  if (!id) return id.error();
  Expected<client::Task> task = runUpdate(*rt, *id, flags);
  if (!task) return task.error();
  return printJSON(*d.Out, *task);
}

Expected<composedDescription> composeDescription(std::string_view current, const updateFlags& flags) {
  // A full replacement wins outright: the replace and append flags are not checked at all, not
  // even a lone --description-replace-new.
  if (flags.descriptionIsSet) return composedDescription{.text = flags.description, .changed = true};

  composedDescription out{.text = std::string(current)};
  if (!flags.replaceOld.empty()) {
    const size_t n = countOccurrences(out.text, flags.replaceOld);
    if (n == 0) {
      return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "--description-replace-old not found in description"));
    }
    if (n > 1) {
      return Fail(NewCoded(ErrorCode::VALIDATION_ERROR,
                           "--description-replace-old matched {} times — make it unique", n));
    }
    // With exactly one match, find locates it; an empty --description-replace-new deletes the
    // match.
    out.text.replace(out.text.find(flags.replaceOld), flags.replaceOld.size(), flags.replaceNew);
    // changed is set even when the new text equals the old, so the patch still carries a
    // description.
    out.changed = true;
  } else if (!flags.replaceNew.empty()) {
    return Fail(
        NewCoded(ErrorCode::VALIDATION_ERROR, "--description-replace-new requires --description-replace-old"));
  }

  if (!flags.descriptionApp.empty()) {
    // Append examples: "a" plus "b" gives "a\nb", "a\n" plus "b" gives "a\nb", and "" plus "b"
    // gives "b".
    if (!out.text.empty() && out.text.back() != '\n') out.text.push_back('\n');
    out.text += flags.descriptionApp;
    out.changed = true;
  }
  return out;
}

Error checkUnchangedSince(const config::Config& cfg, const client::Task& task, std::string_view since) {
  if (since.empty()) return {};
  Expected<support::Time> limit = support::ParseRFC3339(since);
  if (!limit) {
    return WrapCoded(ErrorCode::VALIDATION_ERROR, limit.error(), "parse --if-unchanged-since: {}",
                     limit.error());
  }
  // A task without an `updated` value reads as the zero time (year 1), so it passes.
  if (task.Updated > *limit) {
    // The comparison keeps sub-second precision while the message is cut to seconds, so updated
    // 12:00:00.5Z against a limit of 12:00:00Z fails with both printed as the same second.
    return NewCoded(ErrorCode::CONFLICT, "task {} changed at {}, after --if-unchanged-since {}",
                    cfg.FormatTaskID(task.Index), formatToSecond(task.Updated), formatToSecond(*limit));
  }
  return {};
}

bool updatePlan::HasPatch() const {
  // Any status sets Done, so a status change always brings a patch call as well as a bucket move.
  return patch.Title.has_value() || patch.Description.has_value() || patch.Done.has_value() ||
         patch.Priority.has_value();
}

Expected<updatePlan> planUpdate(const config::Config& cfg, const client::Task& current, const updateFlags& flags) {
  // The guard runs first, so a stale task is refused before the flags themselves are checked.
  if (Error err = checkUnchangedSince(cfg, current, flags.ifUnchangedSince)) return Fail(err);

  updatePlan plan;
  if (!flags.statusName.empty()) {
    Expected<status::Status> st = status::Parse(flags.statusName);
    if (!st) return Fail(st.error());
    if (*st == status::kScrapped) {
      // --reason is read only for scrapped; with any other status it is ignored.
      const std::string_view reason = support::TrimSpace(flags.reason);
      if (reason.empty()) {
        return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "--reason is required when --status scrapped"));
      }
      plan.scrapNote = std::string(kScrapNotePrefix) + std::string(reason);
    }
    plan.status = *st;
  }

  // An empty --title means no change, so a title cannot be cleared.
  if (!flags.title.empty()) plan.patch.Title = flags.title;
  if (flags.priorityIsSet) plan.patch.Priority = flags.priority;
  Expected<composedDescription> desc = composeDescription(current.Description, flags);
  if (!desc) return Fail(desc.error());
  if (desc->changed) plan.patch.Description = std::move(desc->text);

  if (plan.status) {
    Expected<int64_t> bucket = status::BucketID(*plan.status, cfg.Buckets);
    if (!bucket) return Fail(bucket.error());
    // A bucket of 0 from the status mapping would read as no move further on.
    plan.bucket = *bucket;
    // Sent with every status, so leaving a finished status reopens the task.
    plan.patch.Done = plan.status->Done();
  }
  return plan;
}

const client::Label* findLabelOnTask(const client::Task& task, std::string_view title) {
  for (const auto& label : task.Labels) {
    if (label && label->Title == title) return &*label;
  }
  return nullptr;
}

Expected<client::Task> runUpdate(runtime& rt, int64_t id, const updateFlags& flags) {
  const config::Config& cfg = rt.cfg;
  client::Client& c = rt.client;

  // The plan is made against this one read; nothing is written before planning succeeds.
  Expected<client::Task> read = c.GetTask(id);
  if (!read) return Fail(read.error());
  Expected<updatePlan> plan = planUpdate(cfg, *read, flags);
  if (!plan) return Fail(plan.error());

  // The scrap note goes out before the user's comment and before the patch, so a scrap stopped by
  // a later failure still leaves its comments behind.
  if (!plan->scrapNote.empty()) {
    if (Expected<client::TaskComment> r = c.AddTaskComment(id, plan->scrapNote); !r) return Fail(r.error());
  }
  if (!flags.comment.empty()) {
    if (Expected<client::TaskComment> r = c.AddTaskComment(id, flags.comment); !r) return Fail(r.error());
  }

  // current holds the read task or, after a patch, the server's patched copy; label removal looks
  // titles up in it.
  client::Task current = std::move(*read);
  if (plan->HasPatch()) {
    Expected<client::Task> patched = c.UpdateTask(id, plan->patch);
    if (!patched) return Fail(patched.error());
    current = std::move(*patched);
  }

  if (plan->bucket != 0) {
    // The move uses the project and view from the workspace file, not values taken from the task.
    if (Error err = c.MoveTaskToBucket(cfg.ProjectID, cfg.ViewID, plan->bucket, id)) return Fail(err);
  }

  for (const std::string& raw : flags.addLabels) {
    const std::string title = normalizeLabelTitle(raw);
    // A title that normalises to nothing is skipped silently.
    if (title.empty()) continue;
    Expected<client::Label> label = getOrCreateLabelByTitle(c, title);
    if (!label) return Fail(label.error());
    if (Error err = c.AddLabelToTask(id, label->ID)) return Fail(err);
  }

  // Only labels the task carried before the attachments above can be
  // detached: the server's label list is never searched here.
  for (const std::string& raw : flags.removeLabels) {
    const std::string title = normalizeLabelTitle(raw);
    if (title.empty()) continue;
    const client::Label* label = findLabelOnTask(current, title);
    // Labels absent from current are skipped without an error, including ones attached earlier in
    // this same call.
    if (label == nullptr) continue;
    if (Error err = c.RemoveLabelFromTask(id, label->ID)) return Fail(err);
  }

  // Without label or bucket writes, the patch reply, or the task as first read, is returned
  // without another read.
  if (flags.addLabels.empty() && flags.removeLabels.empty() && plan->bucket == 0) return current;
  // The writes are made; a failed read-back still reports the call's success.
  if (Expected<client::Task> reread = c.GetTask(id)) return std::move(*reread);
  return current;
}

}  // namespace tolvy::commands
