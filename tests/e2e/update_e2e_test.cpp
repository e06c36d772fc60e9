// `update` run as a user runs it, against the stand-in server: which writes a
// call makes, in which order and with which bodies, which checks refuse it
// before anything changes, and what it prints.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class UpdateE2E : public TolvyE2E {
 protected:
  // Task PROJ-1 in Todo, last changed at a known instant.
  UpdateE2E() {
    // The description "<p>one</p>" is what PatchFields edits, and the updated instant is what
    // IfUnchangedSince compares against.
    id = AddTask({.title = "Fix bug",
                  .description = "<p>one</p>",
                  .updated = "2024-03-01T12:00:00Z",
                  .buckets = {{view_id, buckets.Todo}}});
    server.ClearRequests();
  }

  // How PROJ-1 is resolved: a task search filtered by project index, with "index = 1" encoded as
  // index+%3D+1, asking for the first page of 50.
  std::string Lookup(int64_t index = 1) const {
    return "GET /api/v2/projects/" + std::to_string(project_id) + "/tasks?filter=index+%3D+" + std::to_string(index) +
           "&page=1&per_page=50";
  }
  // The single-task read with buckets; it follows the lookup and, after writes, comes again as the
  // read-back that is printed.
  std::string Read() const { return "GET /api/v2/tasks/" + std::to_string(id) + "?expand=buckets"; }
  std::string Path(const std::string& rest = "") const { return "/api/v2/tasks/" + std::to_string(id) + rest; }
  // The PUT that moves the task into a bucket of the workspace view; the tests expect its body to
  // be {"task_id":id}.
  std::string MovePath(int64_t bucket) const {
    return "PUT /api/v2/projects/" + std::to_string(project_id) + "/views/" + std::to_string(view_id) + "/buckets/" +
           std::to_string(bucket) + "/tasks";
  }
  // Each write as "METHOD path body".
  std::vector<std::string> WriteLines() const {
    std::vector<std::string> out;
    for (const RecordedRequest& w : Writes()) out.push_back(w.method + " " + w.path + " " + w.body);
    return out;
  }
  // json_text must already be a quoted JSON string, e.g. R"("hi")"; the rest is the body sent for
  // a new comment, with id 0 and the fixed created and updated times shown.
  std::string Comment(const std::string& json_text) const {
    return "POST " + Path("/comments") + " {\"id\":0,\"comment\":" + json_text +
           ",\"created\":\"0001-01-01T00:00:00Z\",\"updated\":\"0001-01-01T00:00:00Z\"}";
  }
  // Runs `update PROJ-1` with `flags`; the call must fail before any write.
  void ExpectRefused(const std::vector<std::string>& flags, std::string_view code, std::string_view message) {
    std::vector<std::string> args{"update", "PROJ-1"};
    args.insert(args.end(), flags.begin(), flags.end());
    // Clearing here keeps earlier writes out of the check, and leaves RequestLines holding only
    // this run, which IfUnchangedSince inspects.
    server.ClearRequests();
    ExpectFailure(Run(args), code, message);
    EXPECT_THAT(WriteLines(), IsEmpty());
  }

  int64_t id = 0;
};

TEST_F(UpdateE2E, IfUnchangedSince) {
  // Passes: the same instant (in any offset) or a later one.
  for (const char* since :
       {"2024-03-01T12:00:00Z", "2024-03-01T14:00:00+02:00", "2024-03-01T12:00:00.000Z", "2024-03-01T12:00:01Z"}) {
    SCOPED_TRACE(since);
    server.ClearRequests();
    nlohmann::json out = ExpectJSONLine(Run({"u", "PROJ-1", "--if-unchanged-since", since, "--priority", "2"}));
    EXPECT_EQ(out["priority"], 2);
    EXPECT_THAT(WriteLines(), ElementsAre("PATCH " + Path() + " {\"priority\":2}"));
    // Resets the stored time so every case compares against 12:00:00Z, whatever the patch did to
    // it.
    server.MutateTask(id, [](FakeTask& t) { t.updated = "2024-03-01T12:00:00Z"; });
  }

  // Earlier: CONFLICT, both instants to the second in their own offsets.
  struct Case {
    const char* since;
    const char* updated;
    const char* message;
  };
  // Sub-seconds count in the comparison but not in the message, so .999Z prints as 11:59:59Z. In
  // the third case 12:59:59+02:00 is 10:59:59Z and 12:00:00+01:00 is 11:00:00Z, an hour later; in
  // the last case 12:00:00.5Z is half a second later.
  const Case conflicts[] = {
      {"2024-03-01T11:59:59Z", "2024-03-01T12:00:00Z",
       "task PROJ-1 changed at 2024-03-01T12:00:00Z, after --if-unchanged-since 2024-03-01T11:59:59Z"},
      {"2024-03-01T11:59:59.999Z", "2024-03-01T12:00:00Z",
       "task PROJ-1 changed at 2024-03-01T12:00:00Z, after --if-unchanged-since 2024-03-01T11:59:59Z"},
      {"2024-03-01T12:59:59+02:00", "2024-03-01T12:00:00+01:00",
       "task PROJ-1 changed at 2024-03-01T12:00:00+01:00, after --if-unchanged-since 2024-03-01T12:59:59+02:00"},
      // Within the same second: two equal-looking times.
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00.5Z",
       "task PROJ-1 changed at 2024-03-01T12:00:00Z, after --if-unchanged-since 2024-03-01T12:00:00Z"},
  };
  for (const Case& c : conflicts) {
    SCOPED_TRACE(c.since);
    server.MutateTask(id, [&](FakeTask& t) { t.updated = c.updated; });
    // A status, a comment and a label are asked for too, and none of them is written.
    ExpectRefused({"--if-unchanged-since", c.since, "-s", "done", "-c", "hi", "--label-add", "x"}, "CONFLICT",
                  c.message);
    // The check falls after the task read and before any label lookup.
    EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read()));
  }

  // Not RFC 3339: refused with the parser's reason, also when otherwise fresh.
  server.MutateTask(id, [](FakeTask& t) { t.updated = "2024-03-01T12:00:00Z"; });
  // A date alone fails where the parser wants "T" and finds the end of the text, even though that
  // date is after the stored time.
  ExpectRefused({"--if-unchanged-since", "2024-03-02", "--title", "x"}, "VALIDATION_ERROR",
                "parse --if-unchanged-since: parsing time \"2024-03-02\" as \"2006-01-02T15:04:05Z07:00\": "
                "cannot parse \"\" as \"T\"");
  // Leading blanks are not trimmed, so parsing fails at the first element, the year.
  ExpectRefused({"--if-unchanged-since", " 2024-03-02T00:00:00Z", "--title", "x"}, "VALIDATION_ERROR",
                "parse --if-unchanged-since: parsing time \" 2024-03-02T00:00:00Z\" as "
                "\"2006-01-02T15:04:05Z07:00\": cannot parse \" 2024-03-02T00:00:00Z\" as \"2006\"");
}

TEST_F(UpdateE2E, ScrapNeedsReasonAndGoesFirst) {
  ExpectRefused({"-s", "scrapped"}, "VALIDATION_ERROR", "--reason is required when --status scrapped");
  // Capitalised "Cancelled" is taken as scrapped, and a reason made only of blanks and tabs counts
  // as none.
  ExpectRefused({"-s", "Cancelled", "--reason", " \t "}, "VALIDATION_ERROR",
                "--reason is required when --status scrapped");
  // An unknown status is refused even when a reason is given; the list gives the canonical names
  // that spellings like canceled and in_progress map to.
  ExpectRefused({"-s", "nope", "--reason", "x"}, "VALIDATION_ERROR",
                "unknown status \"nope\" (expected one of: todo, in-progress, in-review, completed, scrapped)");

  server.ClearRequests();
  nlohmann::json out =
      ExpectJSONLine(Run({"update", "#1", "-s", "canceled", "--reason", "  dup of PROJ-2 ", "-c", " see <b>x</b> "}));
  // Order: scrap note, user comment, done flag, move, and then one closing read, which is what
  // gets printed.
  EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read(), "POST " + Path("/comments"), "POST " + Path("/comments"),
                                          "PATCH " + Path(), MovePath(buckets.Scrapped), Read()));
  EXPECT_THAT(WriteLines(),
              ElementsAre(Comment(R"("\u003cstrong\u003eScrapped:\u003c/strong\u003e dup of PROJ-2")"),
                          Comment(R"(" see \u003cb\u003ex\u003c/b\u003e ")"), "PATCH " + Path() + " {\"done\":true}",
                          MovePath(buckets.Scrapped) + " {\"task_id\":" + std::to_string(id) + "}"));
  EXPECT_EQ(server.RequestsTo("PATCH", Path()).at(0).content_type, "application/merge-patch+json");
  EXPECT_EQ(out["done"], true);
  EXPECT_EQ(out["buckets"][0]["id"], buckets.Scrapped);

  // A reason without scrapping does nothing.
  server.ClearRequests();
  ExpectJSONLine(Run({"update", "PROJ-1", "--reason", "because"}));
  // No closing read here, unlike the label no-ops in Labels.
  EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read()));
}

TEST_F(UpdateE2E, WriteFailuresKeepEarlierWrites) {
  // The comment fails: the scrap note stays, no patch and no move follow.
  server.InjectFault(
      {.method = "POST", .path = "/api/v2/tasks/*/comments", .status = 500, .body = R"({"message":"boom"})", .nth = 2});
  ProcessResult r = Run({"update", "PROJ-1", "-s", "scrapped", "--reason", "dup", "-c", "note"});
  // A 500 maps to UNKNOWN, and the message drops the /api/v2 prefix from the path.
  ExpectFailure(r, "UNKNOWN", "POST /tasks/" + std::to_string(id) + "/comments: 500 boom");
  // Nothing is rolled back: the note stays, and done stays false because the PATCH never went out.
  EXPECT_EQ(server.Comments(id).size(), 1u);
  EXPECT_FALSE(server.GetTask(id)->done);

  // The move fails: passed on with the server's code (no rewrap), the patch stays.
  server.ClearFaults();
  server.ClearRequests();
  // The move is the only PUT in this run, so only the move is hit.
  server.InjectFault({.method = "PUT", .path = "/api/v2/projects/**", .status = 429, .body = R"({"message":"slow"})"});
  r = Run({"update", "PROJ-1", "-s", "review", "-t", "Renamed", "--label-add", "x"});
  ExpectFailure(r, "RATE_LIMITED",
                "PUT /projects/" + std::to_string(project_id) + "/views/" + std::to_string(view_id) + "/buckets/" +
                    std::to_string(buckets.InReview) + "/tasks: 429 slow");
  EXPECT_EQ(server.GetTask(id)->title, "Renamed");
  // Labels come after the move, so after the failed move they are not even looked up.
  EXPECT_THAT(server.RequestsTo("GET", "/api/v2/labels"), IsEmpty());

  // The label lookup fails: passed on unchanged too.
  server.ClearFaults();
  server.InjectFault({.method = "GET", .path = "/api/v2/labels", .status = 429, .body = R"({"message":"slow"})"});
  ExpectFailure(Run({"update", "PROJ-1", "--label-add", "x"}), "RATE_LIMITED", "GET /labels: 429 slow");
}

TEST_F(UpdateE2E, StatusSendsDoneFlag) {
  // The task starts done and in the Done bucket, so moving it to in-progress must send done:false.
  server.MutateTask(id, [&](FakeTask& t) {
    t.done = true;
    t.buckets[view_id] = buckets.Done;
  });
  server.ClearRequests();
  nlohmann::json out = ExpectJSONLine(Run({"update", "PROJ-1", "-s", "in_progress"}));
  EXPECT_THAT(WriteLines(), ElementsAre("PATCH " + Path() + " {\"done\":false}",
                                        MovePath(buckets.InProgress) + " {\"task_id\":" + std::to_string(id) + "}"));
  EXPECT_EQ(RequestLines().back(), Read());
  EXPECT_EQ(out["done"], false);
  EXPECT_EQ(out["buckets"][0]["id"], buckets.InProgress);

  // No bucket for the status in the workspace: the done flag still goes, but
  // no move and no read-back (the patch's answer is printed).
  config::Config cfg = DefaultConfig();
  // A bucket id of 0 means the workspace has no bucket for that status.
  cfg.Buckets.Done = 0;
  WriteWorkspace(cfg);
  server.ClearRequests();
  out = ExpectJSONLine(Run({"update", "PROJ-1", "-s", "done"}));
  // No move means no closing read, so the PATCH answer is what gets printed.
  EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read(), "PATCH " + Path()));
  EXPECT_EQ(server.Requests().back().body, "{\"done\":true}");
  EXPECT_EQ(out["done"], true);
}

TEST_F(UpdateE2E, PatchFields) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;  // empty: no patch at all
  };
  // Zero priority is sent; an empty --title is dropped but an empty --description is sent; an
  // explicit description beats append and replace, so "absent" raises nothing; removing "<p>"
  // leaves "one</p>" before "\ntail" is added. Title comes before priority whatever the flag
  // order.
  const Case cases[] = {
      {{"--priority", "0"}, R"({"priority":0})"},
      {{"--priority=5", "-t", "  Spaced  "}, R"({"title":"  Spaced  ","priority":5})"},
      {{"--title", ""}, ""},
      {{}, ""},
      {{"--description", ""}, R"({"description":""})"},
      {{"--description=", "--description-append", "x", "--description-replace-old", "absent"}, R"({"description":""})"},
      {{"--description-replace-old", "one", "--description-replace-new", "two"},
       R"({"description":"\u003cp\u003etwo\u003c/p\u003e"})"},
      {{"--description-replace-old", "<p>", "--description-append", "tail"},
       R"({"description":"one\u003c/p\u003e\ntail"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.MutateTask(id, [](FakeTask& t) { t.description = "<p>one</p>"; });
    server.ClearRequests();
    std::vector<std::string> args{"update", "PROJ-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    nlohmann::json out = ExpectJSONLine(Run(args));
    if (c.body.empty()) {
      // Read once, nothing written, the read printed.
      EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read()));
      EXPECT_EQ(out["description"], "<p>one</p>");
    } else {
      EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read(), "PATCH " + Path()));
      EXPECT_EQ(server.Requests().back().body, c.body);
    }
  }

  server.MutateTask(id, [](FakeTask& t) { t.description = "<p>one</p>"; });
  ExpectRefused({"--description-replace-old", "nothing"}, "VALIDATION_ERROR",
                "--description-replace-old not found in description");
  // "p>" ends both "<p>" and "</p>", so it is ambiguous, and the valid --title is not written
  // either.
  ExpectRefused({"--description-replace-old", "p>", "--title", "x"}, "VALIDATION_ERROR",
                "--description-replace-old matched 2 times — make it unique");
  ExpectRefused({"--description-replace-new", "x"}, "VALIDATION_ERROR",
                "--description-replace-new requires --description-replace-old");
}

TEST_F(UpdateE2E, Labels) {
  // Labels made by the command carry the tolvy: prefix; bare has the same name without it.
  const int64_t foo = server.AddLabel({.title = "tolvy:foo"});
  const int64_t bare = server.AddLabel({.title = "foo"});
  const int64_t bar = server.AddLabel({.title = "tolvy:bar"});
  server.MutateTask(id, [&](FakeTask& t) { t.label_ids = {bare, foo, bar}; });
  server.ClearRequests();

  // Removal names may be comma-separated and padded, with or without the prefix; "new" is both
  // added and removed in the same run.
  nlohmann::json out = ExpectJSONLine(Run(
      {"update", "PROJ-1", "--label-add", "new", "--label-remove", "foo, missing,new", "--label-remove", "tolvy:bar"}));
  const int64_t added = server.Labels().back().id;
  EXPECT_EQ(server.Labels().back().title, "tolvy:new");
  // The command searches for the prefixed name, creates it since none exists, attaches it, then
  // detaches foo and bar; "missing" is not on the task, and "new" gets no DELETE.
  EXPECT_THAT(RequestLines(),
              ElementsAreArray(std::vector<std::string>{
                  Lookup(), Read(), "GET /api/v2/labels?page=1&per_page=50&q=tolvy%3Anew", "POST /api/v2/labels",
                  "POST " + Path("/labels"), "DELETE " + Path("/labels/" + std::to_string(foo)),
                  "DELETE " + Path("/labels/" + std::to_string(bar)), Read()}));
  // The label without the prefix cannot be removed; the one just added stays.
  EXPECT_THAT(server.GetTask(id)->label_ids, ::testing::UnorderedElementsAre(bare, added));
  ASSERT_EQ(out["labels"].size(), 2u);  // printed from the read-back

  // Detaching a label the task does not carry, or naming blanks only:
  // nothing written, but read back.
  for (const char* flag : {"--label-remove", "--label-add"}) {
    server.ClearRequests();
    ExpectJSONLine(Run({"update", "PROJ-1", flag, flag == std::string("--label-add") ? " " : "zzz, "}));
    EXPECT_THAT(RequestLines(), ElementsAre(Lookup(), Read(), Read()));
  }

  // A refused detachment is passed on.
  server.InjectFault(
      {.method = "DELETE", .path = "/api/v2/tasks/*/labels/*", .status = 403, .body = R"({"message":"no"})"});
  // A 403 maps to AUTH_ERROR; the label named is the one created earlier in this test.
  ExpectFailure(Run({"update", "PROJ-1", "--label-remove", "new"}), "AUTH_ERROR",
                "DELETE /tasks/" + std::to_string(id) + "/labels/" + std::to_string(added) + ": 403 no");
}

TEST_F(UpdateE2E, FailedClosingReadPrintsLastKnownTask) {
  // Labels only: the task printed is the one read before any change.
  server.InjectFault({.method = "GET", .path = "/api/v2/tasks/*", .status = 500, .nth = 2});
  nlohmann::json out = ExpectJSONLine(Run({"update", "PROJ-1", "--label-add", "seen"}));
  EXPECT_EQ(out["title"], "Fix bug");
  // The task had no labels when first read, so no labels field is printed, though the attach
  // checked next did go through.
  EXPECT_FALSE(out.contains("labels")) << out;
  EXPECT_EQ(server.GetTask(id)->label_ids.size(), 1u);
  EXPECT_EQ(server.RequestsTo("GET", Path()).size(), 2u);

  // With a patch: the patch's answer is printed.
  server.ClearFaults();
  server.InjectFault({.method = "GET", .path = "/api/v2/tasks/*", .status = 500, .nth = 2});
  out = ExpectJSONLine(Run({"update", "PROJ-1", "-s", "done", "-t", "Fixed"}));
  // Title and done come from the PATCH answer, which already holds both changes.
  EXPECT_EQ(out["title"], "Fixed");
  EXPECT_EQ(out["done"], true);
}

TEST_F(UpdateE2E, ReferenceAndWorkspaceChecks) {
  ExpectFailure(Run({"update", "  "}), "VALIDATION_ERROR", "empty task ID");
  // Index 7 has no task, so the empty search becomes NOT_FOUND naming the project id.
  ExpectFailure(Run({"u", "PROJ-7"}), "NOT_FOUND", "task PROJ-7 not found in project " + std::to_string(project_id));
  ExpectFailure(Run({"update"}), "UNKNOWN", "accepts 1 arg(s), received 0");
  // The runtime comes first: outside a workspace the malformed reference is not reached.
  TempDir elsewhere{"tolvy-e2e-nows"};
  // Inside a workspace this empty reference would give "empty task ID"; here the missing workspace
  // is reported first.
  ExpectFailure(RunWith({"update", ""}, Env(), elsewhere.path()), "NOT_CONFIGURED",
                "no .tolvy.yml found — run `tolvy init` in your repo first");
  EXPECT_THAT(WriteLines(), IsEmpty());
}

}  // namespace
}  // namespace tolvy::e2e
