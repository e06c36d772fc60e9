/*
 * Maps the buckets of a project view to the canonical task statuses and returns their IDs as
 * config::Buckets. Listed buckets are matched by title through status::MatchBucketTitle. Statuses
 * with no match are created once the human approves, or right away with AutoApproveBuckets; with
 * SkipBucketBootstrap they stay missing. Reused buckets whose title differs from the canonical one
 * are announced. The result is refused unless all five statuses resolve to a non-zero ID.
 */
#include "bootstrap/buckets.h"

#include <map>
#include <string>
#include <vector>

#include "status/status.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::bootstrap {
namespace {

using Matched = std::map<status::Status, client::Bucket>;

// After five notices the sixth unrecognised answer ends the question loop.
constexpr int kMaxNotices = 5;

// 0 means no bucket matched; the final check relies on this, so a bucket whose ID is 0 would also
// count as missing.
int64_t bucketID(const Matched& matched, const status::Status& s) {
  auto it = matched.find(s);
  return it == matched.end() ? 0 : it->second.ID;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

// Asks until the human approves (empty error) or refuses, aborts or keeps
// answering something unrecognisable (the error).
Error askToCreate(auth::Prompter& prompter, support::Writer* w, const std::string& missingText) {
  int unrecognised = 0;
  for (;;) {
    auto answer = prompter.ReadLine("Bootstrap missing buckets? [Y/n/abort]: ");
    if (!answer) return answer.error();
    std::string a = support::ToLowerSimple(support::TrimSpace(*answer));
    if (a.empty() || a == "y" || a == "yes") return {};
    if (a == "n" || a == "no") {
      return NewCoded(ErrorCode::VALIDATION_ERROR,
                      "canonical buckets missing — either re-run `tolvy init` and answer Y to let tolvy bootstrap "
                         "them, or create the missing buckets ({}) manually in Morvane's UI and re-run `tolvy init`",
                         missingText);
    }
    if (a == "a" || a == "abort") return NewCoded(ErrorCode::VALIDATION_ERROR, "user aborted bucket bootstrap");
    // Only unrecognised answers are counted. With kMaxNotices at 5, answers one to five each get a
    // notice and the sixth ends the loop.
    if (++unrecognised > kMaxNotices) {
      return NewCoded(ErrorCode::VALIDATION_ERROR,
                      "could not understand bucket bootstrap answer after {} attempts — aborting; re-run `tolvy "
                         "init` and answer y, n, or abort",
                         kMaxNotices);
    }
    // The notice quotes the answer as typed, before trimming and lower-casing.
    writeText(w, fmt::format("didn't understand {}, please answer y or n (or abort)\n", support::Quote(*answer)));
  }
}

}  // namespace

Expected<config::Buckets> bootstrapBuckets(client::Client& c, int64_t projectID, int64_t viewID, const Options& opts,
                                           auth::Prompter& prompter) {
  support::Writer* w = opts.Out;
  auto listed = c.ListBuckets(projectID, viewID);
  if (!listed) return Fail(listed.error());

  Matched matched;
  for (const status::Status& s : status::All()) {
    // The first listed bucket that matches a status wins, and later matches for that status are
    // ignored; the same bucket may still be taken for another status.
    for (const client::Bucket& b : *listed) {
      if (status::MatchBucketTitle(s, b.Title)) {
        matched.emplace(s, b);
        break;
      }
    }
  }

  std::vector<std::string> missing;
  for (const status::Status& s : status::All()) {
    // Missing titles follow the order of status::All(), so the prompt lists them in that order.
    if (!matched.contains(s)) missing.push_back(s.BucketTitle());
  }

  // With SkipBucketBootstrap nothing is asked or created, and the check at the end fails if any
  // status is still missing.
  if (!missing.empty() && !opts.SkipBucketBootstrap) {
    if (!opts.AutoApproveBuckets) {
      const std::string missingText = join(missing, ", ");
      writeText(w, fmt::format("Missing canonical buckets: {}\n", missingText));
      // A refusal, an abort, too many unrecognised answers or a read failure ends here, before any
      // bucket is created.
      if (Error err = askToCreate(prompter, w, missingText)) return Fail(err);
    }
    for (const status::Status& s : status::All()) {
      if (matched.contains(s)) continue;
      const std::string title = s.BucketTitle();
      client::Bucket want;
      want.Title = title;
      // Buckets are created one at a time; a failure midway leaves those already created on the
      // server.
      auto created = c.CreateBucket(projectID, viewID, &want);
      if (!created) {
        return Fail(WrapCoded(ErrorCode::UNKNOWN, created.error(), "create bucket {}: {}", support::Quote(title),
                              created.error()));
      }
      progress(w, "Created bucket {} (id={})", support::Quote(title), created->ID);
      matched.emplace(s, *created);
    }
  }

  for (const status::Status& s : status::All()) {
    auto it = matched.find(s);
    if (it == matched.end()) continue;
    const std::string canonical = s.BucketTitle();
    if (it->second.Title != canonical) {
      progress(w, "Reusing existing bucket {} as {} (id={})", support::Quote(it->second.Title), canonical,
               it->second.ID);
    }
  }

  config::Buckets result;
  result.Todo = bucketID(matched, status::kTodo);
  result.InProgress = bucketID(matched, status::kInProgress);
  result.InReview = bucketID(matched, status::kInReview);
  result.Done = bucketID(matched, status::kCompleted);
  result.Scrapped = bucketID(matched, status::kScrapped);
  // Besides buckets missing after a skip, this also refuses any status that resolved to ID 0.
  if (result.Todo == 0 || result.InProgress == 0 || result.InReview == 0 || result.Done == 0 || result.Scrapped == 0) {
    return Fail(NewCoded(ErrorCode::VALIDATION_ERROR,
                         "canonical buckets missing — either re-run `tolvy init` and let tolvy bootstrap them, or "
                            "create the missing canonical buckets (Todo / In Progress / In Review / Done / Scrapped) "
                            "manually in Morvane's UI and re-run `tolvy init`"));
  }
  return result;
}

}  // namespace tolvy::bootstrap
