// The per-call context of the task commands and `api`: the workspace file and
// a client for the workspace's server carrying the bot's token. Also the resolution of the task
// references agents type (PROJ-12, #12, 12) into the server's task ID.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/client.h"
#include "commands/deps.h"
#include "config/config.h"
#include "support/error.h"

namespace tolvy::commands {

struct runtime {
  config::Config cfg;    // as loaded, with the path it came from
  client::Client client;  // the workspace's server, the bot's token

  // The internal ID of the task `raw` names: "#12", "12" (also "+12", "-3")
  // or "PROJ-12" (identifier compared without regard to case, and only when
  // the workspace file names one). White space around `raw` is ignored.
  // VALIDATION_ERROR for a malformed reference or another project's
  // identifier; otherwise what lookupByIndex gives.
  Expected<int64_t> resolveTaskID(std::string_view raw);

  // The ID of the first task (in server order) of the workspace's project
  // whose index is `index`, found through the server-side filter
  // "index = N"; NOT_FOUND "task PROJ-N not found in project P" when none.
  Expected<int64_t> lookupByIndex(int64_t index);
};

// Loads the workspace file, reads the bot's token from the store keyed by the
// server text exactly as written and the bot's user name, and makes the
// client (30 s time-out, or the file's http_timeout when positive). No
// network call. No workspace file is NOT_CONFIGURED, no token AUTH_ERROR; a
// file that does not load gives its own error unchanged.
Expected<runtime> loadRuntime(Deps& d);

}  // namespace tolvy::commands
