/*
 * Chooses the project and Kanban view that onboarding works on. pickProject fetches a given ID
 * directly, or lists non-archived projects and passes them to a picker (the injected one or the
 * terminal one). It falls back to createProject when no project exists or the picker asks for a
 * new one. pickKanbanView keeps only "kanban" views, checks a given view ID against them, and
 * takes a lone view without asking. With several views it prints a numbered list and reads a
 * 1-based choice through parseDecimal.
 */
#include "bootstrap/project.h"

#include <optional>
#include <string>
#include <vector>

#include "bootstrap/options.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::bootstrap {
namespace {

// A whole decimal number with an optional sign, as strconv.Atoi reads it;
// nullopt for anything else, an overflow included.
std::optional<int64_t> parseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A bare sign, or nothing at all, is rejected here: "", "+" and "-" all give nullopt.
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(ch - '0');
    if (value > kLimit) return std::nullopt;
  }
  // kLimit is 2^63, which fits only as a negative value. "9223372036854775808" is rejected, while
  // "-9223372036854775808" becomes INT64_MIN through the unsigned negation below.
  if (!negative && value == kLimit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

}  // namespace

Expected<client::Project> pickProject(client::Client& c, int64_t id, auth::Prompter& p, support::Writer* out,
                                      const ProjectPickFunc& pick) {
  // A given ID is fetched as is: it is not checked for being archived and no list is made.
  if (id != 0) return c.GetProject(id);

  auto listed = c.ListProjects();
  if (!listed) return Fail(listed.error());
  // The pointers point into *listed, which outlives the picker call. The chosen project is copied
  // out at the return.
  std::vector<const client::Project*> active;
  for (const client::Project& project : *listed) {
    if (!project.IsArchived) active.push_back(&project);
  }
  if (active.empty()) {
    writeText(out, "No projects yet \u2014 let's create one.\n");
    return createProject(c, p, out);
  }

  // An injected picker takes precedence over the terminal one.
  auto picked = pick ? pick(active) : picker::Pick(active);
  if (!picked) {
    // Cancellation and a missing terminal become VALIDATION_ERRORs with a hint. Any other picker
    // error passes through unchanged.
    if (picked.error().Is(picker::ErrCanceled)) {
      return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "project selection canceled"));
    }
    if (picked.error().Is(picker::ErrNotATerminal)) {
      return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "not a terminal \u2014 pass --project <id>"));
    }
    return Fail(picked.error());
  }
  if (picked->CreateNew) return createProject(c, p, out);
  if (picked->Project == nullptr) return Fail(Errorf("project picker returned no project"));
  return *picked->Project;
}

Expected<client::Project> createProject(client::Client& c, auth::Prompter& p, support::Writer* out) {
  auto titleAnswer = p.ReadLine("New project title: ");
  if (!titleAnswer) return Fail(titleAnswer.error());
  const std::string title(support::TrimSpace(*titleAnswer));
  // The title is required after trimming, while the identifier may be empty and is sent trimmed.
  if (title.empty()) return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "project title is required"));

  auto identAnswer = p.ReadLine("Identifier (optional, \u226410 letters/digits, used for task IDs like PROJ-NN): ");
  if (!identAnswer) return Fail(identAnswer.error());

  client::Project wanted;
  wanted.Title = title;
  wanted.Identifier = std::string(support::TrimSpace(*identAnswer));
  auto created = c.CreateProject(wanted);
  if (!created) {
    return Fail(WrapCoded(ErrorCode::UNKNOWN, created.error(), "create project {}: {}", support::Quote(title),
                          created.error()));
  }
  // The progress line shows the ID and title the server returned, not the ones that were typed.
  progress(out, "Created project #{} {}", created->ID, support::Quote(created->Title));
  return *created;
}

Expected<client::ProjectView> pickKanbanView(client::Client& c, int64_t projectID, int64_t viewID, auth::Prompter& p,
                                             support::Writer* out) {
  auto listed = c.ListProjectViews(projectID);
  if (!listed) return Fail(listed.error());
  std::vector<client::ProjectView> kanban;
  for (client::ProjectView& v : *listed) {
    // The views are moved out of *listed, which is not used again.
    if (v.ViewKind == "kanban") kanban.push_back(std::move(v));
  }
  if (kanban.empty()) {
    return Fail(NewCoded(ErrorCode::NOT_FOUND,
                         "no Kanban views on this project \u2014 create one in the Morvane UI first"));
  }
  // A given view ID must belong to a Kanban view. An ID of a view of another kind gets NOT_FOUND
  // too.
  if (viewID != 0) {
    for (const client::ProjectView& v : kanban) {
      if (v.ID == viewID) return v;
    }
    return Fail(NewCoded(ErrorCode::NOT_FOUND, "view {} is not a Kanban view on this project", viewID));
  }
  // With no view ID given, a single Kanban view is taken without asking.
  if (kanban.size() == 1) return kanban.front();

  std::string list = "Available Kanban views:\n";
  for (size_t i = 0; i < kanban.size(); ++i) {
    list += fmt::format("  [{}] #{} {}\n", i + 1, kanban[i].ID, kanban[i].Title);
  }
  writeText(out, list);

  auto answer = p.ReadLine("Pick a view [1]: ");
  if (!answer) return Fail(answer.error());
  const std::string_view choice = support::TrimSpace(*answer);
  // An empty answer picks the first view. With three views, "2" gives kanban[1], while "0", "4" or
  // "x" gives a VALIDATION_ERROR.
  if (choice.empty()) return kanban.front();
  std::optional<int64_t> n = parseDecimal(choice);
  if (!n || *n < 1 || *n > static_cast<int64_t>(kanban.size())) {
    return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "invalid view choice {}", support::Quote(choice)));
  }
  return kanban[static_cast<size_t>(*n - 1)];
}

}  // namespace tolvy::bootstrap
