// `list` through the real binary: the one listing request, the client-side
// filters and the tricky flag forms.
#include "e2e_fixture.h"

#include "status/status.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ListE2E : public TolvyE2E {
 protected:
  std::string Listing(const std::string& filter = "") const {
    return "GET /api/v2/projects/" + std::to_string(project_id) + "/tasks?expand=buckets" +
           (filter.empty() ? "" : "&filter=" + filter) + "&page=1&per_page=50";
  }
  // The IDs of a successful listing, in output order.
  std::vector<int64_t> IDs(const std::vector<std::string>& args) {
    return IDsOf(Run(args));
  }
  std::vector<int64_t> IDsOf(const ProcessResult& r) {
    nlohmann::json out = ExpectJSONLine(r);
    std::vector<int64_t> ids;
    if (!out.is_array()) {
      ADD_FAILURE() << "not an array: " << r.stdout_text;
      return ids;
    }
    for (const auto& t : out) ids.push_back(t["id"].get<int64_t>());
    return ids;
  }
  int64_t Labelled(const std::string& title, int64_t bucket, const std::string& label) {
    int64_t id = 0;
    for (const auto& l : server.Labels()) {
      if (l.title == label) id = l.id;
    }
    if (id == 0) id = server.AddLabel({.title = label});
    return AddTask({.title = title, .buckets = {{view_id, bucket}}, .label_ids = {id}});
  }
};

TEST_F(ListE2E, EmptyProjectPrintsAnEmptyArray) {
  for (const char* name : {"list", "ls"}) {
    server.ClearRequests();
    ProcessResult r = Run({name, "extra", "words"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "[]\n");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_THAT(RequestLines(), ElementsAre(Listing()));
  }
}

TEST_F(ListE2E, EveryTaskInServerOrderAsOneLine) {
  const int64_t a = AddTaskIn(buckets.Todo, "a <b> & c");
  const int64_t b = AddTaskIn(buckets.Done, "b");
  ProcessResult r = Run({"list"});
  EXPECT_THAT(IDsOf(r), ElementsAre(a, b));
  EXPECT_THAT(r.stdout_text, HasSubstr("\"title\":\"a \\u003cb\\u003e \\u0026 c\""));
}

TEST_F(ListE2E, ServerFilterPassedThroughAndItsRefusalReported) {
  AddTaskIn(buckets.Todo, "open");
  const int64_t done = AddTask({.title = "closed", .done = true, .buckets = {{view_id, buckets.Done}}});
  server.ClearRequests();
  EXPECT_THAT(IDs({"list", "--filter", "done = true"}), ElementsAre(done));
  EXPECT_THAT(RequestLines(), ElementsAre(Listing("done+%3D+true")));

  const std::string message = ExpectFailureCode(Run({"list", "--filter", "done === ("}), "VALIDATION_ERROR");
  EXPECT_THAT(message, HasSubstr("Invalid filter expression"));
}

TEST_F(ListE2E, ReadyMineAndStatus) {
  const int64_t ready = AddTaskIn(buckets.Todo, "ready");
  const int64_t blocker = AddTaskIn(buckets.InReview, "blocker");
  const int64_t blocked = AddTaskIn(buckets.Todo, "blocked");
  server.AddRelation(blocked, blocker, "blocked");
  const int64_t mine = AddTask({.title = "mine", .buckets = {{view_id, buckets.InProgress}}, .assignee_ids = {bot_id}});
  const int64_t mineReady = AddTask({.title = "mine ready", .buckets = {{view_id, buckets.Todo}}, .assignee_ids = {bot_id}});
  const int64_t scrapped = AddTask({.title = "scrapped", .done = true, .buckets = {{view_id, buckets.Scrapped}}});

  EXPECT_THAT(IDs({"list", "--ready"}), ElementsAre(ready, mineReady));
  EXPECT_THAT(IDs({"list", "--mine"}), ElementsAre(mine, mineReady));
  EXPECT_THAT(IDs({"list", "--mine", "--ready"}), ElementsAre(mineReady));
  EXPECT_THAT(IDs({"list", "--status", "in_progress"}), ElementsAre(mine));
  EXPECT_THAT(IDs({"list", "--status", "canceled"}), ElementsAre(scrapped));
  EXPECT_THAT(IDs({"list", "--status", "review", "--status", "wip"}), ElementsAre(blocker, mine));

  // Completing the blocker frees the blocked task.
  server.MutateTask(blocker, [](auto& t) { t.done = true; });
  EXPECT_THAT(IDs({"list", "--ready"}), ElementsAre(ready, blocked, mineReady));
}

TEST_F(ListE2E, MisspeltStatusFailsOnlyWhenReached) {
  const int64_t todo = AddTaskIn(buckets.Todo, "todo");
  EXPECT_THAT(IDs({"list", "--status", "todo,bogus"}), ElementsAre(todo));

  AddTaskIn(buckets.InReview, "review");
  Expected<status::Status> parsed = status::Parse("bogus");
  ASSERT_FALSE(parsed);
  ExpectFailure(Run({"list", "--status", "todo,bogus"}), "VALIDATION_ERROR", parsed.error().Message());
  EXPECT_THAT(IDs({"list", "--ready", "--status", "todo,bogus"}), ElementsAre(todo));
}

TEST_F(ListE2E, BranchForms) {
  Git({"checkout", "-q", "-b", "feature/x"});
  const int64_t onBranch = Labelled("on feature/x", buckets.Todo, "tolvy:branch:feature/x");
  const int64_t onMain = Labelled("on main", buckets.Todo, "tolvy:branch:main");
  const int64_t onUpperMain = Labelled("on Main", buckets.Todo, "tolvy:branch:Main");
  const int64_t none = AddTaskIn(buckets.Todo, "no label");

  EXPECT_THAT(IDs({"list", "--branch"}), ElementsAre(onBranch));
  EXPECT_THAT(IDs({"list", "--branch", "main"}), ElementsAre(onBranch));  // "main" is an ignored word
  EXPECT_THAT(IDs({"list", "--branch=__auto__"}), ElementsAre(onBranch));
  EXPECT_THAT(IDs({"list", "--branch=main"}), ElementsAre(onMain));
  EXPECT_THAT(IDs({"list", "--branch=Main"}), ElementsAre(onUpperMain));
  EXPECT_THAT(IDs({"list", "--branch= main"}), IsEmpty());
  EXPECT_THAT(IDs({"list", "--branch="}), ElementsAre(onBranch, onMain, onUpperMain, none));
}

TEST_F(ListE2E, BareBranchWithoutACurrentBranch) {
  const std::string message = "--branch given without a value but no current git branch detected";
  TempDir outside("tolvy-e2e-nogit");
  WriteWorkspace(DefaultConfig(), outside.path());

  // Nothing to test: success even outside git.
  EXPECT_EQ(RunWith({"list", "--branch"}, Env(), outside.path()).stdout_text, "[]\n");
  AddTaskIn(buckets.Todo, "not mine");
  EXPECT_EQ(RunWith({"list", "--mine", "--branch"}, Env(), outside.path()).stdout_text, "[]\n");

  ExpectFailure(RunWith({"list", "--branch"}, Env(), outside.path()), "VALIDATION_ERROR", message);
  Git({"checkout", "-q", "--detach"});
  ExpectFailure(Run({"list", "--branch"}), "VALIDATION_ERROR", message);
}

TEST_F(ListE2E, StatusWithBucketZero) {
  AddTaskIn(buckets.Todo, "in todo");
  const int64_t loose = AddTaskIn(buckets.Todo, "loose");
  server.MutateTask(loose, [](auto& t) { t.buckets.clear(); });
  config::Config cfg = DefaultConfig();
  cfg.Buckets.InReview = 0;
  WriteWorkspace(cfg);
  EXPECT_THAT(IDs({"list", "--status", "in-review"}), ElementsAre(loose));
  cfg.Buckets.Todo = 0;
  WriteWorkspace(cfg);
  EXPECT_THAT(IDs({"list", "--ready"}), ElementsAre(loose));
  EXPECT_THAT(IDs({"list", "--status", "todo"}), ElementsAre(loose));
}

TEST_F(ListE2E, FailuresPrintNothing) {
  server.InjectFault({.path = "/api/v2/projects/*/tasks", .status = 429, .body = R"({"message":"slow down"})",
                      .headers = {{"Retry-After", "120"}}});
  const std::string message = ExpectFailureCode(Run({"list"}), "RATE_LIMITED");
  EXPECT_THAT(message, HasSubstr("slow down"));
  EXPECT_THAT(message, HasSubstr("(retry-after 2m0s)"));
}

// Values a page may hold that no field of ours reads the common way: a number
// beyond any range under a key that no field takes is skipped, a null list
// among the related tasks stays null, and a field's own number beyond range
// still fails the listing. Each page is served twice, the second time with
// invalid UTF-8 in an unknown member, which only the slower decoder repairs.
TEST_F(ListE2E, OutOfRangeNumbersAndNullListsOnBothDecodePaths) {
  const std::string tasks = "/api/v2/projects/" + std::to_string(project_id) + "/tasks";
  const std::string todo = std::to_string(buckets.Todo);
  const std::string printed = R"({"id":1,"title":"a","done":false,"project_id":0,"created":"0001-01-01T00:00:00Z",)"
                              R"("updated":"0001-01-01T00:00:00Z","bucket_id":)" +
                              todo;
  struct Case {
    std::string name;
    std::string task;  // without its closing brace
    std::string want;  // the task printed, or the failure
  };
  const Case cases[] = {
      {"a float beyond range", R"({"id":1,"title":"a","x":1e400,"bucket_id":)" + todo, printed + "}"},
      {"a negative float deep in an unknown array", R"({"id":1,"x":[0,{"y":-1e999}],"title":"a","bucket_id":)" + todo,
       printed + "}"},
      {"400 digits", R"({"id":1,"title":"a","x":)" + std::string(400, '9') + R"(,"bucket_id":)" + todo,
       printed + "}"},
      {"a null list among the related tasks",
       R"({"id":1,"title":"a","bucket_id":)" + todo + R"(,"related_tasks":{"blocked":null,"subtask":[]})",
       printed + R"(,"related_tasks":{"blocked":null,"subtask":[]}})"},
      {"a field's own number beyond range", R"({"id":1,"title":"a","position":1e400)",
       "decode GET /projects/" + std::to_string(project_id) + "/tasks: number overflow parsing '1e400'"},
  };
  for (const Case& c : cases) {
    for (const std::string extra : {"", ",\"note\":\"\xff\""}) {
      SCOPED_TRACE(c.name + (extra.empty() ? " (one pass)" : " (slow path)"));
      server.ClearFaults();
      server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                          .body = R"({"items":[)" + c.task + extra + R"(}],"total_pages":1})"});
      for (const char* filter : {"", "--ready"}) {
        ProcessResult r = filter[0] ? Run({"list", filter}) : Run({"list"});
        if (c.want.starts_with("{")) {
          EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
          EXPECT_EQ(r.stdout_text, "[" + c.want + "]\n");
        } else {
          ExpectFailure(r, "UNKNOWN", c.want);
        }
      }
    }
  }
}

// Every page is read before any filter failure counts: a failing later page
// is the failure reported, whether the filter failed on an earlier page or not.
TEST_F(ListE2E, LaterPageFailureWinsOverFilterFailure) {
  for (int i = 0; i < 51; ++i) AddTaskIn(buckets.Todo, "task " + std::to_string(i));
  const std::string tasks = "/api/v2/projects/" + std::to_string(project_id) + "/tasks";
  Expected<status::Status> parsed = status::Parse("bogus");
  ASSERT_FALSE(parsed);
  ExpectFailure(Run({"list", "--status", "bogus"}), "VALIDATION_ERROR", parsed.error().Message());

  struct Case {
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{{"list", "--status", "bogus"}}, Case{{"list"}}, Case{{"list", "--ready"}}}) {
    server.ClearFaults();
    server.InjectFault({.method = "GET", .path = tasks, .status = 500, .body = R"({"message":"page two broke"})",
                        .nth = 2});
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.stdout_text, "") << c.args.back();
    EXPECT_THAT(ExpectFailureCode(r, "UNKNOWN"), HasSubstr("page two broke")) << c.args.back();
  }
}

// A server that announces pages without end: a page without items ends the
// listing, and pages that keep coming with items end it with an error at the
// bound of one read, never with a silently cut list.
TEST_F(ListE2E, EndlessPagingEnds) {
  const std::string tasks = "/api/v2/projects/" + std::to_string(project_id) + "/tasks";
  server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                      .body = R"({"items":[],"total":0,"total_pages":1000000000000000000})"});
  ProcessResult r = Run({"list"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "[]\n");
  EXPECT_THAT(RequestLines(), ElementsAre(Listing()));

  // The same page again and again; the first page's items and an empty
  // second page are a complete listing of one.
  server.ClearFaults();
  server.ClearRequests();
  server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                      .body = R"({"items":[],"total_pages":1000000000000000000})", .nth = 2});
  server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                      .body = R"({"items":[{"id":7,"title":"again"}],"total_pages":1000000000000000000})"});
  EXPECT_THAT(IDs({"list"}), ElementsAre(7));
  EXPECT_EQ(RequestLines().size(), 2u);

  server.ClearFaults();
  server.ClearRequests();
  server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                      .body = R"({"items":[{"id":7,"title":"again"}],"total_pages":1000000000000000000})"});
  r = Run({"list"});
  ASSERT_FALSE(r.timed_out);
  ExpectFailure(r, "UNKNOWN",
                "GET /projects/" + std::to_string(project_id) +
                    "/tasks: the server keeps announcing more pages; stopped after 10000 pages and 10000 items "
                    "(one listing reads at most 10000 pages and 500000 items)");
  EXPECT_EQ(RequestLines().size(), 10000u);
}

// The page count a server announces is its word alone: a listing that
// believes 10^18 pages must not ask for memory in proportion. Run with a cap
// on address space that a real listing of a few tasks stays far below. The
// address sanitizer reserves terabytes up front, so under it there is no cap.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ListE2E, AnnouncedPageCountDoesNotSizeMemory) {
  const std::string tasks = "/api/v2/projects/" + std::to_string(project_id) + "/tasks";
  server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                      .body = R"({"items":[],"total_pages":1000000000000000000})", .nth = 2});
  server.InjectFault({.method = "GET", .path = tasks, .status = 200,
                      .body = R"({"items":[{"id":7,"title":"one"}],"total_pages":1000000000000000000})"});
  ProcessResult r = testsupport::RunProcess({TOLVY_BINARY, "list"}, Env(), repo.path(), "", std::chrono::seconds(60),
                                            {.address_space = 512ull << 20});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stdout_text, HasSubstr(R"("id":7)"));
}
#endif

}  // namespace
}  // namespace tolvy::e2e
