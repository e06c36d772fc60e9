// Choosing the project and the Kanban view that a repository works with:
// given on the command line, picked by the human, or created on the spot.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "auth/prompt.h"
#include "client/client.h"
#include "picker/picker.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::bootstrap {

// The terminal project picker; picker::Pick unless a test puts another here.
using ProjectPickFunc = std::function<Expected<picker::Result>(std::span<const client::Project* const>)>;

// The project to use: the one with `id` when it is not 0 (as the server
// returns it, archived or not); otherwise one the human picks among the
// projects that are not archived, or a new one (asked for at once when there
// is nothing to pick from). An empty `pick` means picker::Pick.
Expected<client::Project> pickProject(client::Client& c, int64_t id, auth::Prompter& p, support::Writer* out,
                                      const ProjectPickFunc& pick = {});

// Asks for a title and an optional identifier and creates the project.
Expected<client::Project> createProject(client::Client& c, auth::Prompter& p, support::Writer* out);

// The project's Kanban view to use: the one with `viewID` when it is not 0,
// the only one, or the one the human picks from a numbered list.
Expected<client::ProjectView> pickKanbanView(client::Client& c, int64_t projectID, int64_t viewID, auth::Prompter& p,
                                             support::Writer* out);

}  // namespace tolvy::bootstrap
