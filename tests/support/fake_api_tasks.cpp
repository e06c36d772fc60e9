// Task endpoints of the stand-in server: tasks, comments, relations, assignees and task labels.
#include <algorithm>
#include <set>

#include "support/fake_api_common.h"

namespace tolvy::testsupport {
namespace {

// The relation kinds `CreateRelation` accepts; a match must be exact, so case counts.
const std::set<std::string> kRelationKinds = {"unknown",    "subtask",     "parenttask", "related",
                                              "duplicateof", "duplicates", "blocking",   "blocked",
                                              "precedes",   "follows",     "copiedfrom", "copiedto"};

Reply Deleted() { return JSONReply(200, {{"message", "Successfully deleted."}}); }

// A date field of a task body: an RFC 3339 text, or null/absent/the zero time for none.
bool ReadDate(Fields& f, const char* key, std::string& out) {
  // An absent key leaves `out` unchanged and reports success. A false return leaves the key in
  // `f.bad` for the caller's `BadReply`.
  if (!f.Present(key)) return true;
  auto v = f.Str(key);
  if (!f.bad.empty()) return false;
  // Any text starting "0001-01-01", such as "0001-01-01T00:00:00Z", clears the date just as null
  // does.
  if (!v || v->starts_with("0001-01-01")) {
    out.clear();
    return true;
  }
  if (!ParseRFC3339(*v)) {
    f.bad = key;
    return false;
  }
  out = *v;
  return true;
}

// Applies the members of a task body to `t`; `merge` gives null the meaning "clear".
std::optional<Reply> ApplyTaskFields(FakeMorvane::State& st, const json& body, FakeTask& t, bool merge) {
  Fields f{body};
  // Changes go into a copy and are committed only after every check passes, so a rejected body
  // leaves `t` untouched.
  FakeTask next = t;
  if (f.Present("title")) {
    auto v = f.Str("title");
    if (!f.bad.empty()) return f.BadReply();
    // A present title must be non-blank even when merging; null is rejected as well.
    if (!v || v->find_first_not_of(" \t\r\n") == std::string::npos) {
      return ErrorReply(400, "Task title cannot be empty.", 4001);
    }
    next.title = *v;
  }
  // Example: {"priority": null} sets priority to 0 when merging but leaves it unchanged otherwise.
  // An absent key never changes anything.
  if (auto v = f.Str("description"); v || (merge && f.Present("description"))) next.description = v.value_or("");
  if (auto v = f.Int("priority"); v || (merge && f.Present("priority"))) next.priority = v.value_or(0);
  if (auto v = f.Num("percent_done"); v || (merge && f.Present("percent_done"))) next.percent_done = v.value_or(0);
  std::optional<bool> done = f.Bool("done");
  // When merging, null for done means false; a wrongly typed done stays unset, and `f.bad` rejects
  // it below.
  if (!done && merge && f.Present("done") && f.bad.empty()) done = false;
  // The date readers stop at the first bad date, and the trailing `f.bad` check also catches type
  // errors from the earlier fields.
  if (!ReadDate(f, "start_date", next.start_date) || !ReadDate(f, "due_date", next.due_date) ||
      !ReadDate(f, "end_date", next.end_date) || !f.bad.empty()) {
    return f.BadReply();
  }
  t = next;
  // `SetDone` runs on the committed task, so it sees the new field values.
  if (done) st.SetDone(t, *done);
  return std::nullopt;
}

Reply ListTasks(Call& c, const std::vector<int64_t>& project_ids) {
  FakeMorvane::State& st = c.st;
  std::shared_ptr<TaskFilter> filter;
  const std::string expr = c.req.Query("filter");
  if (!expr.empty()) {
    std::string error;
    // A filter that does not parse gives 400 with the parser's message appended.
    filter = ParseTaskFilter(expr, error);
    if (!filter) return ErrorReply(400, "Invalid filter expression: " + error, 4024);
  }
  const std::vector<std::string> expand = c.req.QueryAll("expand");
  const bool with_buckets = std::find(expand.begin(), expand.end(), "buckets") != expand.end();
  // The search is a case-insensitive substring match on the title, e.g. "buy" matches "Buy Milk".
  const std::string search = Lower(c.req.Query("s"));
  std::vector<const FakeTask*> found;
  for (const auto& [id, t] : st.tasks) {
    if (std::find(project_ids.begin(), project_ids.end(), t.project_id) == project_ids.end()) continue;
    if (filter && !FilterMatches(*filter, t)) continue;
    if (!search.empty() && Lower(t.title).find(search) == std::string::npos) continue;
    found.push_back(&t);
  }
  const std::string sort_by = c.req.Query("sort_by");
  // Descending order only for exactly "desc"; any other value sorts ascending.
  const bool desc = c.req.Query("order_by") == "desc";
  // Unknown or absent `sort_by` sorts by id. For "done", undone tasks (0) come before done ones
  // (1) in ascending order.
  auto key = [&](const FakeTask* t) -> double {
    if (sort_by == "index") return static_cast<double>(t->index);
    if (sort_by == "priority") return static_cast<double>(t->priority);
    if (sort_by == "done") return t->done ? 1 : 0;
    if (sort_by == "position") return t->position;
    return static_cast<double>(t->id);
  };
  // Stable sort, so tasks with equal keys keep the task map's order.
  std::stable_sort(found.begin(), found.end(), [&](const FakeTask* a, const FakeTask* b) {
    return desc ? key(a) > key(b) : key(a) < key(b);
  });
  // Only the page asked for is rendered: a long listing costs the stand-in one page per request.
  return PagedReply(c, static_cast<int64_t>(found.size()),
                    [&](size_t i) { return st.TaskJSON(*found[i], with_buckets); });
}

Reply ListProjectTasks(Call& c) {
  Reply r;
  if (ProjectFor(c, c.ids[0], 1, r) == nullptr) return r;
  return ListTasks(c, {c.ids[0]});
}

// Projects the caller cannot read are skipped silently, so no readable project means an empty list
// rather than an error.
Reply ListAllTasks(Call& c) {
  std::vector<int64_t> readable;
  for (const auto& [id, p] : c.st.projects) {
    if (c.st.Access(p, c.user_id) >= 1) readable.push_back(id);
  }
  return ListTasks(c, readable);
}

Reply TaskByIndex(Call& c) {
  Reply r;
  if (ProjectFor(c, c.ids[0], 1, r) == nullptr) return r;
  for (const auto& [id, t] : c.st.tasks) {
    // The second path number is the task's per-project index, not its id; the first match in map
    // order is returned, always with buckets.
    if (t.project_id == c.ids[0] && t.index == c.ids[1]) return JSONReply(200, c.st.TaskJSON(t, true));
  }
  return ErrorReply(404, "This task does not exist.", 4002);
}

Reply CreateTask(Call& c) {
  Reply r;
  if (ProjectFor(c, c.ids[0], 2, r) == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  // Checked here because the non-merge `ApplyTaskFields` validates a title only when one is
  // present.
  if (!body->contains("title")) return ErrorReply(400, "Task title cannot be empty.", 4001);
  FakeTask t;
  t.project_id = c.ids[0];
  // Not a merge, so nulls in the body leave the new task's defaults in place.
  if (auto err = ApplyTaskFields(c.st, *body, t, false)) return *err;
  Fields f{*body};
  const int64_t bucket_id = f.Int("bucket_id").value_or(0);
  if (!f.bad.empty()) return f.BadReply();
  if (bucket_id != 0) {
    auto b = c.st.buckets.find(bucket_id);
    // The bucket must belong to a view of the task's own project; it is recorded under that view.
    if (b == c.st.buckets.end() || c.st.views.at(b->second.view_id).project_id != t.project_id) {
      return ErrorReply(404, "This bucket does not exist.", 10001);
    }
    t.buckets[b->second.view_id] = bucket_id;
  }
  // Done is stripped before insertion and reapplied through `SetDone` on the stored entry, so a
  // task created done goes through the same path as an update. Any `done_at` from before is
  // cleared.
  const bool done = t.done;
  t.done = false;
  t.done_at.clear();
  const int64_t id = c.st.AddTaskLocked(t);
  if (done) c.st.SetDone(c.st.tasks[id], true);
  return JSONReply(201, c.st.TaskJSON(c.st.tasks[id], false));
}

Reply GetTask(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 1, r);
  if (t == nullptr) return r;
  const std::vector<std::string> expand = c.req.QueryAll("expand");
  // Buckets are included only when an `expand` value is exactly "buckets".
  return JSONReply(200, c.st.TaskJSON(*t, std::find(expand.begin(), expand.end(), "buckets") != expand.end()));
}

Reply PatchTask(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  // Only the media type before any ';' is compared, lowercased. "Application/Merge-Patch+JSON;
  // charset=utf-8" passes; plain "application/json" gives 415. The task lookup runs first, so 404
  // and 403 win over 415.
  const std::string type = Lower(c.req.content_type.substr(0, c.req.content_type.find(';')));
  if (type != "application/merge-patch+json") {
    return ErrorReply(415, "A task update must be sent as application/merge-patch+json.", 4025);
  }
  auto body = ObjectBody(c, r);
  if (!body) return r;
  if (auto err = ApplyTaskFields(c.st, *body, *t, true)) return *err;
  t->updated = c.st.Now();
  return JSONReply(200, c.st.TaskJSON(*t, false));
}

Reply BulkUpdateTasks(Call& c) {
  Reply r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  auto ids = body->find("task_ids");
  // A missing, non-array or empty `task_ids` is rejected with the same message.
  if (ids == body->end() || !ids->is_array() || ids->empty()) return ErrorReply(400, "task_ids is required.", 2002);
  // A missing `fields` becomes an empty object, which only refreshes `updated` on each task.
  json fields = body->value("fields", json::object());
  if (!fields.is_object()) return ErrorReply(400, "Invalid value for fields.", 2002);
  std::vector<FakeTask*> targets;
  // Every id is validated and resolved before any task changes, so a bad or forbidden id aborts
  // with nothing modified. A repeated id is applied and listed twice.
  for (const json& id : *ids) {
    if (!id.is_number_integer()) return ErrorReply(400, "Invalid value for task_ids.", 2002);
    FakeTask* t = TaskFor(c, id.get<int64_t>(), 2, r);
    if (t == nullptr) return r;
    targets.push_back(t);
  }
  json out = json::array();
  for (FakeTask* t : targets) {
    // Whether `ApplyTaskFields` fails depends only on `fields`, so a failure happens on the first
    // task before any is changed.
    if (auto err = ApplyTaskFields(c.st, fields, *t, true)) return *err;
    t->updated = c.st.Now();
    out.push_back(c.st.TaskJSON(*t, false));
  }
  return JSONReply(200, out);
}

Reply SetTaskPosition(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto pos = f.Num("position");
  if (!f.bad.empty()) return f.BadReply();
  // A body without `position` moves the task to position 0.
  t->position = pos.value_or(0);
  t->updated = c.st.Now();
  return JSONReply(200, {{"task_id", t->id}, {"position", t->position}});
}

Reply DeleteTask(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  // The id is kept in a local so that the filters and the final erase need not read through `t`.
  const int64_t id = t->id;
  // Relations are removed from both sides and comments by task. Assignees and labels are held on
  // the task itself and go with it.
  std::erase_if(c.st.relations, [&](const FakeRelation& rel) { return rel.task_id == id || rel.other_task_id == id; });
  std::erase_if(c.st.comments, [&](const auto& kv) { return kv.second.task_id == id; });
  c.st.tasks.erase(id);
  return Deleted();
}

// ---- Comments.

Reply ListComments(Call& c) {
  Reply r;
  if (TaskFor(c, c.ids[0], 1, r) == nullptr) return r;
  std::vector<json> items;
  for (const auto& [id, cm] : c.st.comments) {
    // Comments are listed in map order.
    if (cm.task_id == c.ids[0]) items.push_back(c.st.CommentJSON(cm));
  }
  return PagedReply(c, items);
}

FakeComment* CommentFor(Call& c, Reply& r) {
  auto it = c.st.comments.find(c.ids[1]);
  // A comment on another task gives the same 404 as a missing one; callers check the task first.
  if (it == c.st.comments.end() || it->second.task_id != c.ids[0]) {
    r = ErrorReply(404, "This task comment does not exist.", 4015);
    return nullptr;
  }
  return &it->second;
}

Reply CreateComment(Call& c) {
  Reply r;
  if (TaskFor(c, c.ids[0], 2, r) == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto text = f.Str("comment");
  if (!f.bad.empty()) return f.BadReply();
  // Only the empty string is refused; a comment of spaces is kept.
  if (!text || text->empty()) return ErrorReply(400, "The comment cannot be empty.", 4016);
  FakeComment cm{.task_id = c.ids[0], .author_id = c.user_id, .comment = *text};
  cm.id = FakeMorvane::State::NextID(c.st.comments);
  cm.created = cm.updated = c.st.Now();
  c.st.comments[cm.id] = cm;
  return JSONReply(201, c.st.CommentJSON(cm));
}

Reply GetComment(Call& c) {
  Reply r;
  if (TaskFor(c, c.ids[0], 1, r) == nullptr) return r;
  FakeComment* cm = CommentFor(c, r);
  return cm == nullptr ? r : JSONReply(200, c.st.CommentJSON(*cm));
}

Reply UpdateComment(Call& c) {
  Reply r;
  if (TaskFor(c, c.ids[0], 2, r) == nullptr) return r;
  FakeComment* cm = CommentFor(c, r);
  if (cm == nullptr) return r;
  // Only the author may edit, and write access to the task is needed as well.
  if (cm->author_id != c.user_id) return ErrorReply(403, "Forbidden", 403);
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto text = f.Str("comment");
  if (!f.bad.empty()) return f.BadReply();
  if (!text || text->empty()) return ErrorReply(400, "The comment cannot be empty.", 4016);
  cm->comment = *text;
  cm->updated = c.st.Now();
  return JSONReply(200, c.st.CommentJSON(*cm));
}

Reply DeleteComment(Call& c) {
  Reply r;
  // No author check here: write access to the task is enough to delete any of its comments.
  if (TaskFor(c, c.ids[0], 2, r) == nullptr) return r;
  FakeComment* cm = CommentFor(c, r);
  if (cm == nullptr) return r;
  c.st.comments.erase(cm->id);
  return Deleted();
}

// ---- Relations.

Reply CreateRelation(Call& c) {
  Reply r;
  if (TaskFor(c, c.ids[0], 2, r) == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto other = f.Int("other_task_id");
  auto kind = f.Str("relation_kind");
  if (!f.bad.empty()) return f.BadReply();
  // The kind is validated before the other task, so a bad kind wins over a missing task.
  if (!kind || !kRelationKinds.contains(*kind)) return ErrorReply(400, "The task relation kind is invalid.", 4009);
  // An absent `other_task_id` gives a fresh 404; otherwise `r` carries `TaskFor`'s 404 or 403. The
  // other task needs only read access.
  if (!other || TaskFor(c, *other, 1, r) == nullptr) return other ? r : ErrorReply(404, "This task does not exist.", 4002);
  if (*other == c.ids[0]) return ErrorReply(400, "A task cannot be related to itself.", 4010);
  // Only an identical relation in the same direction counts as a duplicate; the same pair with
  // another kind is allowed.
  for (const FakeRelation& rel : c.st.relations) {
    if (rel.task_id == c.ids[0] && rel.other_task_id == *other && rel.relation_kind == *kind) {
      return ErrorReply(409, "The task relation already exists.", 4011);
    }
  }
  c.st.AddRelationLocked(c.ids[0], *other, *kind);
  // `created` is read from the last element of `relations` after the add.
  return JSONReply(201, {{"task_id", c.ids[0]},
                         {"other_task_id", *other},
                         {"relation_kind", *kind},
                         {"created_by", c.st.UserJSON(c.user_id)},
                         {"created", c.st.relations.back().created}});
}

Reply DeleteRelation(Call& c) {
  Reply r;
  if (TaskFor(c, c.ids[0], 2, r) == nullptr) return r;
  // The kind comes from the `{s}` path segment, and the other task from the second `{id}`.
  const std::string& kind = c.words[0];
  const int64_t other = c.ids[1];
  auto it = std::find_if(c.st.relations.begin(), c.st.relations.end(), [&](const FakeRelation& rel) {
    return rel.task_id == c.ids[0] && rel.other_task_id == other && rel.relation_kind == kind;
  });
  if (it == c.st.relations.end()) return ErrorReply(404, "The task relation does not exist.", 4008);
  c.st.relations.erase(it);
  // The counterpart on the other task goes with it.
  std::erase_if(c.st.relations, [&](const FakeRelation& rel) {
    return rel.task_id == other && rel.other_task_id == c.ids[0];
  });
  return Deleted();
}

// ---- Assignees.

Reply ListAssignees(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 1, r);
  if (t == nullptr) return r;
  std::vector<json> items;
  // Assignees are listed in the order they were added.
  for (int64_t uid : t->assignee_ids) items.push_back(c.st.UserJSON(uid));
  return PagedReply(c, items);
}

Reply AddAssignee(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto uid = f.Int("user_id");
  if (!f.bad.empty()) return f.BadReply();
  // The user must exist and be able to read the task's project; adding the same user twice gives
  // 409.
  if (!uid || !c.st.users.contains(*uid)) return ErrorReply(404, "The user does not exist.", 1005);
  if (c.st.Access(c.st.projects.at(t->project_id), *uid) < 1) {
    return ErrorReply(403, "The user does not have access to this task.", 4012);
  }
  if (std::find(t->assignee_ids.begin(), t->assignee_ids.end(), *uid) != t->assignee_ids.end()) {
    return ErrorReply(409, "This user is already assigned to that task.", 4006);
  }
  t->assignee_ids.push_back(*uid);
  return JSONReply(201, {{"user_id", *uid}, {"created", c.st.Now()}});
}

Reply BulkAssignees(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  auto list = body->find("assignees");
  // The whole list is checked before anything changes, so one bad entry leaves the assignees as
  // they were.
  if (list == body->end() || !list->is_array()) return ErrorReply(400, "Invalid value for assignees.", 2002);
  std::vector<int64_t> ids;
  for (const json& u : *list) {
    if (!u.is_object() || !u.contains("id") || !u["id"].is_number_integer()) {
      return ErrorReply(400, "Invalid value for assignees.", 2002);
    }
    const int64_t uid = u["id"].get<int64_t>();
    if (!c.st.users.contains(uid)) return ErrorReply(404, "The user does not exist.", 1005);
    ids.push_back(uid);
  }
  // Replaces the list outright; an empty array clears it. Unlike `AddAssignee`, there is no access
  // or duplicate check here.
  t->assignee_ids = ids;
  json out = json::array();
  for (int64_t uid : ids) out.push_back(c.st.UserJSON(uid));
  return JSONReply(201, {{"assignees", out}});
}

Reply RemoveAssignee(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  // `c.ids[1]` is a user id; only its first occurrence is removed.
  auto it = std::find(t->assignee_ids.begin(), t->assignee_ids.end(), c.ids[1]);
  if (it == t->assignee_ids.end()) return ErrorReply(404, "This user is not assigned to that task.", 4007);
  t->assignee_ids.erase(it);
  return Deleted();
}

// ---- Labels on tasks.

Reply ListTaskLabels(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 1, r);
  if (t == nullptr) return r;
  std::vector<json> items;
  // `at` looks up each label id stored on the task.
  for (int64_t lid : t->label_ids) items.push_back(c.st.LabelJSON(c.st.labels.at(lid)));
  return PagedReply(c, items);
}

Reply AddTaskLabel(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  Fields f{*body};
  auto lid = f.Int("label_id");
  if (!f.bad.empty()) return f.BadReply();
  // A label the caller cannot see gives the same 404 as a missing one.
  if (!lid || !c.st.labels.contains(*lid) || !LabelVisible(c.st, c.st.labels.at(*lid), c.user_id)) {
    return ErrorReply(404, "This label does not exist.", 6001);
  }
  if (std::find(t->label_ids.begin(), t->label_ids.end(), *lid) != t->label_ids.end()) {
    return ErrorReply(409, "This label already exists on the task.", 6004);
  }
  t->label_ids.push_back(*lid);
  return JSONReply(201, {{"label_id", *lid}, {"created", c.st.Now()}});
}

Reply BulkTaskLabels(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  auto list = body->find("labels");
  if (list == body->end() || !list->is_array()) return ErrorReply(400, "Invalid value for labels.", 2002);
  std::vector<int64_t> ids;
  // All entries are validated before the list is replaced. Unlike `AddTaskLabel`, there is no
  // visibility or duplicate check.
  for (const json& l : *list) {
    if (!l.is_object() || !l.contains("id") || !l["id"].is_number_integer()) {
      return ErrorReply(400, "Invalid value for labels.", 2002);
    }
    const int64_t lid = l["id"].get<int64_t>();
    if (!c.st.labels.contains(lid)) return ErrorReply(404, "This label does not exist.", 6001);
    ids.push_back(lid);
  }
  t->label_ids = ids;
  json out = json::array();
  for (int64_t lid : ids) out.push_back(c.st.LabelJSON(c.st.labels.at(lid)));
  return JSONReply(201, {{"labels", out}});
}

Reply RemoveTaskLabel(Call& c) {
  Reply r;
  FakeTask* t = TaskFor(c, c.ids[0], 2, r);
  if (t == nullptr) return r;
  // `c.ids[1]` is a label id; only its first occurrence is removed.
  auto it = std::find(t->label_ids.begin(), t->label_ids.end(), c.ids[1]);
  if (it == t->label_ids.end()) return ErrorReply(404, "This label does not exist on the task.", 6005);
  t->label_ids.erase(it);
  return Deleted();
}

}  // namespace

// `{s}` fills `c.words[0]` and each `{id}` the next `c.ids` slot. In the by-index route, the
// second slot is a per-project index rather than a task id.
std::vector<Route> TaskRoutes() {
  return {
      {"GET", "/tasks", "tasks", "read", true, ListAllTasks},
      {"POST", "/tasks/bulk", "tasks", "update_bulk", true, BulkUpdateTasks},
      {"GET", "/projects/{id}/tasks", "tasks", "read_all", true, ListProjectTasks},
      {"POST", "/projects/{id}/tasks", "tasks", "create", true, CreateTask},
      {"GET", "/projects/{id}/tasks/by-index/{id}", "projects", "tasks_by-index", true, TaskByIndex},
      {"GET", "/tasks/{id}", "tasks", "read_one", true, GetTask},
      {"PATCH", "/tasks/{id}", "tasks", "update", true, PatchTask},
      {"DELETE", "/tasks/{id}", "tasks", "delete", true, DeleteTask},
      {"POST", "/tasks/{id}/position", "tasks", "position", true, SetTaskPosition},
      {"GET", "/tasks/{id}/comments", "tasks_comments", "read_all", true, ListComments},
      {"POST", "/tasks/{id}/comments", "tasks_comments", "create", true, CreateComment},
      {"GET", "/tasks/{id}/comments/{id}", "tasks_comments", "read_one", true, GetComment},
      {"PUT", "/tasks/{id}/comments/{id}", "tasks_comments", "update", true, UpdateComment},
      {"DELETE", "/tasks/{id}/comments/{id}", "tasks_comments", "delete", true, DeleteComment},
      {"POST", "/tasks/{id}/relations", "tasks_relations", "create", true, CreateRelation},
      {"DELETE", "/tasks/{id}/relations/{s}/{id}", "tasks_relations", "delete", true, DeleteRelation},
      {"GET", "/tasks/{id}/assignees", "tasks_assignees", "read_all", true, ListAssignees},
      {"POST", "/tasks/{id}/assignees", "tasks_assignees", "create", true, AddAssignee},
      {"POST", "/tasks/{id}/assignees/bulk", "tasks_assignees", "update_bulk", true, BulkAssignees},
      {"DELETE", "/tasks/{id}/assignees/{id}", "tasks_assignees", "delete", true, RemoveAssignee},
      {"GET", "/tasks/{id}/labels", "tasks_labels", "read_all", true, ListTaskLabels},
      {"POST", "/tasks/{id}/labels", "tasks_labels", "create", true, AddTaskLabel},
      {"POST", "/tasks/{id}/labels/bulk", "tasks_labels", "update_bulk", true, BulkTaskLabels},
      {"DELETE", "/tasks/{id}/labels/{id}", "tasks_labels", "delete", true, RemoveTaskLabel},
  };
}

}  // namespace tolvy::testsupport
