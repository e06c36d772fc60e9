// `show` and the runtime every task command builds, through the real binary.
#include "e2e_fixture.h"

#include <algorithm>
#include <chrono>

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ShowE2E gives each test the exact request lines that show is expected to send, so the server's
// recorded requests can be compared with the two-step lookup: list the project's tasks filtered by
// index, then read the matched task by id.
class ShowE2E : public TolvyE2E {
 protected:
  // Builds the list request for one project index. The filter "index = N" is URL-encoded, with '+'
  // for spaces and %3D for '='. The page is always 1, with 50 per page, so index 2 ends in
  // "filter=index+%3D+2&page=1&per_page=50".
  std::string ListFor(int64_t index) const {
    return "GET /api/v2/projects/" + std::to_string(project_id) + "/tasks?filter=index+%3D+" + std::to_string(index) +
           "&page=1&per_page=50";
  }
  // The second request reads the task by its server id, with buckets expanded.
  std::string Read(int64_t id) const { return "GET /api/v2/tasks/" + std::to_string(id) + "?expand=buckets"; }

  // A task with every field the output can carry set, with fixed times.
  int64_t AddFullTask() {
    // The blocker and the parent exist only to be related to the main task below. Their fixed
    // times keep the printed related tasks byte-identical to the stored fixture.
    const int64_t blocker = AddTask({.title = "Blocker", .done = true, .done_at = "2024-01-02T00:00:00Z",
                                     .created = "2024-01-01T08:00:00Z", .updated = "2024-01-02T00:00:00Z",
                                     .buckets = {{view_id, buckets.Done}}});
    const int64_t parent = AddTask({.title = "Parent", .created = "2024-01-01T09:00:00Z",
                                    .updated = "2024-01-01T09:30:00Z", .buckets = {{view_id, buckets.Todo}}});
    // The label is created on the server directly and attached to the main task by the id returned
    // here.
    const int64_t label = server.AddLabel({.title = "tolvy:ui",
                                           .description = "User interface",
                                           .hex_color = "e8e8e8",
                                           .owner_id = owner_id,
                                           .created = "2024-01-01T10:00:00Z",
                                           .updated = "2024-01-01T10:00:01Z"});
    // The title and description hold characters the JSON output must escape or keep, such as angle
    // brackets, ampersand, quotes, HTML and a newline. The task also has fractional seconds, a
    // non-UTC start date, and fractional position and percent_done, so the fixture comparison
    // covers how each is formatted.
    const int64_t id = AddTask({
        .title = "Fix <login> & \"logout\"",
        .description = "<p>Steps:</p>\n<ol><li>sign in</li></ol>",
        .done = true,
        .done_at = "2024-03-04T05:06:07.5Z",
        .priority = 4,
        .position = 65536.5,
        .percent_done = 0.25,
        .start_date = "2024-02-01T09:00:00+02:00",
        .due_date = "2024-02-10T17:00:00Z",
        .end_date = "2024-02-11T00:00:00Z",
        .created = "2024-01-05T12:00:00Z",
        .updated = "2024-03-04T05:06:07.5Z",
        .buckets = {{view_id, buckets.Done}},
        .reported_bucket_id = buckets.Done,
        .assignee_ids = {bot_id, owner_id},
        .label_ids = {label},
    });
    // Relations need both ids, so they are added after the task exists; they fill the "blocked"
    // and "parenttask" entries of related_tasks.
    server.AddRelation(id, blocker, "blocked");
    server.AddRelation(id, parent, "parenttask");
    return id;
  }
};

// Stdout is compared byte for byte with the stored JSON, so any change in field order, escaping or
// time formatting fails here.
TEST_F(ShowE2E, EveryFieldPrintedAsTheFixture) {
  const int64_t id = AddFullTask();
  // The reference uses the per-project index the server assigned, not the id.
  const int64_t index = server.GetTask(id)->index;
  // Clearing after setup leaves only the show command's own requests to check.
  server.ClearRequests();

  ProcessResult r = Run({"show", "PROJ-" + std::to_string(index)});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text, testsupport::ReadFile(std::string(TOLVY_SOURCE_DIR) + "/tests/e2e/fixtures/show_full_task.json"));
  // Exactly two requests, in order: find by index, then read by id.
  EXPECT_THAT(RequestLines(), ElementsAre(ListFor(index), Read(id)));
  // Every request carries the bot token and, being a GET, no body.
  for (const RecordedRequest& req : server.Requests()) {
    EXPECT_EQ(req.authorization, std::string("Bearer ") + kBotToken);
    EXPECT_EQ(req.body, "");
  }
}

TEST_F(ShowE2E, ReferenceFormsReachTheSameTask) {
  AddTaskIn(buckets.Todo, "first");
  const int64_t id = AddTaskIn(buckets.Todo, "second");
  // Every form resolves to index 2: upper- or lower-case prefix, '#', a bare number, surrounding
  // spaces and leading zeros. ListFor(2) confirms that "002" reaches the filter as 2.
  for (const char* ref : {"PROJ-2", "proj-2", "#2", "2", " #2 ", "PROJ-002"}) {
    // Cleared per reference, so each one's requests are checked alone.
    server.ClearRequests();
    ProcessResult r = Run({"show", ref});
    nlohmann::json task = ExpectJSONLine(r);
    EXPECT_EQ(task["id"], id) << ref;
    EXPECT_EQ(task["title"], "second") << ref;
    EXPECT_THAT(RequestLines(), ElementsAre(ListFor(2), Read(id))) << ref;
  }
}

// The first four references fail validation before any request is made; the last two are well
// formed but match nothing on the server.
TEST_F(ShowE2E, ReferenceFailures) {
  AddTaskIn(buckets.Todo, "first");
  server.ClearRequests();
  ExpectFailure(Run({"show", "ABC-1"}), "VALIDATION_ERROR",
                "task \"ABC-1\" has identifier \"ABC\", but this repo's .tolvy.yml uses \"PROJ\"");
  ExpectFailure(Run({"show", "#"}), "VALIDATION_ERROR", "invalid task ID \"#\"");
  ExpectFailure(Run({"show", "  "}), "VALIDATION_ERROR", "empty task ID");
  ExpectFailure(Run({"show", "PROJ-"}), "VALIDATION_ERROR", "invalid task ID \"PROJ-\" (expected PROJ-NN, #NN, or NN)");
  // None of the validation failures reached the server.
  EXPECT_THAT(RequestLines(), IsEmpty());

  ExpectFailure(Run({"show", "PROJ-9"}), "NOT_FOUND",
                "task PROJ-9 not found in project " + std::to_string(project_id));
  // "--" ends option parsing, so "-3" reaches show as a bare number -3. It is echoed as PROJ--3
  // and still sent to the server as the index filter.
  ExpectFailure(Run({"show", "--", "-3"}), "NOT_FOUND",
                "task PROJ--3 not found in project " + std::to_string(project_id));
  // Each not-found reference made a single list request and no read, because nothing matched.
  EXPECT_THAT(RequestLines(), ElementsAre(ListFor(9), ListFor(-3)));
}

// The list step succeeds; the fault replaces only the read by id with a 404 and a server error
// body.
TEST_F(ShowE2E, ServerFailureOfTheRead) {
  const int64_t id = AddTaskIn(buckets.Todo, "gone soon");
  server.InjectFault({.method = "GET", .path = "/api/v2/tasks/" + std::to_string(id), .status = 404,
                      .body = R"({"code":4002,"message":"The task does not exist."})"});
  // The 404 maps to NOT_FOUND, and the server's own message is carried into the failure.
  const std::string message = ExpectFailureCode(Run({"show", "#1"}), "NOT_FOUND");
  EXPECT_THAT(message, HasSubstr("The task does not exist."));
}

// The task read may hold a number beyond any range under a key no field
// takes, and a null list among its related tasks; both are read alike by the
// one pass and, with invalid UTF-8 in an unknown member, by the slower path.
TEST_F(ShowE2E, OutOfRangeNumbersAndNullListsOnBothDecodePaths) {
  // The injected answer below replaces the read entirely, so the stored task matters only for its
  // id and its index of 1.
  const int64_t id = AddTaskIn(buckets.Todo, "served raw");
  const std::string read = "/api/v2/tasks/" + std::to_string(id);
  // Every served body starts with this head, and expected output is the head followed by the
  // case's want, so the printed fields must keep this order.
  const std::string head = R"({"id":)" + std::to_string(id) + R"(,"title":"raw","done":false,"project_id":0,)"
                           R"("created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z")";
  struct Case {
    std::string name;
    std::string rest;  // what follows the head in the answer, without the closing brace
    std::string want;  // what follows the head when printed, or the failure
  };
  // The out-of-range numbers under unknown keys (1e400, -1e999 and a 400-digit integer) are
  // dropped, leaving only "}" after the head. The null and empty lists under related_tasks print
  // as served. A known field holding an unrepresentable number fails the decode.
  const Case cases[] = {
      {"numbers beyond range under unknown keys",
       R"(,"x":1e400,"y":[{"z":-1e999}],"w":)" + std::string(400, '1'), "}"},
      {"a null list among the related tasks", R"(,"related_tasks":{"blocked":null,"subtask":[]})",
       R"(,"related_tasks":{"blocked":null,"subtask":[]}})"},
      {"a field's own number beyond range", R"(,"percent_done":-1e999)",
       "decode GET " + read.substr(7) + ": number overflow parsing '-1e999'"},
  };
  for (const Case& c : cases) {
    // The empty extra is decoded in one pass. The second adds a "note" member with the invalid
    // UTF-8 named above, which routes the body to the slower path; both paths must give the same
    // result.
    for (const std::string extra : {"", ",\"note\":\"\xc3\""}) {
      SCOPED_TRACE(c.name + (extra.empty() ? " (one pass)" : " (slow path)"));
      // Faults are cleared on each run, so each iteration's body replaces the previous one.
      server.ClearFaults();
      server.InjectFault({.method = "GET", .path = read, .status = 200, .body = head + c.rest + extra + "}"});
      ProcessResult r = Run({"show", "#1"});
      // Wanted failures start with "decode ". Their message names the read path without "/api/v2",
      // because substr(7) drops those seven characters, so "/api/v2/tasks/5" gives "decode GET
      // /tasks/5: ...".
      if (c.want.starts_with("decode ")) {
        ExpectFailure(r, "UNKNOWN", c.want);
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
        // On success the output is the head, the case's tail and one newline.
        EXPECT_EQ(r.stdout_text, head + c.want + "\n");
      }
    }
  }
}

// Setup errors win over argument errors: "not a reference" would itself be rejected, yet the
// missing workspace or token is what is reported.
TEST_F(ShowE2E, RuntimeFailuresComeBeforeTheArguments) {
  // This directory lies outside the repo, so no .tolvy.yml is found by searching upward.
  TempDir outside("tolvy-e2e-outside");
  ExpectFailure(RunWith({"show", "not a reference"}, Env(), outside.path()), "NOT_CONFIGURED",
                "no .tolvy.yml found — run `tolvy init` in your repo first");

  // Without TOLVY_TOKEN the token lookup fails, and the message names the bot user and the server.
  Environment noToken = Env();
  noToken.erase("TOLVY_TOKEN");
  ExpectFailure(RunWith({"show", "not a reference"}, noToken, repo.path()), "AUTH_ERROR",
                "no token for bot-repo on " + server.BaseURL() + " — run `tolvy login` to mint a fresh one");

  // A workspace file that is not valid YAML fails as VALIDATION_ERROR before any request.
  WriteWorkspaceText("server: [unclosed\n");
  ExpectFailureCode(Run({"show", "#1"}), "VALIDATION_ERROR");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(ShowE2E, WorkspaceFoundFromASubdirectoryAndTrailingSlashDropped) {
  const int64_t id = AddTaskIn(buckets.Todo, "deep");
  config::Config cfg = DefaultConfig();
  // The trailing slash is dropped: the request lines below would otherwise show a doubled slash
  // before /api.
  cfg.Server += "/";
  WriteWorkspace(cfg);
  // Writing the file creates src/pkg, and the command runs from there; the workspace is found by
  // searching parent directories.
  testsupport::WriteFile(repo.Path("src/pkg/file.txt"), "");
  server.ClearRequests();
  nlohmann::json task = ExpectJSONLine(RunWith({"show", "#1"}, Env(), repo.Path("src/pkg")));
  EXPECT_EQ(task["id"], id);
  EXPECT_THAT(RequestLines(), ElementsAre(ListFor(1), Read(id)));
}

TEST_F(ShowE2E, HTTPTimeoutFromTheWorkspace) {
  AddTaskIn(buckets.Todo, "slow");
  // Every list request is delayed 4 s, matched for any project id by the wildcard; a 300 ms
  // workspace timeout must cut it short.
  server.InjectFault({.path = "/api/v2/projects/*/tasks", .status = 0, .delay = std::chrono::milliseconds(4000)});

  config::Config cfg = DefaultConfig();
  cfg.HTTPTimeout = std::chrono::milliseconds(300);
  WriteWorkspace(cfg);
  const auto start = std::chrono::steady_clock::now();
  ExpectFailureCode(Run({"show", "#1"}), "UNKNOWN");
  // Far below the server's delay, with room for a slow start under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));

  cfg.HTTPTimeout = std::chrono::seconds(-1);  // not positive: the 30 s stand
  WriteWorkspace(cfg);
  // The default timeout outlasts the 4 s delay, so the same lookup now succeeds.
  ExpectJSONLine(Run({"show", "#1"}));
}

// A duration without a unit is a parse error for every value tried, zero with or without a sign
// included, and nothing is sent.
TEST_F(ShowE2E, HTTPTimeoutWithoutAUnitMakesTheWorkspaceUnparsable) {
  AddTaskIn(buckets.Todo, "never read");
  const std::string base = config::Serialize(DefaultConfig());
  const int line = static_cast<int>(std::count(base.begin(), base.end(), '\n')) + 1;
  for (const std::string value : {"30", "0", "+0", "-0"}) {
    SCOPED_TRACE(value);
    server.ClearRequests();
    // The value is quoted, so YAML reads it as a string, which the error reports as !!str.
    WriteWorkspaceText(base + "http_timeout: \"" + value + "\"\n");
    ExpectFailure(Run({"show", "#1"}), "VALIDATION_ERROR",
                  "parse " + repo.Path(".tolvy.yml") + ": yaml: unmarshal errors:\n  line " + std::to_string(line) +
                      ": cannot unmarshal !!str `" + value + "` into time.Duration");
    EXPECT_THAT(RequestLines(), IsEmpty());
  }
}

}  // namespace
}  // namespace tolvy::e2e
