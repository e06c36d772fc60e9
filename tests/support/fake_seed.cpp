// Seeding, readers and settings of the stand-in server.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/fake_state.h"

namespace tolvy::testsupport {

// Each seeding call holds the state lock for the whole step. It then re-renders any projects
// marked stale, so cached project text, which embeds owner JSON, matches the new state before the
// lock is released.
int64_t FakeMorvane::AddUser(FakeUser u) {
  std::lock_guard lock(state_->mu);
  const int64_t id = state_->AddUserLocked(std::move(u));
  state_->RenderStaleProjects();
  return id;
}

// A bot is an ordinary user with bot_owner_id set, and BotUsers filters on that field.
int64_t FakeMorvane::AddBotUser(int64_t owner_id, const std::string& username, const std::string& name) {
  std::lock_guard lock(state_->mu);
  const int64_t id = state_->AddUserLocked({.username = username, .name = name, .bot_owner_id = owner_id});
  state_->RenderStaleProjects();
  return id;
}

// Unlike the user and project seeders, token seeding does not re-render stale projects.
int64_t FakeMorvane::AddToken(FakeToken t) {
  std::lock_guard lock(state_->mu);
  return state_->AddTokenLocked(std::move(t));
}

int64_t FakeMorvane::AddToken(const std::string& token, int64_t user_id) {
  return AddToken(FakeToken{.token = token, .user_id = user_id, .title = "seeded"});
}

int64_t FakeMorvane::AddProject(FakeProject p) {
  std::lock_guard lock(state_->mu);
  const int64_t id = state_->AddProjectLocked(std::move(p));
  state_->RenderStaleProjects();
  return id;
}

int64_t FakeMorvane::AddView(FakeView v) {
  std::lock_guard lock(state_->mu);
  const int64_t id = state_->AddViewLocked(std::move(v));
  state_->RenderStaleProjects();
  return id;
}

int64_t FakeMorvane::AddBucket(FakeBucket b) {
  std::lock_guard lock(state_->mu);
  const int64_t id = state_->AddBucketLocked(std::move(b));
  state_->RenderStaleProjects();
  return id;
}

int64_t FakeMorvane::AddTask(FakeTask t) {
  std::lock_guard lock(state_->mu);
  // done and done_at are read before the move, because t must not be used once it has been moved
  // into AddTaskLocked.
  const bool done = t.done;
  const bool has_done_at = !t.done_at.empty();
  const int64_t id = state_->AddTaskLocked(std::move(t));
  // A task seeded as done gets a done time unless the test chose one.
  if (done && !has_done_at) state_->tasks[id].done_at = state_->tasks[id].updated;
  return id;
}

int64_t FakeMorvane::AddLabel(FakeLabel l) {
  std::lock_guard lock(state_->mu);
  return state_->AddLabelLocked(std::move(l));
}

// An id of 0 takes the next free comment id, and an empty created takes the state clock. An
// explicit id that already exists replaces that comment. The task id is not checked.
int64_t FakeMorvane::AddComment(FakeComment c) {
  std::lock_guard lock(state_->mu);
  State& st = *state_;
  if (c.id == 0) c.id = State::NextID(st.comments);
  if (c.created.empty()) c.created = st.Now();
  if (c.updated.empty()) c.updated = c.created;
  st.comments[c.id] = c;
  return c.id;
}

void FakeMorvane::AddRelation(int64_t task_id, int64_t other_task_id, const std::string& kind) {
  std::lock_guard lock(state_->mu);
  state_->AddRelationLocked(task_id, other_task_id, kind);
}

// The username is copied at share time and is empty for an unknown user. The project is not
// checked, and every call adds a new share, even for a user who already has one.
int64_t FakeMorvane::ShareProject(int64_t project_id, int64_t user_id, int64_t permission) {
  std::lock_guard lock(state_->mu);
  State& st = *state_;
  auto u = st.users.find(user_id);
  FakeShare s{.project_id = project_id, .user_id = user_id,
              .username = u == st.users.end() ? "" : u->second.username, .permission = permission};
  s.id = State::NextID(st.shares);
  s.created = st.Now();
  st.shares[s.id] = s;
  return s.id;
}

// Builds the project, one kanban view titled "Kanban", and one bucket per title under a single
// lock, then renders once at the end. bucket_ids follows the order of the titles, so bucket_ids[1]
// is the second title. An empty title list gives a view with no buckets, whose default_bucket_id
// is then 0.
KanbanSeed FakeMorvane::SeedKanbanProject(FakeProject p, const std::vector<std::string>& bucket_titles) {
  std::lock_guard lock(state_->mu);
  State& st = *state_;
  KanbanSeed seed;
  seed.project_id = st.AddProjectLocked(std::move(p));
  seed.view_id = st.AddViewLocked({.project_id = seed.project_id, .title = "Kanban", .view_kind = "kanban"});
  for (const std::string& title : bucket_titles) {
    seed.bucket_ids.push_back(st.AddBucketLocked({.view_id = seed.view_id, .title = title}));
  }
  st.RenderStaleProjects();
  return seed;
}

// The callback runs while the state lock is held and changes the stored task in place. It neither
// re-renders projects nor touches the updated time. An unknown id stops the process.
void FakeMorvane::MutateTask(int64_t id, const std::function<void(FakeTask&)>& mutate) {
  std::lock_guard lock(state_->mu);
  auto it = state_->tasks.find(id);
  if (it == state_->tasks.end()) {
    std::fprintf(stderr, "fake morvane: MutateTask of unknown task %lld\n", static_cast<long long>(id));
    std::abort();
  }
  mutate(it->second);
}

// ---- Readers.

namespace {

// Returns a copy of the stored value, so later changes to the state do not show in what the caller
// holds.
template <typename M>
auto Find(const M& m, int64_t id) -> std::optional<typename M::mapped_type> {
  auto it = m.find(id);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Copies the matching values in ascending id order.
template <typename M, typename Pred>
auto Collect(const M& m, Pred pred) -> std::vector<typename M::mapped_type> {
  std::vector<typename M::mapped_type> out;
  for (const auto& [id, v] : m) {
    if (pred(v)) out.push_back(v);
  }
  return out;
}

}  // namespace

std::optional<FakeUser> FakeMorvane::GetUser(int64_t id) const {
  std::lock_guard lock(state_->mu);
  return Find(state_->users, id);
}

std::optional<FakeUser> FakeMorvane::FindUser(const std::string& username) const {
  std::lock_guard lock(state_->mu);
  const FakeUser* u = state_->FindUserByName(username);
  return u == nullptr ? std::nullopt : std::optional<FakeUser>(*u);
}

std::vector<FakeUser> FakeMorvane::Users() const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->users, [](const FakeUser&) { return true; });
}

// An owner_id of 0 lists the bots of every owner.
std::vector<FakeUser> FakeMorvane::BotUsers(int64_t owner_id) const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->users, [&](const FakeUser& u) {
    return u.bot_owner_id != 0 && (owner_id == 0 || u.bot_owner_id == owner_id);
  });
}

std::vector<FakeToken> FakeMorvane::Tokens() const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->tokens, [](const FakeToken&) { return true; });
}

std::optional<FakeProject> FakeMorvane::GetProject(int64_t id) const {
  std::lock_guard lock(state_->mu);
  return Find(state_->projects, id);
}

// Counts one for each project text rendered by RenderStaleProjects since the server was made.
int64_t FakeMorvane::ProjectRenders() const {
  std::lock_guard lock(state_->mu);
  return state_->project_renders;
}

std::vector<FakeProject> FakeMorvane::Projects() const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->projects, [](const FakeProject&) { return true; });
}

std::vector<FakeView> FakeMorvane::Views(int64_t project_id) const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->views, [&](const FakeView& v) { return v.project_id == project_id; });
}

std::vector<FakeBucket> FakeMorvane::Buckets(int64_t view_id) const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->buckets, [&](const FakeBucket& b) { return b.view_id == view_id; });
}

std::optional<FakeTask> FakeMorvane::GetTask(int64_t id) const {
  std::lock_guard lock(state_->mu);
  return Find(state_->tasks, id);
}

// A linear scan, returning the lowest-id task with that index in the project.
std::optional<FakeTask> FakeMorvane::FindTask(int64_t project_id, int64_t index) const {
  std::lock_guard lock(state_->mu);
  for (const auto& [id, t] : state_->tasks) {
    if (t.project_id == project_id && t.index == index) return t;
  }
  return std::nullopt;
}

std::vector<FakeTask> FakeMorvane::Tasks(int64_t project_id) const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->tasks, [&](const FakeTask& t) { return t.project_id == project_id; });
}

std::vector<FakeLabel> FakeMorvane::Labels() const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->labels, [](const FakeLabel&) { return true; });
}

std::vector<FakeComment> FakeMorvane::Comments(int64_t task_id) const {
  std::lock_guard lock(state_->mu);
  return Collect(state_->comments, [&](const FakeComment& c) { return c.task_id == task_id; });
}

// Only relations where the task is the source are returned, in stored order.
std::vector<FakeRelation> FakeMorvane::Relations(int64_t task_id) const {
  std::lock_guard lock(state_->mu);
  std::vector<FakeRelation> out;
  for (const FakeRelation& r : state_->relations) {
    if (r.task_id == task_id) out.push_back(r);
  }
  return out;
}

std::vector<FakeShare> FakeMorvane::Shares(int64_t project_id) const {
  std::lock_guard lock(state_->mu);
  // A project_id of 0 returns the shares of every project.
  return Collect(state_->shares, [&](const FakeShare& s) { return project_id == 0 || s.project_id == project_id; });
}

nlohmann::json FakeMorvane::TaskJSON(int64_t id, bool expand_buckets) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->tasks.find(id);
  // An unknown id gives JSON null.
  if (it == state_->tasks.end()) return nullptr;
  return state_->TaskJSON(it->second, expand_buckets);
}

// ---- Settings.

void FakeMorvane::SetInfo(nlohmann::json info) {
  std::lock_guard lock(state_->mu);
  state_->info = std::move(info);
}

nlohmann::json FakeMorvane::Info() const {
  std::lock_guard lock(state_->mu);
  return state_->InfoJSON();
}

void FakeMorvane::SetRoutes(nlohmann::json routes) {
  std::lock_guard lock(state_->mu);
  state_->routes = std::move(routes);
}

void FakeMorvane::ResetRoutes() {
  std::lock_guard lock(state_->mu);
  state_->routes.reset();
}

nlohmann::json FakeMorvane::Routes() const {
  std::lock_guard lock(state_->mu);
  return state_->RoutesJSON();
}

void FakeMorvane::SetPageSize(int per_page) {
  std::lock_guard lock(state_->mu);
  // Sizes below 1 are raised to 1, so 0 or a negative size behaves as one item per page.
  state_->page_size = std::max(1, per_page);
}

void FakeMorvane::SetMaxPerPage(int per_page) {
  std::lock_guard lock(state_->mu);
  state_->max_per_page = std::max(1, per_page);
}

void FakeMorvane::SetOmitTotalPages(bool omit) {
  std::lock_guard lock(state_->mu);
  state_->omit_total_pages = omit;
}

void FakeMorvane::SetForcedPageSize(int per_page) {
  std::lock_guard lock(state_->mu);
  // Negative values are raised to 0.
  state_->forced_page_size = std::max(0, per_page);
}

void FakeMorvane::SetCompression(bool on) {
  std::lock_guard lock(state_->mu);
  state_->compression = on;
}

void FakeMorvane::SetBotUsersAvailable(bool available) {
  std::lock_guard lock(state_->mu);
  state_->bots_available = available;
}

void FakeMorvane::SetEnforceTokenPermissions(bool enforce) {
  std::lock_guard lock(state_->mu);
  state_->enforce_permissions = enforce;
}

void FakeMorvane::SetDefaultViews(std::vector<FakeView> views, std::vector<std::string> kanban_bucket_titles) {
  std::lock_guard lock(state_->mu);
  // Both lists are replaced, not appended to.
  state_->default_views = std::move(views);
  state_->default_kanban_buckets = std::move(kanban_bucket_titles);
}

void FakeMorvane::SetOAuthApprover(const std::string& username) {
  std::lock_guard lock(state_->mu);
  state_->oauth_approver = username;
}

void FakeMorvane::SetOAuthDenial(const std::string& error, const std::string& description) {
  std::lock_guard lock(state_->mu);
  // The denial stays in force until ClearOAuthDenial.
  state_->oauth_denial = std::pair{error, description};
}

void FakeMorvane::ClearOAuthDenial() {
  std::lock_guard lock(state_->mu);
  state_->oauth_denial.reset();
}

void FakeMorvane::SetClock(const std::string& rfc3339) {
  // The time is parsed before the lock is taken, and a string that does not parse stops the
  // process rather than leaving the clock unchanged.
  auto t = ParseRFC3339(rfc3339);
  if (!t) {
    std::fprintf(stderr, "fake morvane: SetClock needs an RFC 3339 time, got %s\n", rfc3339.c_str());
    std::abort();
  }
  std::lock_guard lock(state_->mu);
  state_->clock = *t;
}

std::string FakeMorvane::Now() {
  std::lock_guard lock(state_->mu);
  return state_->Now();
}

}  // namespace tolvy::testsupport
