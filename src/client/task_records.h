// The records in which tasks, buckets, labels, comments, relations and
// assignments travel. The task commands print Task records with this same
// description, so field order and left-out-when-empty marks are also the
// layout of their output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "client/records.h"
#include "support/query.h"
#include "support/record.h"
#include "support/time.h"

namespace tolvy::client {

// A column of a Kanban view.
struct Bucket {
  int64_t ID = 0;
  std::string Title;
  int64_t ProjectViewID = 0;  // 0 when the server names no view
  int64_t Limit = 0;
  double Position = 0;
};
constexpr auto RecordFields(std::type_identity<Bucket>) {
  return std::make_tuple(Field("id", &Bucket::ID), Field("title", &Bucket::Title),
                         Field("project_view_id", &Bucket::ProjectViewID), Field("limit", &Bucket::Limit, kOmitEmpty),
                         Field("position", &Bucket::Position, kOmitEmpty));
}

struct Label {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::string HexColor;
  support::Time Created;
  support::Time Updated;
};
constexpr auto RecordFields(std::type_identity<Label>) {
  return std::make_tuple(Field("id", &Label::ID), Field("title", &Label::Title),
                         Field("description", &Label::Description, kOmitEmpty),
                         Field("hex_color", &Label::HexColor, kOmitEmpty), Field("created", &Label::Created, kOmitEmpty),
                         Field("updated", &Label::Updated, kOmitEmpty));
}

// A task as the server exchanges it. Lists of records keep the server's null
// entries as absent ones, and a relation kind whose list is null keeps an
// absent list apart from an empty one, so a task prints back as it was read.
struct Task {
  int64_t ID = 0;
  std::string Title;
  std::string Description;  // HTML
  bool Done = false;
  std::optional<support::Time> DoneAt;
  int64_t Priority = 0;
  int64_t ProjectID = 0;
  int64_t Index = 0;  // the number task references name
  std::string Identifier;
  double Position = 0;
  support::Time Created;
  support::Time Updated;
  int64_t BucketID = 0;
  std::vector<std::optional<Bucket>> Buckets;  // filled when the read expands "buckets"
  std::vector<std::optional<User>> Assignees;
  std::vector<std::optional<Label>> Labels;
  std::map<std::string, std::optional<std::vector<std::optional<Task>>>> RelatedTasks;  // by kind: "blocked", ...
  std::optional<support::Time> StartDate;
  std::optional<support::Time> DueDate;
  std::optional<support::Time> EndDate;
  double PercentDone = 0;

  // The task's bucket in the view: BucketID when the server names one;
  // otherwise the first present bucket that is in that view, in no view, or
  // any bucket when viewID is 0; else 0.
  int64_t CurrentBucketID(int64_t viewID) const;
};
constexpr auto RecordFields(std::type_identity<Task>) {
  return std::make_tuple(
      Field("id", &Task::ID), Field("title", &Task::Title), Field("description", &Task::Description, kOmitEmpty),
      Field("done", &Task::Done), Field("done_at", &Task::DoneAt, kOmitEmpty),
      Field("priority", &Task::Priority, kOmitEmpty), Field("project_id", &Task::ProjectID),
      Field("index", &Task::Index, kOmitEmpty), Field("identifier", &Task::Identifier, kOmitEmpty),
      Field("position", &Task::Position, kOmitEmpty), Field("created", &Task::Created, kOmitEmpty),
      Field("updated", &Task::Updated, kOmitEmpty), Field("bucket_id", &Task::BucketID, kOmitEmpty),
      Field("buckets", &Task::Buckets, kOmitEmpty), Field("assignees", &Task::Assignees, kOmitEmpty),
      Field("labels", &Task::Labels, kOmitEmpty), Field("related_tasks", &Task::RelatedTasks, kOmitEmpty),
      Field("start_date", &Task::StartDate, kOmitEmpty), Field("due_date", &Task::DueDate, kOmitEmpty),
      Field("end_date", &Task::EndDate, kOmitEmpty), Field("percent_done", &Task::PercentDone, kOmitEmpty));
}

// The body of a task update (a JSON merge patch): only present fields travel,
// and a present one travels even when empty, false or 0.
struct TaskPatch {
  std::optional<std::string> Title;
  std::optional<std::string> Description;
  std::optional<bool> Done;
  std::optional<int64_t> Priority;
};
constexpr auto RecordFields(std::type_identity<TaskPatch>) {
  return std::make_tuple(Field("title", &TaskPatch::Title, kOmitEmpty),
                         Field("description", &TaskPatch::Description, kOmitEmpty),
                         Field("done", &TaskPatch::Done, kOmitEmpty), Field("priority", &TaskPatch::Priority, kOmitEmpty));
}

// The options of a task listing; sent only as query parameters.
struct TaskListOptions {
  std::string Filter;  // the server's filter expression, e.g. "index = 12"
  int64_t Page = 0;
  int64_t PerPage = 0;
  std::vector<std::string> Expand;  // e.g. "buckets"

  // The query: filter when set, page and per_page when above 0, one expand
  // pair per entry in order.
  support::Query values() const;
};

struct TaskComment {
  int64_t ID = 0;
  std::string Comment;
  std::optional<User> Author;
  support::Time Created;
  support::Time Updated;
};
constexpr auto RecordFields(std::type_identity<TaskComment>) {
  return std::make_tuple(Field("id", &TaskComment::ID), Field("comment", &TaskComment::Comment),
                         Field("author", &TaskComment::Author, kOmitEmpty),
                         Field("created", &TaskComment::Created, kOmitEmpty),
                         Field("updated", &TaskComment::Updated, kOmitEmpty));
}

struct TaskRelation {
  int64_t TaskID = 0;  // named by the path when sent
  int64_t OtherTaskID = 0;
  std::string RelationKind;  // "parenttask", "blocked", ...
};
constexpr auto RecordFields(std::type_identity<TaskRelation>) {
  return std::make_tuple(Field("task_id", &TaskRelation::TaskID, kOmitEmpty),
                         Field("other_task_id", &TaskRelation::OtherTaskID),
                         Field("relation_kind", &TaskRelation::RelationKind));
}

struct TaskAssignee {
  int64_t UserID = 0;
};
constexpr auto RecordFields(std::type_identity<TaskAssignee>) {
  return std::make_tuple(Field("user_id", &TaskAssignee::UserID));
}

struct LabelTask {
  int64_t LabelID = 0;
};
constexpr auto RecordFields(std::type_identity<LabelTask>) {
  return std::make_tuple(Field("label_id", &LabelTask::LabelID));
}

}  // namespace tolvy::client
