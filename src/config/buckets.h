// The buckets section of the workspace file on its own, so that what needs
// only the bucket of each status (status::BucketID) does not take in the
// whole workspace file.
#pragma once

#include <cstdint>

namespace tolvy::config {

// The bucket ID of each canonical status on the workspace's Kanban view.
struct Buckets {
  int64_t Todo = 0;
  int64_t InProgress = 0;
  int64_t InReview = 0;
  int64_t Done = 0;
  int64_t Scrapped = 0;

  friend bool operator==(const Buckets&, const Buckets&) = default;
};

}  // namespace tolvy::config
