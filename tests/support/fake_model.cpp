// The stand-in server's model: adding records and keeping their links in step.
#include <algorithm>

#include "support/fake_state.h"

namespace tolvy::testsupport {
namespace {

// The relation seen from the other task.
std::string CounterpartKind(const std::string& kind) {
  // Kinds missing from the table come back unchanged; related and unknown map to themselves.
  static const std::map<std::string, std::string> pairs = {
      {"subtask", "parenttask"},   {"parenttask", "subtask"},   {"blocking", "blocked"},
      {"blocked", "blocking"},     {"precedes", "follows"},     {"follows", "precedes"},
      {"duplicateof", "duplicates"}, {"duplicates", "duplicateof"}, {"copiedfrom", "copiedto"},
      {"copiedto", "copiedfrom"},  {"related", "related"},     {"unknown", "unknown"},
  };
  auto it = pairs.find(kind);
  return it == pairs.end() ? kind : it->second;
}

}  // namespace

int64_t FakeMorvane::State::AddUserLocked(FakeUser u) {
  if (u.id == 0) u.id = NextID(users);
  if (u.created.empty()) u.created = Now();
  // A non-zero ID given by the caller replaces any stored user with that ID.
  users[u.id] = u;
  // A project may name its owner before the owner is added, or the owner be replaced.
  for (const auto& [id, p] : projects) {
    if (p.owner_id == u.id) MarkProjectStale(id);
  }
  return u.id;
}

int64_t FakeMorvane::State::AddTokenLocked(FakeToken t) {
  if (t.id == 0) t.id = NextID(tokens);
  if (t.created.empty()) t.created = Now();
  // Any permissions make it an API token; an empty map leaves api_token as given.
  if (!t.permissions.empty()) t.api_token = true;
  tokens[t.id] = t;
  return t.id;
}

int64_t FakeMorvane::State::AddProjectLocked(FakeProject p) {
  if (p.id == 0) p.id = NextID(projects);
  projects[p.id] = p;
  MarkProjectStale(p.id);
  return p.id;
}

int64_t FakeMorvane::State::AddViewLocked(FakeView v) {
  if (v.id == 0) v.id = NextID(views);
  if (v.view_kind == "kanban" && v.bucket_configuration_mode.empty()) v.bucket_configuration_mode = "manual";
  // A position of 0 counts as unset and becomes ID * 100, so view 3 sits at 300 and views order by
  // ID unless placed.
  if (v.position == 0) v.position = static_cast<double>(v.id) * 100;
  views[v.id] = v;
  MarkProjectStale(v.project_id);
  return v.id;
}

int64_t FakeMorvane::State::AddBucketLocked(FakeBucket b) {
  if (b.id == 0) b.id = NextID(buckets);
  if (b.position == 0) b.position = static_cast<double>(b.id) * 100;
  buckets[b.id] = b;
  // The first bucket is the view's default one.
  if (auto v = views.find(b.view_id); v != views.end()) MarkProjectStale(v->second.project_id);
  return b.id;
}

int64_t FakeMorvane::State::AddTaskLocked(FakeTask t) {
  if (t.id == 0) t.id = NextID(tasks);
  // The next index after the project's highest: indexes 1, 2 and 5 give 6; a project's first task
  // gets 1.
  if (t.index == 0) {
    int64_t max_index = 0;
    for (const auto& [id, other] : tasks) {
      if (other.project_id == t.project_id) max_index = std::max(max_index, other.index);
    }
    t.index = max_index + 1;
  }
  if (t.created.empty()) t.created = Now();
  // updated defaults to created, so a new task shares one clock reading.
  if (t.updated.empty()) t.updated = t.created;
  if (t.position == 0) t.position = static_cast<double>(t.id) * 65536;
  // A new task lands in the first bucket of every kanban view of its project.
  for (const auto& [vid, v] : views) {
    if (v.project_id != t.project_id || v.view_kind != "kanban" || t.buckets.contains(vid)) continue;
    const FakeBucket* first = nullptr;
    for (const auto& [bid, b] : buckets) {
      // The first bucket is the one with the lowest position; buckets the caller already gave for
      // a view are kept.
      if (b.view_id == vid && (first == nullptr || b.position < first->position)) first = &b;
    }
    if (first != nullptr) t.buckets[vid] = first->id;
  }
  tasks[t.id] = t;
  return t.id;
}

int64_t FakeMorvane::State::AddLabelLocked(FakeLabel l) {
  if (l.id == 0) l.id = NextID(labels);
  if (l.created.empty()) l.created = Now();
  if (l.updated.empty()) l.updated = l.created;
  labels[l.id] = l;
  return l.id;
}

void FakeMorvane::State::AddRelationLocked(int64_t task_id, int64_t other_task_id, const std::string& kind) {
  const std::string created = Now();
  relations.push_back({task_id, other_task_id, kind, created});
  // Both directions share one timestamp, and a relation of a task to itself is stored only once.
  if (task_id != other_task_id) relations.push_back({other_task_id, task_id, CounterpartKind(kind), created});
}

void FakeMorvane::State::MakeDefaultViews(int64_t project_id) {
  for (FakeView v : default_views) {
    // Each template is copied with its ID cleared, so every project gets views of its own.
    v.id = 0;
    v.project_id = project_id;
    const int64_t vid = AddViewLocked(v);
    if (v.view_kind != "kanban") continue;
    // With no default bucket titles this stays 0, leaving the view without a done bucket.
    int64_t done_bucket = 0;
    for (const std::string& title : default_kanban_buckets) {
      done_bucket = AddBucketLocked({.view_id = vid, .title = title});
    }
    // The last default bucket is where done tasks go, as in a fresh board.
    views[vid].done_bucket_id = done_bucket;
  }
}

const FakeUser* FakeMorvane::State::FindUserByName(const std::string& username) const {
  for (const auto& [id, u] : users) {
    if (u.username == username) return &u;
  }
  return nullptr;
}

void FakeMorvane::State::SetDone(FakeTask& t, bool done) {
  // done_at is set only on the change to done, so marking an already done task again keeps its
  // first time.
  if (done && !t.done) t.done_at = Now();
  if (!done) t.done_at.clear();
  t.done = done;
  // Marking undone clears done_at but leaves the task in whatever buckets it is in.
  if (!done) return;
  for (const auto& [vid, v] : views) {
    // The task moves to the done bucket of each view of its project that names one still stored.
    if (v.project_id == t.project_id && v.done_bucket_id != 0 && buckets.contains(v.done_bucket_id)) {
      t.buckets[vid] = v.done_bucket_id;
    }
  }
}

int FakeMorvane::State::Access(const FakeProject& project, int64_t user_id) const {
  // Shares of a parent project reach its children; the walk is bounded against parent cycles.
  const FakeProject* p = &project;
  for (int depth = 0; p != nullptr && depth < 64; ++depth) {
    // An unowned project or one owned by the user grants 3 at any level, so a child owned by
    // someone else still gives 3 when its parent is unowned.
    if (p->owner_id == 0 || p->owner_id == user_id) return 3;
    int best = 0;
    for (const auto& [id, s] : shares) {
      // Share permissions 0, 1 and 2 become 1, 2 and 3; the nearest level with any share wins even
      // if an ancestor grants more.
      if (s.project_id == p->id && s.user_id == user_id) best = std::max(best, static_cast<int>(s.permission) + 1);
    }
    if (best > 0) return best;
    auto parent = projects.find(p->parent_project_id);
    p = (p->parent_project_id == 0 || parent == projects.end()) ? nullptr : &parent->second;
  }
  return 0;
}

}  // namespace tolvy::testsupport
