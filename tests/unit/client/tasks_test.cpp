// Task, label and bucket operations: request shapes against the stand-in
// server, paging against scripted pages, and the task record's rules.
#include <gtest/gtest.h>

#include "client/client.h"
#include "loopback_server.h"
#include "support/error.h"
#include "support/fake_morvane.h"
#include "support/record.h"

namespace tolvy::client {
namespace {

using Code = ErrorCode;
using testing::Answer;
using testing::LoopbackServer;
using testing::Pages;
using testsupport::FakeMorvane;

class ClientTaskOps : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Start();
    user = fake.AddUser({.username = "alice", .password = "pw"});
    fake.AddToken("tok", user);
    kanban = fake.SeedKanbanProject({.title = "Repo", .identifier = "REPO"}, {"Todo", "Doing", "Done"});
    c = New(fake.BaseURL(), "tok");
  }
  // Expects exactly one recorded request. If none was recorded it hands back an empty record, so
  // the caller's later checks fail instead of crashing.
  testsupport::RecordedRequest only(const std::string& method, const std::string& path) {
    auto seen = fake.RequestsTo(method, path);
    EXPECT_EQ(seen.size(), 1u) << method << " " << path;
    return seen.empty() ? testsupport::RecordedRequest{} : seen.front();
  }

  FakeMorvane fake;
  int64_t user = 0;
  testsupport::KanbanSeed kanban;
  Client c;
};

// The first task in the project gets index 1.
TEST_F(ClientTaskOps, CreateTaskSendsTheNewTaskLayout) {
  Task t;
  t.Title = "Write docs";
  t.ProjectID = kanban.project_id;
  auto created = c.CreateTask(kanban.project_id, t);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_GT(created->ID, 0);
  EXPECT_EQ(created->Title, "Write docs");
  EXPECT_EQ(created->Index, 1);

  auto req = only("POST", "/api/v2/projects/" + std::to_string(kanban.project_id) + "/tasks");
  EXPECT_EQ(req.content_type, "application/json");
  // Unset description and priority are left out, but done false, id 0 and the zero timestamps are
  // always written.
  EXPECT_EQ(req.body, fmt::format(R"({{"id":0,"title":"Write docs","done":false,"project_id":{},)"
                                  R"("created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"}})",
                                  kanban.project_id));

  // Setting these fields makes description and priority appear, with priority placed between done
  // and project_id.
  t.Description = "<p>how</p>";
  t.Priority = 3;
  t.Done = true;
  EXPECT_EQ(support::ToJSON(t),
            fmt::format(R"({{"id":0,"title":"Write docs","description":"\u003cp\u003ehow\u003c/p\u003e","done":true,)"
                        R"("priority":3,"project_id":{},"created":"0001-01-01T00:00:00Z",)"
                        R"("updated":"0001-01-01T00:00:00Z"}})",
                        kanban.project_id));
}

TEST_F(ClientTaskOps, GetTaskAsksForBuckets) {
  int64_t id = fake.AddTask({.project_id = kanban.project_id, .title = "one"});
  auto t = c.GetTask(id);
  ASSERT_TRUE(t) << t.error().Message();
  auto req = only("GET", "/api/v2/tasks/" + std::to_string(id));
  EXPECT_EQ(req.raw_query, "expand=buckets");
  EXPECT_FALSE(req.has_content_type);
  EXPECT_EQ(req.authorization, "Bearer tok");
  EXPECT_EQ(t->CurrentBucketID(kanban.view_id), kanban.bucket_ids[0]);

  // An unknown ID gives NOT_FOUND with a "GET /tasks/999: 404" message.
  auto missing = c.GetTask(999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), Code::NOT_FOUND);
  EXPECT_TRUE(missing.error().Message().starts_with("GET /tasks/999: 404 ")) << missing.error().Message();
}

// A TaskPatch writes only the fields that are set and goes out as application/merge-patch+json. An
// empty patch sends {} and still succeeds.
TEST_F(ClientTaskOps, UpdateTaskSendsAMergePatchOfPresentFieldsOnly) {
  int64_t id = fake.AddTask({.project_id = kanban.project_id, .title = "one", .done = true});
  TaskPatch patch;
  patch.Done = false;
  auto t = c.UpdateTask(id, patch);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_FALSE(t->Done);
  ASSERT_TRUE(c.UpdateTask(id, TaskPatch{}));

  auto seen = fake.RequestsTo("PATCH", "/api/v2/tasks/" + std::to_string(id));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].content_type, "application/merge-patch+json");
  EXPECT_EQ(seen[0].body, R"({"done":false})");
  EXPECT_EQ(seen[1].body, "{}");

  // Fields set to empty, false or zero values are still written, so only whether a field is set
  // decides what goes out.
  TaskPatch all{.Title = "", .Description = "", .Done = false, .Priority = 0};
  EXPECT_EQ(support::ToJSON(all), R"({"title":"","description":"","done":false,"priority":0})");
}

TEST_F(ClientTaskOps, CommentsRelationsAssigneesAndLabels) {
  int64_t a = fake.AddTask({.project_id = kanban.project_id, .title = "a"});
  int64_t b = fake.AddTask({.project_id = kanban.project_id, .title = "b"});
  const std::string ta = "/api/v2/tasks/" + std::to_string(a);

  // A comment body carries id 0 and the zero timestamps, the same way tasks do.
  auto comment = c.AddTaskComment(a, "looks good");
  ASSERT_TRUE(comment) << comment.error().Message();
  EXPECT_EQ(comment->Comment, "looks good");
  EXPECT_EQ(only("POST", ta + "/comments").body,
            R"({"id":0,"comment":"looks good","created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"})");

  // The relation body names the other task and the kind.
  auto rel = c.CreateRelation(a, b, "blocked");
  ASSERT_TRUE(rel) << rel.error().Message();
  EXPECT_EQ(only("POST", ta + "/relations").body, fmt::format(R"({{"other_task_id":{},"relation_kind":"blocked"}})", b));

  // AddAssignee returns an Error that is falsy on success. Repeating the same assignment gives
  // CONFLICT.
  ASSERT_FALSE(c.AddAssignee(a, user));
  EXPECT_EQ(only("POST", ta + "/assignees").body, fmt::format(R"({{"user_id":{}}})", user));
  Error again = c.AddAssignee(a, user);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Code(), Code::CONFLICT);

  auto label = c.CreateLabel(Label{.Title = "tolvy:x"});
  ASSERT_TRUE(label) << label.error().Message();
  EXPECT_EQ(only("POST", "/api/v2/labels").body,
            R"({"id":0,"title":"tolvy:x","created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"})");
  ASSERT_FALSE(c.AddLabelToTask(a, label->ID));
  EXPECT_EQ(only("POST", ta + "/labels").body, fmt::format(R"({{"label_id":{}}})", label->ID));
  // The DELETE carries no body and no content type.
  ASSERT_FALSE(c.RemoveLabelFromTask(a, label->ID));
  auto del = only("DELETE", ta + "/labels/" + std::to_string(label->ID));
  EXPECT_FALSE(del.has_content_type);
  EXPECT_EQ(del.body, "");
}

// An empty search leaves q out. A search term is put after the paging parameters, with ':' encoded
// as %3A.
TEST_F(ClientTaskOps, ListLabelsSearchQuery) {
  fake.AddLabel({.title = "tolvy:x"});
  auto all = c.ListLabels("");
  ASSERT_TRUE(all) << all.error().Message();
  auto found = c.ListLabels("tolvy:x");
  ASSERT_TRUE(found) << found.error().Message();
  auto seen = fake.RequestsTo("GET", "/api/v2/labels");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].raw_query, "page=1&per_page=50");
  EXPECT_EQ(seen[1].raw_query, "page=1&per_page=50&q=tolvy%3Ax");
}

// ListBuckets sends no query string.
TEST_F(ClientTaskOps, BucketsAndMoves) {
  auto buckets = c.ListBuckets(kanban.project_id, kanban.view_id);
  ASSERT_TRUE(buckets) << buckets.error().Message();
  ASSERT_EQ(buckets->size(), 3u);
  EXPECT_EQ((*buckets)[1].Title, "Doing");
  const std::string base = fmt::format("/api/v2/projects/{}/views/{}/buckets", kanban.project_id, kanban.view_id);
  EXPECT_EQ(only("GET", base).raw_query, "");

  Bucket b{.Title = "Review"};
  auto made = c.CreateBucket(kanban.project_id, kanban.view_id, &b);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Title, "Review");
  // project_view_id is written as 0 even though the view is named in the path.
  EXPECT_EQ(only("POST", base).body, R"({"id":0,"title":"Review","project_view_id":0})");

  int64_t task = fake.AddTask({.project_id = kanban.project_id, .title = "t"});
  // After a successful move, GetTask reports the new bucket as current for the view.
  ASSERT_FALSE(c.MoveTaskToBucket(kanban.project_id, kanban.view_id, made->ID, task));
  auto put = only("PUT", fmt::format("{}/{}/tasks", base, made->ID));
  EXPECT_EQ(put.body, fmt::format(R"({{"task_id":{}}})", task));
  EXPECT_EQ(put.content_type, "application/json");
  auto moved = c.GetTask(task);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->CurrentBucketID(kanban.view_id), made->ID);
}

// The arguments go in the order project, view, bucket, task. The first three build the path, and
// the task goes in the body.
TEST(ClientTaskOpsScripted, MoveTaskToBucketPathOrder) {
  LoopbackServer srv(Answer(200, "{}"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  ASSERT_FALSE(c.MoveTaskToBucket(3, 8, 21, 57));
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/api/v2/projects/3/views/8/buckets/21/tasks");
  EXPECT_EQ(seen[0].body, R"({"task_id":57})");
}

// With no bucket given, a default bucket is sent. An empty 200 answer decodes to a zeroed bucket,
// not an error.
TEST(ClientTaskOpsScripted, CreateBucketWithoutABucketAndAnEmptyAnswer) {
  LoopbackServer srv(Answer(200));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto b = c.CreateBucket(1, 2);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->ID, 0);
  EXPECT_EQ(b->Title, "");
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"id":0,"title":"","project_view_id":0})");
}

// Unlike doListAll, ListProjectTasks drops null items, so items 1, null, 2 and 3 give three tasks.
TEST(ClientListProjectTasks, QueryOfEveryPage) {
  LoopbackServer srv(Pages({R"({"items":[{"id":1},null,{"id":2}],"total_pages":2})", R"({"items":[{"id":3}],"total_pages":2})"}));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");

  auto plain = c.ListProjectTasks(7);
  ASSERT_TRUE(plain) << plain.error().Message();
  ASSERT_EQ(plain->size(), 3u);
  EXPECT_EQ((*plain)[0].ID, 1);
  EXPECT_EQ((*plain)[1].ID, 2);
  EXPECT_EQ((*plain)[2].ID, 3);

  // Page 5 does not set where the walk starts: both requests begin at page 1. PerPage 100 is kept,
  // and the keys come out in alphabetical order.
  TaskListOptions opts{.Filter = "index = 12", .Page = 5, .PerPage = 100, .Expand = {"buckets"}};
  ASSERT_TRUE(c.ListProjectTasks(7, opts));
  EXPECT_EQ(opts.Page, 5);  // the caller's options stay as they were

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/api/v2/projects/7/tasks?page=1&per_page=50");
  EXPECT_EQ(seen[1].target, "/api/v2/projects/7/tasks?page=2&per_page=50");
  EXPECT_EQ(seen[2].target, "/api/v2/projects/7/tasks?expand=buckets&filter=index+%3D+12&page=1&per_page=100");
  EXPECT_EQ(seen[3].target, "/api/v2/projects/7/tasks?expand=buckets&filter=index+%3D+12&page=2&per_page=100");
}

// Each case runs ListProjectTasks and ListLabels against the same script, which is replayed for
// each listing, so twice the requests are expected.
TEST(ClientListProjectTasks, PagingStopsAndFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    size_t requests;
    std::optional<size_t> items;  // nullopt: the read fails
  };
  // An empty body reads as zero items. A 400 on page 2 fails the call as VALIDATION_ERROR and
  // drops the items of page 1.
  const Case cases[] = {
      {"no total_pages", {R"({"items":[{"id":1}]})", R"({"items":[{"id":2}]})"}, 1, 1},
      {"empty body", {""}, 1, 0},
      {"three pages", {R"({"items":[{"id":1}],"total_pages":3})", R"({"items":[{"id":2}],"total_pages":3})", R"({"items":[{"id":3}],"total_pages":3})"}, 3, 3},
      {"an empty page ends it", {R"({"items":[{"id":1}],"total_pages":3})", R"({"items":[],"total_pages":3})", R"({"items":[{"id":3}],"total_pages":3})"}, 2, 1},
      {"error on page 2", {R"({"items":[{"id":1}],"total_pages":3})", "!400", R"({"items":[{"id":3}],"total_pages":3})"}, 2, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    LoopbackServer srv(Pages(tc.pages));
    ASSERT_TRUE(srv.ok());
    Client c = New(srv.url(), "t");
    auto tasks = c.ListProjectTasks(1);
    auto labels = c.ListLabels("");
    EXPECT_EQ(srv.requests().size(), 2 * tc.requests);
    if (tc.items) {
      ASSERT_TRUE(tasks) << tasks.error().Message();
      ASSERT_TRUE(labels) << labels.error().Message();
      EXPECT_EQ(tasks->size(), *tc.items);
      EXPECT_EQ(labels->size(), *tc.items);
    } else {
      ASSERT_FALSE(tasks);
      ASSERT_FALSE(labels);
      EXPECT_EQ(tasks.error().Code(), Code::VALIDATION_ERROR);
      EXPECT_EQ(tasks.error().Message(), "GET /projects/1/tasks: 400 Bad Request");
      EXPECT_EQ(labels.error().Message(), "GET /labels: 400 Bad Request");
    }
  }
}

// Only the first page is read even with total_pages 3, and no paging query is sent.
TEST(ClientListBuckets, FirstPageOnlyWithoutQuery) {
  LoopbackServer srv(Pages({R"({"items":[{"id":1,"title":"a","project_view_id":4}],"total_pages":3})", R"({"items":[{"id":2}]})"}));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "t");
  auto b = c.ListBuckets(3, 4);
  ASSERT_TRUE(b) << b.error().Message();
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*b)[0].ProjectViewID, 4);
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v2/projects/3/views/4/buckets");
}

// Empty Filter and non-positive Page and PerPage are left out. Each Expand entry becomes its own
// expand key, and the keys come out in alphabetical order.
TEST(ClientTaskListOptions, Values) {
  struct Case {
    TaskListOptions opts;
    std::string encoded;
  };
  const Case cases[] = {
      {{}, ""},
      {{.Filter = "done = false"}, "filter=done+%3D+false"},
      {{.Page = -1, .PerPage = 0}, ""},
      {{.Page = 2, .PerPage = 10}, "page=2&per_page=10"},
      {{.Filter = "x", .Page = 1, .PerPage = 50, .Expand = {"buckets", "reactions"}},
       "expand=buckets&expand=reactions&filter=x&page=1&per_page=50"},
  };
  for (const auto& tc : cases) EXPECT_EQ(support::EncodeQuery(tc.opts.values()), tc.encoded);
}

// A non-zero BucketID wins. Otherwise the first present bucket is taken whose ProjectViewID equals
// the view, with 0 on either side matching anything. If none matches, the result is 0.
TEST(ClientTask, CurrentBucketID) {
  auto bucket = [](int64_t id, int64_t view) { return std::optional<Bucket>(Bucket{.ID = id, .ProjectViewID = view}); };
  struct Case {
    std::string name;
    Task task;
    int64_t view;
    int64_t want;
  };
  const Case cases[] = {
      {"named bucket wins", {.BucketID = 7, .Buckets = {bucket(4, 2)}}, 2, 7},
      {"named bucket for view 0", {.BucketID = 7}, 0, 7},
      {"bucket of the view", {.Buckets = {bucket(4, 2), bucket(9, 3)}}, 3, 9},
      {"no bucket of the view", {.Buckets = {bucket(4, 2), bucket(9, 3)}}, 5, 0},
      {"viewless bucket first", {.Buckets = {bucket(4, 0), bucket(9, 3)}}, 3, 4},
      {"view 0 takes the first present", {.Buckets = {std::nullopt, bucket(9, 3), bucket(4, 2)}}, 0, 9},
      {"absent entries skipped", {.Buckets = {std::nullopt, bucket(9, 3)}}, 3, 9},
      {"no buckets", {}, 3, 0},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.task.CurrentBucketID(tc.view), tc.want) << tc.name;
}

// Unknown keys are ignored, and a null assignee stays an empty entry. Absent buckets and done_at
// stay empty and are not printed.
TEST(ClientTask, DecodedAndPrintedAgain) {
  const std::string body =
      R"({"id":5,"title":"t","done":false,"project_id":2,"index":3,"identifier":"REPO-3",)"
      R"("created":"2024-01-02T03:04:05+02:00","updated":"2024-01-02T03:04:05.5Z",)"
      R"("assignees":[{"id":1,"username":"bot"},null],"related_tasks":{"blocked":[{"id":9,"done":true}]},)"
      R"("unknown_key":{"deep":[1,2]}})";
  Task t;
  ASSERT_FALSE(support::FromJSON(body, t));
  EXPECT_TRUE(t.Buckets.empty());
  EXPECT_FALSE(t.DoneAt);
  ASSERT_EQ(t.Assignees.size(), 2u);
  EXPECT_FALSE(t.Assignees[1]);
  ASSERT_TRUE(t.RelatedTasks["blocked"]);
  ASSERT_TRUE(t.RelatedTasks["blocked"]->at(0));
  EXPECT_TRUE(t.RelatedTasks["blocked"]->at(0)->Done);
  // Timestamps print back exactly as read (+02:00 and .5Z). The nested related task is printed
  // with its unset fields filled in with defaults.
  EXPECT_EQ(support::ToJSON(t),
            R"({"id":5,"title":"t","done":false,"project_id":2,"index":3,"identifier":"REPO-3",)"
            R"("created":"2024-01-02T03:04:05+02:00","updated":"2024-01-02T03:04:05.5Z",)"
            R"("assignees":[{"id":1,"username":"bot"},null],)"
            R"("related_tasks":{"blocked":[{"id":9,"title":"","done":true,"project_id":0,)"
            R"("created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"}]}})");
}

}  // namespace
}  // namespace tolvy::client
