// `create` run as a user runs it, against the stand-in server: the requests it
// makes, in order and with their bodies, what it prints, and what stays on
// the server when a later step fails.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::FakeLabel;

// Seeds nothing, so tests that seed tasks pass that count to Created() and CreateBody() reads the
// single creation request.
class CreateE2E : public TolvyE2E {
 protected:
  // The bare path, without a method, as RequestsTo() takes it.
  std::string TasksPath() const { return "/api/v2/projects/" + std::to_string(project_id) + "/tasks"; }
  std::string MovePath(int64_t bucket) const {
    return "PUT /api/v2/projects/" + std::to_string(project_id) + "/views/" + std::to_string(view_id) + "/buckets/" +
           std::to_string(bucket) + "/tasks";
  }
  // A reference such as PROJ-2 or #2 is looked up by index, e.g. Lookup(2) filters on "index = 2",
  // encoded as index+%3D+2.
  std::string Lookup(int64_t index) const {
    return "GET " + TasksPath() + "?filter=index+%3D+" + std::to_string(index) + "&page=1&per_page=50";
  }
  static std::string LabelSearch(const std::string& escaped) {
    return "GET /api/v2/labels?page=1&per_page=50&q=" + escaped;
  }
  static std::string Read(int64_t id) { return "GET /api/v2/tasks/" + std::to_string(id) + "?expand=buckets"; }
  // Task(7, "/labels") gives "/api/v2/tasks/7/labels".
  static std::string Task(int64_t id, const std::string& rest) { return "/api/v2/tasks/" + std::to_string(id) + rest; }

  // The one task of the project that the call created (the seeded ones excluded).
  FakeTask Created(size_t seeded = 0) const {
    std::vector<FakeTask> tasks = server.Tasks(project_id);
    // Exactly one task more than was seeded; the last one listed is taken as the new one.
    EXPECT_EQ(tasks.size(), seeded + 1);
    return tasks.back();
  }

  // The JSON body of the creation request.
  nlohmann::json CreateBody() const {
    std::vector<RecordedRequest> reqs = server.RequestsTo("POST", TasksPath());
    EXPECT_EQ(reqs.size(), 1u);
    // Returns a null JSON value when there was no creation request, so callers can still index it
    // after the EXPECT fails.
    return reqs.empty() ? nlohmann::json() : reqs[0].JSON();
  }
};

TEST_F(CreateE2E, DefaultsToTodoWithoutMove) {
  // "c" is the short form; the title is trimmed of spaces and tabs before it is sent.
  ProcessResult r = Run({"c", "  Write docs \t"});
  nlohmann::json out = ExpectJSONLine(r);
  FakeTask t = Created();

  EXPECT_THAT(RequestLines(), ElementsAre("POST " + TasksPath(), Read(t.id)));
  // Field order and left-out fields are part of the wire format.
  RecordedRequest create = server.RequestsTo("POST", TasksPath()).at(0);
  // Compared as raw text, so any change to field order, or a description or priority that is empty
  // but sent, fails here.
  EXPECT_EQ(create.body,
            "{\"id\":0,\"title\":\"Write docs\",\"done\":false,\"project_id\":" + std::to_string(project_id) +
                ",\"created\":\"0001-01-01T00:00:00Z\",\"updated\":\"0001-01-01T00:00:00Z\","
                "\"bucket_id\":" +
                std::to_string(buckets.Todo) + "}");
  EXPECT_EQ(create.content_type, "application/json");

  EXPECT_EQ(t.title, "Write docs");
  EXPECT_EQ(t.buckets.at(view_id), buckets.Todo);
  EXPECT_EQ(out["id"], t.id);
  EXPECT_EQ(out["title"], "Write docs");
  // The creation answer has no buckets list; only the closing read's answer does.
  EXPECT_EQ(out["buckets"][0]["id"], buckets.Todo);  // the closing read expands buckets
}

TEST_F(CreateE2E, EverythingInOrder) {
  const int64_t parent = AddTaskIn(buckets.Todo, "Epic");
  const int64_t blockerA = AddTaskIn(buckets.Todo, "First blocker");
  const int64_t blockerB = AddTaskIn(buckets.Todo, "Second blocker");
  // A title that only starts with "tolvy:docs" must not be taken for it.
  server.AddLabel({.title = "tolvy:docs-old"});
  const int64_t docs = server.AddLabel({.title = "tolvy:docs"});
  // Titles match case-sensitively, so "ui" is created anew as tolvy:ui.
  server.AddLabel({.title = "tolvy:UI"});  // another title: tolvy:ui is made anew
  server.ClearRequests();

  // The comma-separated label flag is split and each name trimmed; a name already carrying the
  // tolvy: prefix keeps it and the others get it. The parent reference is lower case and the
  // blockers use the #2 and bare 3 forms.
  ProcessResult r =
      Run({"create", "Ship it", "-d", "<p>A & B</p>", "-s", "doing", "--priority", "3", "--label", "tolvy:docs, ui",
           "--label", "Docs", "--parent", "proj-1", "--blocked-by", "#2", "--blocked-by", "3"});
  nlohmann::json out = ExpectJSONLine(r);
  FakeTask t = Created(3);
  const std::vector<FakeLabel> labels = server.Labels();
  // Three seeded labels plus tolvy:ui and tolvy:Docs, listed in creation order.
  ASSERT_EQ(labels.size(), 5u);
  const int64_t ui = labels[3].id;
  const int64_t upperDocs = labels[4].id;
  EXPECT_EQ(labels[3].title, "tolvy:ui");
  EXPECT_EQ(labels[4].title, "tolvy:Docs");  // titles match case-sensitively

  // Order: creation, the move to the status bucket, each label (search, create if needed, attach)
  // in flag order, the parent relation, then the blockers in flag order, then the closing read.
  EXPECT_THAT(RequestLines(), ElementsAreArray(std::vector<std::string>{
                                  "POST " + TasksPath(),
                                  MovePath(buckets.InProgress),
                                  LabelSearch("tolvy%3Adocs"),
                                  "POST " + Task(t.id, "/labels"),
                                  LabelSearch("tolvy%3Aui"),
                                  "POST /api/v2/labels",
                                  "POST " + Task(t.id, "/labels"),
                                  LabelSearch("tolvy%3ADocs"),
                                  "POST /api/v2/labels",
                                  "POST " + Task(t.id, "/labels"),
                                  Lookup(1),
                                  "POST " + Task(t.id, "/relations"),
                                  Lookup(2),
                                  "POST " + Task(t.id, "/relations"),
                                  Lookup(3),
                                  "POST " + Task(t.id, "/relations"),
                                  Read(t.id),
                              }));

  // Parsed before comparing, so the raw string's line breaks do not matter; description and
  // priority appear because they were given.
  EXPECT_EQ(CreateBody(), nlohmann::json::parse(R"({"id":0,"title":"Ship it","description":"<p>A & B</p>",
      "done":false,"priority":3,"project_id":)" +
                                                std::to_string(project_id) +
                                                R"(,"created":"0001-01-01T00:00:00Z",
      "updated":"0001-01-01T00:00:00Z","bucket_id":)" +
                                                std::to_string(buckets.InProgress) + "}"));

  std::vector<RecordedRequest> writes = Writes();
  // Creation, move, three attachments, two label creations and three relations; writes[0] and
  // writes[5] are not checked here.
  ASSERT_EQ(writes.size(), 10u);
  // The move's body names the task.
  EXPECT_EQ(writes[1].body, "{\"task_id\":" + std::to_string(t.id) + "}");
  EXPECT_EQ(writes[2].body, "{\"label_id\":" + std::to_string(docs) + "}");
  EXPECT_EQ(writes[3].JSON()["title"], "tolvy:ui");
  EXPECT_EQ(writes[4].body, "{\"label_id\":" + std::to_string(ui) + "}");
  EXPECT_EQ(writes[6].body, "{\"label_id\":" + std::to_string(upperDocs) + "}");
  EXPECT_EQ(writes[7].body, "{\"other_task_id\":" + std::to_string(parent) + ",\"relation_kind\":\"parenttask\"}");
  EXPECT_EQ(writes[8].body, "{\"other_task_id\":" + std::to_string(blockerA) + ",\"relation_kind\":\"blocked\"}");
  EXPECT_EQ(writes[9].body, "{\"other_task_id\":" + std::to_string(blockerB) + ",\"relation_kind\":\"blocked\"}");

  // The server's view of the result, and what was printed: the closing read.
  EXPECT_EQ(t.buckets.at(view_id), buckets.InProgress);
  EXPECT_EQ(out["priority"], 3);
  EXPECT_EQ(out["description"], "<p>A & B</p>");
  EXPECT_THAT(r.stdout_text, ::testing::HasSubstr("\\u003cp\\u003eA \\u0026 B\\u003c/p\\u003e"));
  EXPECT_EQ(out["related_tasks"]["parenttask"][0]["id"], parent);
  EXPECT_EQ(out["related_tasks"]["blocked"].size(), 2u);
  EXPECT_EQ(out["labels"].size(), 3u);
}

TEST_F(CreateE2E, FinishedStatusIsDoneAndMoved) {
  // "completed" sets done and the Done bucket in the creation body and also sends a move to Done.
  nlohmann::json out = ExpectJSONLine(Run({"create", "Old chore", "--status", "completed"}));
  FakeTask t = Created();
  EXPECT_THAT(RequestLines(), ElementsAre("POST " + TasksPath(), MovePath(buckets.Done), Read(t.id)));
  nlohmann::json body = CreateBody();
  EXPECT_EQ(body["done"], true);
  EXPECT_EQ(body["bucket_id"], buckets.Done);
  EXPECT_EQ(out["done"], true);
  EXPECT_EQ(t.buckets.at(view_id), buckets.Done);
}

TEST_F(CreateE2E, BlankLabelNamesAreSkipped) {
  // " ,\t" splits into names that are blank after trimming, so no label request is sent.
  ExpectJSONLine(Run({"create", "Unlabelled", "--label", " ,\t"}));
  FakeTask t = Created();
  EXPECT_THAT(RequestLines(), ElementsAre("POST " + TasksPath(), Read(t.id)));
  EXPECT_THAT(server.Labels(), IsEmpty());
}

TEST_F(CreateE2E, RefusedStatusCreatesNothing) {
  // An empty status given explicitly is refused like an unknown one, before any request.
  for (const char* status : {"bogus", ""}) {
    SCOPED_TRACE(status);
    ProcessResult r = Run({"create", "Nope", "-s", status});
    EXPECT_THAT(ExpectFailureCode(r, "VALIDATION_ERROR"), StartsWith("unknown status "));
    EXPECT_THAT(RequestLines(), IsEmpty());
  }
  EXPECT_THAT(server.Tasks(project_id), IsEmpty());
}

TEST_F(CreateE2E, InitialMoveFailureIsRewrapped) {
  // No In Review bucket in the workspace: no bucket in the creation, and the
  // move is still tried with bucket 0, which the server refuses.
  config::Config cfg = DefaultConfig();
  cfg.Buckets.InReview = 0;
  WriteWorkspace(cfg);
  ProcessResult r = Run({"create", "Review me", "-s", "review"});
  FakeTask t = Created();
  // The move's 404 is wrapped with "set initial bucket: " and loses its NOT_FOUND code; paths in
  // messages leave out the /api/v2 prefix.
  ExpectFailure(r, "UNKNOWN",
                "set initial bucket: PUT /projects/" + std::to_string(project_id) + "/views/" +
                    std::to_string(view_id) + "/buckets/0/tasks: 404 This bucket does not exist.");
  // A zero bucket is left out of the creation body rather than sent as 0.
  EXPECT_FALSE(CreateBody().contains("bucket_id"));
  EXPECT_THAT(RequestLines(), ElementsAre("POST " + TasksPath(), MovePath(0)));
  EXPECT_EQ(t.title, "Review me");  // left behind

  // A rate limit loses its own code the same way.
  WriteWorkspace(DefaultConfig());
  server.ClearRequests();
  // "**" matches any path under the projects prefix, so the move is the request that fails.
  server.InjectFault({.method = "PUT", .path = "/api/v2/projects/**", .status = 429, .body = R"({"message":"slow"})"});
  r = Run({"create", "Again", "-s", "wip"});
  std::string msg = ExpectFailureCode(r, "UNKNOWN");
  EXPECT_THAT(msg, StartsWith("set initial bucket: PUT /projects/"));
  // The rate limit also comes back as UNKNOWN, not RATE_LIMITED.
  EXPECT_THAT(msg, ::testing::HasSubstr(": 429 slow"));
}

TEST_F(CreateE2E, LabelFailures) {
  // Lookup refused: rewrapped with the label's namespaced title.
  server.InjectFault({.method = "GET", .path = "/api/v2/labels", .status = 429, .body = R"({"message":"slow"})"});
  ProcessResult r = Run({"create", "Labelled", "--label", " docs "});
  // The label name " docs " is trimmed and prefixed before it appears in the message.
  ExpectFailure(r, "UNKNOWN", "label \"tolvy:docs\": GET /labels: 429 slow");
  // The task was created before the label step, so it stays.
  FakeTask t = Created();
  EXPECT_THAT(RequestLines(), ElementsAre("POST " + TasksPath(), LabelSearch("tolvy%3Adocs")));

  // Attachment refused: passed on with the server's code, a conflict included.
  server.ClearFaults();
  server.ClearRequests();
  server.InjectFault(
      {.method = "POST", .path = "/api/v2/tasks/*/labels", .status = 409, .body = R"({"message":"already there"})"});
  r = Run({"create", "Labelled twice", "--label", "docs"});
  // Created(1): the first run's task is still there.
  FakeTask second = Created(1);
  // Unlike the lookup failure, the attachment failure keeps its code, CONFLICT for a 409.
  ExpectFailure(r, "CONFLICT", "POST /tasks/" + std::to_string(second.id) + "/labels: 409 already there");
  EXPECT_NE(second.id, t.id);
}

TEST_F(CreateE2E, EndlessLabelPagesEndTheLookup) {
  // Every page of the label search announces more pages and holds none: the
  // lookup ends at the first page and the label is made.
  server.InjectFault({.method = "GET", .path = "/api/v2/labels", .status = 200,
                      .body = R"({"items":[],"total_pages":1000000000000000000})"});
  ProcessResult r = Run({"create", "Labelled", "--label", "docs"});
  // The lookup must not follow the announced page count; the run would otherwise time out.
  ASSERT_FALSE(r.timed_out);
  ExpectJSONLine(r);
  // One search page only, then one label created and one attached.
  EXPECT_EQ(server.RequestsTo("GET", "/api/v2/labels").size(), 1u);
  EXPECT_EQ(server.RequestsTo("POST", "/api/v2/labels").size(), 1u);
  EXPECT_EQ(server.RequestsTo("POST", "/api/v2/tasks/*/labels").size(), 1u);
}

TEST_F(CreateE2E, BadParentAfterCreationAndLabels) {
  ProcessResult r = Run({"create", "Orphan", "--label", "docs", "--parent", "OTHER-1", "--blocked-by", "1"});
  // The parent's identifier is checked only after creation and labelling, so both are left on the
  // server.
  ExpectFailure(r, "VALIDATION_ERROR",
                "task \"OTHER-1\" has identifier \"OTHER\", but this repo's .tolvy.yml uses \"PROJ\"");
  FakeTask t = Created();
  EXPECT_EQ(t.label_ids.size(), 1u);
  // Nothing was looked up for the references: the parent failed before any relation.
  for (const std::string& line : RequestLines()) EXPECT_EQ(line.find("/relations"), std::string::npos) << line;

  // A blocker that does not exist: NOT_FOUND after the parent relation was made.
  const int64_t parent = t.id;
  server.ClearRequests();
  // #99 is reported in the PROJ-99 form once the lookup finds nothing; the parent relation was
  // already made.
  r = Run({"create", "Child", "--parent", "PROJ-1", "--blocked-by", "#99"});
  ExpectFailure(r, "NOT_FOUND", "task PROJ-99 not found in project " + std::to_string(project_id));
  // Created(1): the Orphan task from the first run is still there.
  FakeTask child = Created(1);
  std::vector<testsupport::FakeRelation> rels = server.Relations(child.id);
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].other_task_id, parent);
  EXPECT_EQ(rels[0].relation_kind, "parenttask");
}

TEST_F(CreateE2E, RelationFailurePassedOn) {
  AddTaskIn(buckets.Todo, "Blocker");
  server.InjectFault(
      {.method = "POST", .path = "/api/v2/tasks/*/relations", .status = 429, .body = R"({"message":"slow"})"});
  ProcessResult r = Run({"create", "Blocked", "--blocked-by", "PROJ-1"});
  // Created(1) because the blocker was seeded first.
  FakeTask t = Created(1);
  ExpectFailure(r, "RATE_LIMITED", "POST /tasks/" + std::to_string(t.id) + "/relations: 429 slow");
}

TEST_F(CreateE2E, FailedClosingReadPrintsTheCreatedTask) {
  // Any task read fails, but the command still succeeds and prints the creation answer.
  server.InjectFault({.method = "GET", .path = "/api/v2/tasks/*", .status = 500});
  nlohmann::json out = ExpectJSONLine(Run({"create", "Quiet", "--label", "docs"}));
  FakeTask t = Created();
  EXPECT_EQ(out["id"], t.id);
  EXPECT_EQ(out["title"], "Quiet");
  // The creation's answer predates the label: the read-back would have shown it.
  EXPECT_FALSE(out.contains("labels")) << out;
  EXPECT_EQ(t.label_ids.size(), 1u);
}

TEST_F(CreateE2E, ArgumentsAndWorkspaceChecks) {
  // Argument errors come back as UNKNOWN with the parser's own text.
  ExpectFailure(Run({"create"}), "UNKNOWN", "accepts 1 arg(s), received 0");
  ExpectFailure(Run({"c", "a", "b"}), "UNKNOWN", "accepts 1 arg(s), received 2");
  ExpectFailure(
      Run({"create", "x", "--priority", "high"}), "UNKNOWN",
      "invalid argument \"high\" for \"--priority\" flag: strconv.ParseInt: parsing \"high\": invalid syntax");
  TempDir elsewhere{"tolvy-e2e-nows"};
  // The missing workspace is reported even though the status is also bad, so the workspace is
  // checked before the status.
  ExpectFailure(RunWith({"create", "x", "-s", "bogus"}, Env(), elsewhere.path()), "NOT_CONFIGURED",
                "no .tolvy.yml found — run `tolvy init` in your repo first");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace tolvy::e2e
