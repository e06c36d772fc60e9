// `claim` through the real binary: the fixed order of changes on the server,
// the branch label, and which failures are tolerated.
#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ClaimE2E : public TolvyE2E {
 protected:
  ClaimE2E() {
    task = AddTaskIn(buckets.Todo, "Take me");
    // Drops the seeding requests, so each test's log begins with the claim's own calls.
    server.ClearRequests();
  }

  std::string P() const { return std::to_string(project_id); }
  std::string T() const { return std::to_string(task); }
  // The reference is resolved by its index: the filter "index = 1" is sent URL-encoded as
  // index+%3D+1, with a fixed first page of 50.
  std::string Resolve() const { return "GET /api/v2/projects/" + P() + "/tasks?filter=index+%3D+1&page=1&per_page=50"; }
  // Takes the bucket as a parameter so that a workspace whose In Progress bucket is 0 can be
  // checked as Move(0).
  std::string Move(int64_t bucket) const {
    return "PUT /api/v2/projects/" + P() + "/views/" + std::to_string(view_id) + "/buckets/" +
           std::to_string(bucket) + "/tasks";
  }
  std::string Assign() const { return "POST /api/v2/tasks/" + T() + "/assignees"; }
  std::string Attach() const { return "POST /api/v2/tasks/" + T() + "/labels"; }
  // The closing read expands buckets, and its answer is what the command prints.
  std::string Read() const { return "GET /api/v2/tasks/" + T() + "?expand=buckets"; }
  // Takes the title already percent-encoded, e.g. tolvy:branch:feature/x becomes
  // tolvy%3Abranch%3Afeature%2Fx.
  static std::string Search(const std::string& encodedTitle) {
    return "GET /api/v2/labels?page=1&per_page=50&q=" + encodedTitle;
  }

  // The changes a claim leaves on the stored task.
  void ExpectClaimed(bool labelled, const std::string& branch = "") {
    auto t = server.GetTask(task);
    ASSERT_TRUE(t);
    // at() throws if the task has no bucket in this view, so an unmoved task fails here rather
    // than comparing against a default.
    EXPECT_EQ(t->buckets.at(view_id), buckets.InProgress);
    EXPECT_THAT(t->assignee_ids, ElementsAre(bot_id));
    if (!labelled) {
      EXPECT_THAT(t->label_ids, IsEmpty());
      return;
    }
    // A claim attaches at most one label, the branch label, so more than one is a failure.
    ASSERT_EQ(t->label_ids.size(), 1u);
    for (const auto& l : server.Labels()) {
      if (l.id == t->label_ids[0]) {
        EXPECT_EQ(l.title, "tolvy:branch:" + branch);
      }
    }
  }

  // Set by the constructor to the seeded task's id.
  int64_t task = 0;
};

TEST_F(ClaimE2E, OnABranchCreatesAndAttachesTheBranchLabel) {
  Git({"checkout", "-q", "-b", "feature/x"});
  // A label whose title only starts with the wanted one shows that the search result is matched
  // exactly: a new label is still created.
  server.AddLabel({.title = "tolvy:branch:feature/x-old"});
  server.ClearRequests();

  ProcessResult r = Run({"claim", "PROJ-1"});
  nlohmann::json out = ExpectJSONLine(r);

  // Stays 0 if no label carries the exact branch title, which the ASSERT_NE below catches.
  int64_t created = 0;
  for (const auto& l : server.Labels()) {
    if (l.title == "tolvy:branch:feature/x") created = l.id;
  }
  ASSERT_NE(created, 0);
  // Fixed order: resolve, move, assign, then search, create and attach the label, and only then
  // the closing read.
  EXPECT_THAT(RequestLines(), ElementsAre(Resolve(), Move(buckets.InProgress), Assign(),
                                          Search("tolvy%3Abranch%3Afeature%2Fx"), "POST /api/v2/labels", Attach(),
                                          Read()));
  std::vector<std::string> bodies;
  for (const auto& w : Writes()) bodies.push_back(w.body);
  // The label creation sends id 0 and zero-valued created and updated timestamps along with the
  // title.
  EXPECT_THAT(bodies, ElementsAre("{\"task_id\":" + T() + "}", "{\"user_id\":" + std::to_string(bot_id) + "}",
                                  "{\"id\":0,\"title\":\"tolvy:branch:feature/x\",\"created\":\"0001-01-01T00:00:00Z\","
                                  "\"updated\":\"0001-01-01T00:00:00Z\"}",
                                  "{\"label_id\":" + std::to_string(created) + "}"));
  ExpectClaimed(true, "feature/x");

  // The printed task is the closing read: in progress, assigned, labelled.
  EXPECT_EQ(out["id"], task);
  EXPECT_EQ(out["buckets"][0]["id"], buckets.InProgress);
  EXPECT_EQ(out["assignees"][0]["id"], bot_id);
  EXPECT_EQ(out["labels"][0]["title"], "tolvy:branch:feature/x");
}

TEST_F(ClaimE2E, ClaimingAgainToleratesConflicts) {
  Git({"checkout", "-q", "-b", "feature/x"});
  // The first claim creates the branch label and makes every change, so the second claim meets
  // only existing state.
  ASSERT_EQ(Run({"claim", "#1"}).exit_code, 0);
  const size_t labels = server.Labels().size();
  server.ClearRequests();

  ProcessResult r = Run({"claim", "#1"});
  nlohmann::json out = ExpectJSONLine(r);
  auto reqs = server.Requests();
  std::vector<std::string> answered;
  // The status is kept with each line because this test is about which answers were errors.
  for (const auto& q : reqs) answered.push_back(q.method + " " + q.path + " " + std::to_string(q.status));
  // The repeated assignment and attachment get 409 and the claim goes on; the search finds the
  // existing label, so there is no POST /labels and only six requests.
  EXPECT_THAT(answered,
              ElementsAre(HasSubstr(" 200"), HasSubstr(" 200"), Assign() + " 409", HasSubstr(" 200"),
                          Attach() + " 409", HasSubstr("GET /api/v2/tasks/" + T() + " 200")));
  EXPECT_EQ(server.Labels().size(), labels);  // the existing label is reused
  ExpectClaimed(true, "feature/x");
  // The printed task is the server's current one, not a copy from the first claim.
  EXPECT_EQ(out["updated"], server.TaskJSON(task)["updated"]);
}

TEST_F(ClaimE2E, NoCurrentBranchMeansNoLabel) {
  // Clears the log at the end so the next case is judged on its own requests; the task stays
  // claimed between cases and the later assignment conflicts are tolerated.
  auto expectUnlabelled = [&](const ProcessResult& r, const char* where) {
    SCOPED_TRACE(where);
    ExpectJSONLine(r);
    EXPECT_THAT(RequestLines(), ElementsAre(Resolve(), Move(buckets.InProgress), Assign(), Read()));
    ExpectClaimed(false);
    server.ClearRequests();
  };

  Git({"checkout", "-q", "--detach"});
  expectUnlabelled(Run({"claim", "PROJ-1"}), "detached");

  // A workspace file outside any git repository, so the configuration loads but there is no branch
  // to read.
  TempDir outside("tolvy-e2e-nogit");
  WriteWorkspace(DefaultConfig(), outside.path());
  expectUnlabelled(RunWith({"claim", "PROJ-1"}, Env(), outside.path()), "outside git");

  Git({"checkout", "-q", "main"});
  Environment noGit = Env();
  // PATH points only at the temporary directory, so git cannot be found and the claim goes on
  // without a label.
  noGit["PATH"] = outside.path();
  expectUnlabelled(RunWith({"claim", "PROJ-1"}, noGit, repo.path()), "git not installed");
}

TEST_F(ClaimE2E, CallersGitVariablesDoNotRedirectTheBranchQuery) {
  Git({"checkout", "-q", "-b", "feature/here"});
  TempDir other("tolvy-e2e-other");
  testsupport::MakeGitRepo(other.path(), "elsewhere");
  Environment env = Env();
  // GIT_DIR and GIT_WORK_TREE name another repository; the label still comes from feature/here,
  // the branch of the working directory.
  env["GIT_DIR"] = other.path() + "/.git";
  env["GIT_WORK_TREE"] = other.path();
  ExpectJSONLine(RunWith({"claim", "PROJ-1"}, env, repo.path()));
  ExpectClaimed(true, "feature/here");
}

TEST_F(ClaimE2E, RefusedAssignmentFailsAfterTheMove) {
  // The path wildcard matches any task id.
  server.InjectFault({.method = "POST", .path = "/api/v2/tasks/*/assignees", .status = 403,
                      .body = R"({"code":1,"message":"Forbidden"})"});
  const std::string message = ExpectFailureCode(Run({"claim", "PROJ-1"}), "AUTH_ERROR");
  EXPECT_THAT(message, HasSubstr("Forbidden"));
  // The move is sent before the assignment, so it stays on the server while the command fails with
  // the server's message.
  EXPECT_THAT(RequestLines(), ElementsAre(Resolve(), Move(buckets.InProgress), Assign()));
  EXPECT_EQ(server.GetTask(task)->buckets.at(view_id), buckets.InProgress);
  EXPECT_THAT(server.GetTask(task)->assignee_ids, IsEmpty());
}

TEST_F(ClaimE2E, LabelFailuresEndTheClaimAndKeepEarlierChanges) {
  Git({"checkout", "-q", "-b", "feature/x"});
  // A failing label search ends the claim with UNKNOWN, but ExpectClaimed(false) still finds the
  // move and the assignment.
  server.InjectFault({.method = "GET", .path = "/api/v2/labels", .status = 500, .body = R"({"message":"db down"})"});
  EXPECT_THAT(ExpectFailureCode(Run({"claim", "PROJ-1"}), "UNKNOWN"), HasSubstr("db down"));
  ExpectClaimed(false);

  // Faults are cleared first so the label search succeeds and the attachment is the step that
  // fails.
  server.ClearFaults();
  server.ClearRequests();
  server.InjectFault({.method = "POST", .path = "/api/v2/tasks/*/labels", .status = 403,
                      .body = R"({"message":"not yours"})"});
  EXPECT_THAT(ExpectFailureCode(Run({"claim", "PROJ-1"}), "AUTH_ERROR"), HasSubstr("not yours"));
  // The attachment is the last request: the label was found or created, but no closing read
  // follows.
  EXPECT_EQ(RequestLines().back(), Attach());
  // The label made on the way stays.
  bool made = false;
  for (const auto& l : server.Labels()) made |= l.title == "tolvy:branch:feature/x";
  EXPECT_TRUE(made);
}

TEST_F(ClaimE2E, FailedClosingReadReportsAfterEveryChange) {
  Git({"checkout", "-q", "-b", "feature/x"});
  // The exact path matches the closing read, which fails only after every change was made.
  server.InjectFault({.method = "GET", .path = "/api/v2/tasks/" + T(), .status = 502, .body = "bad gateway"});
  ExpectFailureCode(Run({"claim", "PROJ-1"}), "UNKNOWN");
  ExpectClaimed(true, "feature/x");
}

TEST_F(ClaimE2E, WorkspaceWithoutInProgressBucketSendsZero) {
  config::Config cfg = DefaultConfig();
  // 0 is still sent as the move target, and the claim ends there.
  cfg.Buckets.InProgress = 0;
  WriteWorkspace(cfg);
  // The server's answer decides; this one has no bucket 0 and the claim
  // ends before any other change.
  EXPECT_THAT(ExpectFailureCode(Run({"claim", "PROJ-1"}), "NOT_FOUND"), HasSubstr("This bucket does not exist."));
  // The move's 404 comes back as NOT_FOUND and the assignment is never sent.
  EXPECT_THAT(RequestLines(), ElementsAre(Resolve(), Move(0)));
  EXPECT_THAT(server.GetTask(task)->assignee_ids, IsEmpty());
}

TEST_F(ClaimE2E, ReferenceOfAnotherProjectChangesNothing) {
  // The project identifier is checked before any request is made.
  ExpectFailure(Run({"claim", "ABC-1"}), "VALIDATION_ERROR",
                "task \"ABC-1\" has identifier \"ABC\", but this repo's .tolvy.yml uses \"PROJ\"");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace tolvy::e2e
