// The five canonical task statuses: the forms users may type, the workspace
// bucket that stands for each, which count as done, and the Kanban bucket
// titles that onboarding recognises or gives.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/buckets.h"
#include "support/error.h"

namespace tolvy::status {

// A status is a text value; Parse only ever yields one of the five below, but
// any text can be held (it then has no bucket, no title and is not done).
class Status {
 public:
  Status() = default;
  explicit Status(std::string value) : value_(std::move(value)) {}

  const std::string& String() const { return value_; }
  bool Empty() const { return value_.empty(); }

  // True for completed and scrapped.
  bool Done() const;
  // The canonical bucket title (first of its aliases); empty for other values.
  std::string BucketTitle() const;

  friend bool operator==(const Status&, const Status&) = default;
  friend auto operator<=>(const Status&, const Status&) = default;

 private:
  std::string value_;
};

inline const Status kTodo{"todo"};
inline const Status kInProgress{"in-progress"};
inline const Status kInReview{"in-review"};
inline const Status kCompleted{"completed"};
inline const Status kScrapped{"scrapped"};

// The canonical statuses in their fixed order.
const std::vector<Status>& All();

// A status as a user typed it: lower-cased, trimmed, "_" and " " made "-",
// then looked up among the accepted forms (todo; in-progress, doing, wip;
// in-review, review; completed, done; scrapped, canceled, cancelled).
// Anything else is VALIDATION_ERROR, naming the input and the accepted statuses.
Expected<Status> Parse(std::string_view input);

// The workspace bucket that stands for `s`, unchecked (zero stays zero). A
// value outside the five is an uncoded error.
Expected<int64_t> BucketID(const Status& s, const config::Buckets& buckets);

// For each canonical status, the bucket titles that stand for it; the first is
// the canonical title. Fixed for the life of the program.
const std::map<Status, std::vector<std::string>>& BucketTitleAliases();

// Whether a bucket titled `title` stands for `s`: the title and each alias are
// compared after trimming white space and lower-casing, nothing else.
bool MatchBucketTitle(const Status& s, std::string_view title);

}  // namespace tolvy::status
