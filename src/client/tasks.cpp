// Task, label and bucket operations.
#include <fmt/format.h>

#include "client/client.h"
#include "client/paging.h"

namespace tolvy::client {

namespace {

// The body of a move into a bucket.
struct bucketTask {
  int64_t TaskID = 0;
};
// The only field of the move body. The bucket itself is named by the request path.
constexpr auto RecordFields(std::type_identity<bucketTask>) {
  return std::make_tuple(Field("task_id", &bucketTask::TaskID));
}

}  // namespace

// Example: with BucketID 0, Buckets [absent, {ID 5, view 3}, {ID 7, view 0}] and viewID 4, the
// absent entry is skipped, 5 is in another view, and 7 is in no view, so 7 is returned. With
// viewID 0, 5 is returned.
int64_t Task::CurrentBucketID(int64_t viewID) const {
  if (BucketID != 0) return BucketID;
  for (const auto& b : Buckets) {
    if (!b) continue;
    if (viewID == 0 || b->ProjectViewID == viewID || b->ProjectViewID == 0) return b->ID;
  }
  return 0;
}

// Example: Filter "index = 12", Page 2, PerPage 0 and Expand ["buckets"] give filter, page=2 and
// expand=buckets. Per_page is left out.
support::Query TaskListOptions::values() const {
  support::Query q;
  if (!Filter.empty()) q["filter"] = {Filter};
  if (Page > 0) q["page"] = {std::to_string(Page)};
  if (PerPage > 0) q["per_page"] = {std::to_string(PerPage)};
  for (const auto& e : Expand) q["expand"].push_back(e);
  return q;
}

namespace {

// The query of each page of a task listing.
auto taskPageQuery(const TaskListOptions& opts) {
  // Fixed once, so every page asks for the same size. A zero or negative PerPage falls back to
  // kDefaultPerPage.
  const int64_t perPage = opts.PerPage > 0 ? opts.PerPage : kDefaultPerPage;
  // Captures opts by reference, so opts must outlive every page request. Any Page the caller set
  // is replaced by the walker's page number.
  return [&opts, perPage](int64_t page) {
    TaskListOptions o = opts;
    o.Page = page;
    o.PerPage = perPage;
    return o.values();
  };
}

}  // namespace

// Collects every page before presentOnly reduces the result. One failed page fails the whole
// listing.
Expected<std::vector<Task>> Client::ListProjectTasks(int64_t projectID, const TaskListOptions& opts) {
  auto all = walkPageLists<Task>(*this, fmt::format("/projects/{}/tasks", projectID), taskPageQuery(opts));
  if (!all) return Fail(all.error());
  return presentOnly(std::move(*all));
}

Error Client::ForEachProjectTaskPage(int64_t projectID, const TaskListOptions& opts, const TaskPageFn& onPage) {
  return forEachPage<Task>(*this, fmt::format("/projects/{}/tasks", projectID), taskPageQuery(opts), onPage);
}

// Always asks for the "buckets" expansion, so the returned task's Buckets can feed
// CurrentBucketID.
Expected<Task> Client::GetTask(int64_t id) {
  return decoded<Task>([&](Task* out) {
    return Do("GET", fmt::format("/tasks/{}", id), support::Query{{"expand", {"buckets"}}}, nullptr, out);
  });
}

Expected<Task> Client::CreateTask(int64_t projectID, const Task& t) {
  return decoded<Task>(
      [&](Task* out) { return Do("POST", fmt::format("/projects/{}/tasks", projectID), {}, t, out); });
}

// Sent through DoMerge as a merge patch, so unset optionals stay off the wire and leave those task
// fields unchanged.
Expected<Task> Client::UpdateTask(int64_t id, const TaskPatch& patch) {
  return decoded<Task>([&](Task* out) { return DoMerge("PATCH", fmt::format("/tasks/{}", id), {}, patch, out); });
}

Expected<TaskComment> Client::AddTaskComment(int64_t taskID, std::string_view body) {
  TaskComment c;
  c.Comment = std::string(body);
  return decoded<TaskComment>(
      [&](TaskComment* out) { return Do("POST", fmt::format("/tasks/{}/comments", taskID), {}, c, out); });
}

// TaskID stays 0 and is omitted, because the path already names the task.
Expected<TaskRelation> Client::CreateRelation(int64_t taskID, int64_t otherTaskID, std::string_view relationKind) {
  TaskRelation r;
  r.OtherTaskID = otherTaskID;
  r.RelationKind = std::string(relationKind);
  return decoded<TaskRelation>(
      [&](TaskRelation* out) { return Do("POST", fmt::format("/tasks/{}/relations", taskID), {}, r, out); });
}

// No answer record is decoded, so only the Error reports the outcome. The same holds for the label
// and bucket-move calls below that pass nullptr.
Error Client::AddAssignee(int64_t taskID, int64_t userID) {
  return Do("POST", fmt::format("/tasks/{}/assignees", taskID), {}, TaskAssignee{userID}, nullptr);
}

Expected<std::vector<Label>> Client::ListLabels(std::string_view search) {
  // Each page asks for kDefaultPerPage entries, and "q" is added only for a non-empty search.
  auto all = walkPageLists<Label>(*this, "/labels", [&](int64_t page) {
    support::Query q{{"page", {std::to_string(page)}}, {"per_page", {std::to_string(kDefaultPerPage)}}};
    if (!search.empty()) q["q"] = {std::string(search)};
    return q;
  });
  if (!all) return Fail(all.error());
  return presentOnly(std::move(*all));
}

Expected<Label> Client::CreateLabel(const Label& l) {
  return decoded<Label>([&](Label* out) { return Do("POST", "/labels", {}, l, out); });
}

Error Client::AddLabelToTask(int64_t taskID, int64_t labelID) {
  return Do("POST", fmt::format("/tasks/{}/labels", taskID), {}, LabelTask{labelID}, nullptr);
}

Error Client::RemoveLabelFromTask(int64_t taskID, int64_t labelID) {
  return Do("DELETE", fmt::format("/tasks/{}/labels/{}", taskID, labelID), {}, nullptr, nullptr);
}

Expected<std::vector<Bucket>> Client::ListBuckets(int64_t projectID, int64_t viewID) {
  // A single doList call with no page query, like ListProjectViews.
  auto page = doList<Bucket>(*this, fmt::format("/projects/{}/views/{}/buckets", projectID, viewID), {});
  if (!page) return Fail(page.error());
  return presentOnly(std::move(page->items));
}

Expected<Bucket> Client::CreateBucket(int64_t projectID, int64_t viewID, const Bucket* b) {
  const Bucket zero;
  // With a null b, a default Bucket is sent: id 0, empty title and project_view_id 0, all of which
  // always travel, while limit and position are left out.
  const Bucket& body = b != nullptr ? *b : zero;
  return decoded<Bucket>([&](Bucket* out) {
    return Do("POST", fmt::format("/projects/{}/views/{}/buckets", projectID, viewID), {}, body, out);
  });
}

Error Client::MoveTaskToBucket(int64_t projectID, int64_t viewID, int64_t bucketID, int64_t taskID) {
  return Do("PUT", fmt::format("/projects/{}/views/{}/buckets/{}/tasks", projectID, viewID, bucketID), {},
            bucketTask{taskID}, nullptr);
}

}  // namespace tolvy::client
