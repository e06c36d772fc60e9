// The five canonical buckets on the chosen Kanban view: matched by title,
// created when missing (with the human's consent), reported when reused
// under another title.
#pragma once

#include <cstdint>

#include "auth/prompt.h"
#include "bootstrap/options.h"
#include "client/client.h"
#include "config/config.h"
#include "support/error.h"

namespace tolvy::bootstrap {

// The bucket ID of each status on the view. Reads AutoApproveBuckets,
// SkipBucketBootstrap and Out from `opts`; asks through `prompter` unless one
// of the two flags decides.
Expected<config::Buckets> bootstrapBuckets(client::Client& c, int64_t projectID, int64_t viewID, const Options& opts,
                                           auth::Prompter& prompter);

}  // namespace tolvy::bootstrap
