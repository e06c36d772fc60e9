// Project endpoints of the stand-in server: projects, views, buckets, bucket moves and shares.
#include <algorithm>
#include <cctype>

#include "support/fake_api_common.h"

namespace tolvy::testsupport {

// Looks up project `id` and requires the caller's access level to be at least `need`. A missing
// project gives 404 before any access check, so a caller never sees 403 for an id that does not
// exist. On failure it fills `r` and returns null, and callers return `r` as is. In this file
// `need` is 1 for reads, 2 for bucket work and parent projects, and 3 for creating views and
// shares.
FakeProject* ProjectFor(Call& c, int64_t id, int need, Reply& r) {
  auto it = c.st.projects.find(id);
  if (it == c.st.projects.end()) {
    r = ErrorReply(404, "This project does not exist.", 3001);
    return nullptr;
  }
  if (c.st.Access(it->second, c.user_id) < need) {
    r = ErrorReply(403, "Forbidden", 403);
    return nullptr;
  }
  return &it->second;
}

// Access is judged through the task's project. The level check runs only when that project is
// found in `projects`; otherwise the task is returned without one. A missing task gives 404 with
// its own error code, distinct from the project one.
FakeTask* TaskFor(Call& c, int64_t id, int need, Reply& r) {
  auto it = c.st.tasks.find(id);
  if (it == c.st.tasks.end()) {
    r = ErrorReply(404, "This task does not exist.", 4002);
    return nullptr;
  }
  auto p = c.st.projects.find(it->second.project_id);
  if (p != c.st.projects.end() && c.st.Access(p->second, c.user_id) < need) {
    r = ErrorReply(403, "Forbidden", 403);
    return nullptr;
  }
  return &it->second;
}

namespace {

// An empty identifier passes because `all_of` over no characters is true, so the field is
// optional. "ab12" passes, "ab-1" fails on the dash, and any 11-character text fails on length.
// Each char is widened to unsigned char before `isalnum`, which keeps bytes above 127 valid input
// for it.
bool IdentifierOK(const std::string& s) {
  return s.size() <= 10 && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isalnum(ch); });
}

Reply ListProjects(Call& c) {
  // Runs before `project_texts` is read below, so whatever it refreshes is in place for this
  // listing.
  c.st.RenderStaleProjects();
  std::vector<const FakeProject*> visible;
  for (const auto& [id, p] : c.st.projects) {
    if (c.st.Access(p, c.user_id) >= 1) visible.push_back(&p);
  }
  // Stable sort by position; projects with equal positions keep the map's iteration order.
  std::stable_sort(visible.begin(), visible.end(),
                   [](const FakeProject* a, const FakeProject* b) { return a->position < b->position; });
  // Only the requested page's indexes are rendered. A cached text from `project_texts` is used as
  // is; otherwise the project is serialised with `ProjectJSON`.
  return PagedTextReply(c, visible.size(), [&](size_t i, std::string& out) {
    auto text = c.st.project_texts.find(visible[i]->id);
    out += text != c.st.project_texts.end() ? text->second : c.st.ProjectJSON(*visible[i]).dump();
  });
}

Reply GetProject(Call& c) {
  Reply r;
  FakeProject* p = ProjectFor(c, c.ids[0], 1, r);
  return p == nullptr ? r : JSONReply(200, c.st.ProjectJSON(*p));
}

// Every field is read before any is judged. Type errors collected in `f.bad` are reported first,
// then the blank title, the identifier format, identifier uniqueness and finally the parent
// project's access.
Reply CreateProject(Call& c) {
  Reply r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  FakeProject p;
  p.title = f.Str("title").value_or("");
  p.description = f.Str("description").value_or("");
  p.identifier = f.Str("identifier").value_or("");
  p.archived = f.Bool("is_archived").value_or(false);
  p.parent_project_id = f.Int("parent_project_id").value_or(0);
  p.position = f.Num("position").value_or(0);
  if (!f.bad.empty()) return f.BadReply();
  // A title made only of spaces, tabs or line breaks counts as empty, e.g. " \t" is rejected.
  if (p.title.find_first_not_of(" \t\r\n") == std::string::npos) {
    return ErrorReply(400, "The project title cannot be empty.", 3003);
  }
  if (!IdentifierOK(p.identifier)) {
    return ErrorReply(400, "The project identifier must be at most 10 letters or digits.", 3004);
  }
  for (const auto& [id, other] : c.st.projects) {
    // Uniqueness applies only to non-empty identifiers, so any number of projects may have none.
    if (!p.identifier.empty() && other.identifier == p.identifier) {
      return ErrorReply(400, "A project with this identifier already exists.", 3005);
    }
  }
  // A parent must exist and grant the caller level 2; `ProjectFor` writes the 404 or 403 into `r`.
  if (p.parent_project_id != 0 && ProjectFor(c, p.parent_project_id, 2, r) == nullptr) return r;
  p.owner_id = c.user_id;
  // The id is assigned on insertion, so the default position can only be derived afterwards and is
  // written to the stored entry, not to `p`.
  const int64_t id = c.st.AddProjectLocked(p);
  // Position 0 means none was given: project 3 gets 3 * 65536 = 196608, so projects without a
  // position list in creation order with room to insert between them.
  if (p.position == 0) c.st.projects[id].position = static_cast<double>(id) * 65536;
  c.st.MakeDefaultViews(id);
  return JSONReply(201, c.st.ProjectJSON(c.st.projects[id]));
}

// ---- Views.

FakeView* ViewFor(Call& c, int need, Reply& r) {
  if (ProjectFor(c, c.ids[0], need, r) == nullptr) return nullptr;
  auto it = c.st.views.find(c.ids[1]);
  if (it == c.st.views.end() || it->second.project_id != c.ids[0]) {
    r = ErrorReply(404, "This project view does not exist.", 3012);
    return nullptr;
  }
  return &it->second;
}

Reply ListViews(Call& c) {
  Reply r;
  if (ProjectFor(c, c.ids[0], 1, r) == nullptr) return r;
  std::vector<const FakeView*> list;
  for (const auto& [id, v] : c.st.views) {
    if (v.project_id == c.ids[0]) list.push_back(&v);
  }
  // Views are ordered by position, with ties left in map order.
  std::stable_sort(list.begin(), list.end(), [](const FakeView* a, const FakeView* b) { return a->position < b->position; });
  std::vector<json> items;
  for (const FakeView* v : list) items.push_back(c.st.ViewJSON(*v));
  return PagedReply(c, items);
}

Reply GetView(Call& c) {
  Reply r;
  FakeView* v = ViewFor(c, 1, r);
  return v == nullptr ? r : JSONReply(200, c.st.ViewJSON(*v));
}

Reply CreateView(Call& c) {
  Reply r;
  // Creating a view needs level 3 on the project, checked before the body is parsed.
  if (ProjectFor(c, c.ids[0], 3, r) == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  FakeView v{.project_id = c.ids[0]};
  v.title = f.Str("title").value_or("");
  v.view_kind = f.Str("view_kind").value_or("list");
  v.bucket_configuration_mode = f.Str("bucket_configuration_mode").value_or("");
  if (!f.bad.empty()) return f.BadReply();
  // Unlike project and bucket titles, only the exact empty string is rejected here; " " is
  // accepted.
  if (v.title.empty()) return ErrorReply(400, "The view title cannot be empty.", 3013);
  const int64_t id = c.st.AddViewLocked(v);
  return JSONReply(201, c.st.ViewJSON(c.st.views[id]));
}

// ---- Buckets.

FakeView* KanbanViewFor(Call& c, int need, Reply& r) {
  // `ViewFor` errors (403, 404) take precedence over the 400 for a non-kanban view.
  FakeView* v = ViewFor(c, need, r);
  if (v != nullptr && v->view_kind != "kanban") {
    r = ErrorReply(400, "This view is not a kanban view.", 3014);
    return nullptr;
  }
  return v;
}

Reply ListBuckets(Call& c) {
  Reply r;
  FakeView* v = KanbanViewFor(c, 1, r);
  if (v == nullptr) return r;
  std::vector<const FakeBucket*> list;
  for (const auto& [id, b] : c.st.buckets) {
    if (b.view_id == v->id) list.push_back(&b);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const FakeBucket* a, const FakeBucket* b) { return a->position < b->position; });
  std::vector<json> items;
  for (const FakeBucket* b : list) items.push_back(c.st.BucketJSON(*b));
  return PagedReply(c, items);
}

Reply CreateBucket(Call& c) {
  Reply r;
  // Creating a bucket needs level 2; the PUT and POST routes both land here.
  FakeView* v = KanbanViewFor(c, 2, r);
  if (v == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  FakeBucket b{.view_id = v->id};
  b.title = f.Str("title").value_or("");
  b.limit = f.Int("limit").value_or(0);
  // Unlike projects, a missing position stays 0 and is not derived from the id.
  b.position = f.Num("position").value_or(0);
  if (!f.bad.empty()) return f.BadReply();
  if (b.title.find_first_not_of(" \t\r\n") == std::string::npos) {
    return ErrorReply(400, "The bucket title cannot be empty.", 10003);
  }
  const int64_t id = c.st.AddBucketLocked(b);
  return JSONReply(201, c.st.BucketJSON(c.st.buckets[id]));
}

Reply DeleteBucket(Call& c) {
  Reply r;
  FakeView* v = KanbanViewFor(c, 2, r);
  if (v == nullptr) return r;
  auto it = c.st.buckets.find(c.ids[2]);
  if (it == c.st.buckets.end() || it->second.view_id != v->id) {
    return ErrorReply(404, "This bucket does not exist.", 10001);
  }
  // The fallback is the other bucket of this view with the lowest position. With strict `<`, the
  // first such bucket in map order wins a tie. Example: buckets A(1), B(2), C(3), deleting A sends
  // its tasks to B.
  const FakeBucket* fallback = nullptr;
  for (const auto& [id, b] : c.st.buckets) {
    if (b.view_id == v->id && id != c.ids[2] && (fallback == nullptr || b.position < fallback->position)) {
      fallback = &b;
    }
  }
  // A view must keep at least one bucket, so deleting its only one is refused with 412.
  if (fallback == nullptr) return ErrorReply(412, "You cannot remove the last bucket on this project view.", 10005);
  // Only each task's entry for this view is rewritten; its buckets in other views stay as they
  // are.
  for (auto& [id, t] : c.st.tasks) {
    auto tb = t.buckets.find(v->id);
    if (tb != t.buckets.end() && tb->second == c.ids[2]) tb->second = fallback->id;
  }
  // A done bucket id of 0 is what `MoveTaskToBucket` reads as "no done bucket".
  if (v->done_bucket_id == c.ids[2]) v->done_bucket_id = 0;
  c.st.buckets.erase(it);
  // Bucket changes alter the project's rendered state, so its cached listing text is flagged here.
  c.st.MarkProjectStale(v->project_id);
  return JSONReply(200, {{"message", "Successfully deleted."}});
}

Reply MoveTaskToBucket(Call& c) {
  Reply r;
  FakeView* v = KanbanViewFor(c, 2, r);
  if (v == nullptr) return r;
  auto b = c.st.buckets.find(c.ids[2]);
  // The bucket must belong to this view, otherwise it is reported as missing.
  if (b == c.st.buckets.end() || b->second.view_id != v->id) {
    return ErrorReply(404, "This bucket does not exist.", 10001);
  }
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto task_id = f.Int("task_id");
  if (!f.bad.empty()) return f.BadReply();
  // A wrongly typed `task_id` has already been rejected via `f.bad`; this catches only its
  // absence.
  if (!task_id) return ErrorReply(400, "task_id is required.", 2002);
  FakeTask* t = TaskFor(c, *task_id, 2, r);
  if (t == nullptr) return r;
  // The task must live in the view's project, and the caller needs level 2 on it too.
  if (t->project_id != v->project_id) return ErrorReply(400, "The task does not belong to this project.", 10004);
  t->buckets[v->id] = b->first;
  // Entering the done bucket marks the task done. Leaving it for another bucket marks it undone
  // only if the view has a done bucket. With done_bucket_id 7, moving a done task to bucket 5
  // clears done; with done_bucket_id 0, done is untouched.
  if (v->done_bucket_id == b->first) {
    c.st.SetDone(*t, true);
  } else if (t->done && v->done_bucket_id != 0) {
    c.st.SetDone(*t, false);
  }
  t->updated = c.st.Now();
  return JSONReply(200, {{"task_id", t->id}, {"bucket_id", b->first}, {"project_view_id", v->id}});
}

// ---- Shares.

Reply ListShares(Call& c) {
  Reply r;
  if (ProjectFor(c, c.ids[0], 1, r) == nullptr) return r;
  std::vector<json> items;
  // Shares are listed in map order, without sorting.
  for (const auto& [id, s] : c.st.shares) {
    if (s.project_id == c.ids[0]) items.push_back(c.st.ShareJSON(s));
  }
  return PagedReply(c, items);
}

Reply ShareProject(Call& c) {
  Reply r;
  // Sharing needs level 3 on the project.
  if (ProjectFor(c, c.ids[0], 3, r) == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto username = f.Str("username");
  auto permission = f.Int("permission");
  if (!f.bad.empty()) return f.BadReply();
  const int64_t perm = permission.value_or(0);
  // An absent permission counts as 0; only 0, 1 and 2 are accepted.
  if (perm < 0 || perm > 2) return ErrorReply(400, "The permission is invalid.", 2001);
  // A missing username gives the same 404 as an unknown one.
  const FakeUser* u = username ? c.st.FindUserByName(*username) : nullptr;
  if (u == nullptr) return ErrorReply(404, "The user does not exist.", 1005);
  // At most one share per user and project; a second gives 409 instead of updating the first.
  for (const auto& [id, s] : c.st.shares) {
    if (s.project_id == c.ids[0] && s.user_id == u->id) {
      return ErrorReply(409, "The user already has access to this project.", 3010);
    }
  }
  FakeShare s{.project_id = c.ids[0], .user_id = u->id, .username = u->username, .permission = perm};
  // The id comes from `NextID` over the current shares and is set before the share is stored under
  // it.
  s.id = FakeMorvane::State::NextID(c.st.shares);
  s.created = c.st.Now();
  c.st.shares[s.id] = s;
  return JSONReply(201, c.st.ShareJSON(s));
}

}  // namespace

// Each `{id}` placeholder fills the next slot of `c.ids`, which is why the bucket handlers read
// the project, view and bucket from `c.ids[0]`, `[1]` and `[2]`. Bucket creation and task moves
// accept both PUT and POST.
std::vector<Route> ProjectRoutes() {
  return {
      {"GET", "/projects", "projects", "read_all", true, ListProjects},
      {"POST", "/projects", "projects", "create", true, CreateProject},
      {"GET", "/projects/{id}", "projects", "read_one", true, GetProject},
      {"GET", "/projects/{id}/views", "projects_views", "read_all", true, ListViews},
      {"POST", "/projects/{id}/views", "projects_views", "create", true, CreateView},
      {"GET", "/projects/{id}/views/{id}", "projects_views", "read_one", true, GetView},
      {"GET", "/projects/{id}/views/{id}/buckets", "projects", "views_buckets", true, ListBuckets},
      {"PUT", "/projects/{id}/views/{id}/buckets", "projects", "views_buckets_put", true, CreateBucket},
      {"POST", "/projects/{id}/views/{id}/buckets", "projects", "views_buckets_post", true, CreateBucket},
      {"DELETE", "/projects/{id}/views/{id}/buckets/{id}", "projects", "views_buckets_delete", true, DeleteBucket},
      {"POST", "/projects/{id}/views/{id}/buckets/{id}/tasks", "projects", "views_buckets_tasks", true,
       MoveTaskToBucket},
      {"PUT", "/projects/{id}/views/{id}/buckets/{id}/tasks", "projects", "views_buckets_tasks_put", true,
       MoveTaskToBucket},
      {"GET", "/projects/{id}/users", "projects_users", "read_all", true, ListShares},
      {"POST", "/projects/{id}/users", "projects_users", "create", true, ShareProject},
  };
}

}  // namespace tolvy::testsupport
