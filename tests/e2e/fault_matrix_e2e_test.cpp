// Every server call of every command, refused in every way a server or a
// network refuses: 400, 401, 404, 409, 429 with Retry-After, 500, an empty
// body, a body that does not decode, a reset connection and a stall past the
// time-out. The calls come from a clean run's request log; the expected end
// follows from rules: the transport's status table, which step rewraps or
// tolerates which failure, and what a command does with the zero record of an
// empty answer. The calls that should have landed are replayed into a fresh
// world, whose state the faulted world must then equal: what a failing step
// leaves behind is exactly what the steps before it changed.
#include <fmt/format.h>

#include <functional>
#include <optional>

#include "credentials/file_backend.h"
#include "fault_rules.h"

namespace tolvy::e2e::faults {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
using std::chrono::seconds;

// ---- Scenarios.

int64_t AddTaskIn(FakeMorvane& server, const Ids& ids, int64_t bucket, const std::string& title) {
  return server.AddTask({.project_id = ids.project, .title = title, .buckets = {{ids.view, bucket}}});
}

// The IDs are the same in every world, so the arguments can name them.
std::vector<Scenario> Scenarios() {
  std::vector<Scenario> s;
  s.push_back({.name = "list",
               .seed = [](FakeMorvane& server, const Ids& ids) {
                 server.SetMaxPerPage(2);
                 for (const char* t : {"one", "two", "three"}) AddTaskIn(server, ids, ids.buckets.Todo, t);
               },
               .args = {"list"},
               .roles = {Role::kListing, Role::kListing},
               .stall_call = 1,
               .page_size = 2});
  s.push_back({.name = "show",
               .seed = [](FakeMorvane& server, const Ids& ids) { AddTaskIn(server, ids, ids.buckets.Todo, "Look"); },
               .args = {"show", "PROJ-1"},
               .roles = {Role::kResolve, Role::kShowRead},
               .stall_call = 1,
               .subject_index = 1});
  s.push_back({.name = "claim",
               .seed = [](FakeMorvane& server, const Ids& ids) { AddTaskIn(server, ids, ids.buckets.Todo, "Take"); },
               .prepare_repo = [](World& w) { w.Git({"checkout", "-q", "-b", "feature/x"}); },
               .args = {"claim", "PROJ-1"},
               .roles = {Role::kResolve, Role::kMove, Role::kAssign, Role::kLabelSearch, Role::kLabelCreate,
                         Role::kAttach, Role::kClosingRead},
               .stall_call = 5,
               .subject_index = 1,
               .conflicts_tolerated = true});
  s.push_back({.name = "create",
               .seed = [](FakeMorvane& server, const Ids& ids) {
                 AddTaskIn(server, ids, ids.buckets.Todo, "Parent");
                 AddTaskIn(server, ids, ids.buckets.Todo, "Blocker");
               },
               .args = {"create", "New work", "-s", "in-progress", "-d", "<p>x</p>", "--priority", "3", "--label",
                        "fault", "--parent", "PROJ-1", "--blocked-by", "#2"},
               .roles = {Role::kCreateTask, Role::kInitialMove, Role::kLabelSearch, Role::kLabelCreate,
                         Role::kAttach, Role::kResolve, Role::kRelation, Role::kResolve, Role::kRelation,
                         Role::kClosingRead},
               .stall_call = 6,
               .subject_index = 3,
               .closing_read_tolerated = true,
               .rewraps_steps = true,
               .label = "tolvy:fault"});
  s.push_back({.name = "update",
               .seed = [](FakeMorvane& server, const Ids& ids) {
                 const int64_t old = server.AddLabel({.title = "tolvy:old", .owner_id = ids.bot});
                 server.AddTask({.project_id = ids.project,
                                 .title = "Change me",
                                 .description = "<p>before</p>",
                                 .buckets = {{ids.view, ids.buckets.InProgress}},
                                 .label_ids = {old}});
               },
               .args = {"update", "PROJ-1", "-s", "scrapped", "--reason", "obsolete", "-c", "<p>notes</p>",
                        "--label-add", "fresh", "--label-remove", "old"},
               .roles = {Role::kResolve, Role::kFirstRead, Role::kComment, Role::kComment, Role::kPatch, Role::kMove,
                         Role::kLabelSearch, Role::kLabelCreate, Role::kAttach, Role::kDetach, Role::kClosingRead},
               .stall_call = 5,
               .subject_index = 1,
               .closing_read_tolerated = true,
               .earlier_labels = {"tolvy:old"}});
  s.push_back({.name = "prime", .args = {"prime"}, .roles = {Role::kProjectRead}, .stall_call = 0});
  s.push_back({.name = "api",
               .seed = [](FakeMorvane& server, const Ids& ids) { AddTaskIn(server, ids, ids.buckets.Todo, "Note"); },
               .args = {"api", "post", "/tasks/1/comments", "--data", R"({"comment":"<p>via api</p>"})"},
               .roles = {Role::kRaw},
               .stall_call = 0});
  // Login's and init's requests keep the fixed 30 seconds, so they get no stall here.
  s.push_back({.name = "login",
               .args = {"login", "--username", "owner", "--password", kSecretPassword, "--totp", kSecretTOTP},
               .roles = {Role::kSignIn, Role::kRoutes, Role::kMintToken},
               .timeout = seconds(30)});
  // A second project, whose Kanban view has no bucket yet, onboarded with a
  // new bot; the owner's token asks nothing of the server.
  s.push_back({.name = "init",
               .seed = [](FakeMorvane& server, const Ids&) {
                 server.SeedKanbanProject({.title = "Onboard", .identifier = "ONB"}, {});
               },
               .prepare_repo = [](World& w) { testsupport::RemoveAll(w.RepoDir() + "/.tolvy.yml"); },
               .args = {"init", "--server", "{server}", "--project", "2", "--token", kSecretHumanToken,
                        "--bot-username", "bot-init", "--yes-buckets", "--no-hooks"},
               .roles = {Role::kProbe, Role::kPickProject, Role::kListViews, Role::kListBuckets, Role::kCreateBucket,
                         Role::kCreateBucket, Role::kCreateBucket, Role::kCreateBucket, Role::kCreateBucket,
                         Role::kBotLookup, Role::kBotCreate, Role::kShare, Role::kInitRoutes, Role::kInitMint},
               .timeout = seconds(30),
               .onboarding = true});
  return s;
}

// ---- Running one case.

std::vector<Call> LearnCalls(const Scenario& sc, const std::vector<RecordedRequest>& log) {
  std::vector<Call> calls;
  EXPECT_EQ(log.size(), sc.roles.size()) << "the clean run's calls differ from the ones expected";
  for (size_t i = 0; i < log.size() && i < sc.roles.size(); ++i) {
    const RoleShape shape = ShapeOf(sc.roles[i]);
    EXPECT_TRUE((shape.method[0] == '\0' || log[i].method == shape.method) &&
                testsupport::PathMatches(shape.path, log[i].path))
        << "call " << i << ": " << log[i].method << " " << log[i].path;
    int nth = 1;
    for (size_t j = 0; j < i; ++j) nth += log[j].method == log[i].method && log[j].path == log[i].path;
    calls.push_back({log[i], sc.roles[i], nth});
  }
  return calls;
}

std::vector<std::string> LabelTitles(const json& task) {
  std::vector<std::string> out;
  if (task.contains("labels") && task["labels"].is_array()) {
    for (const auto& l : task["labels"]) out.push_back(l.value("title", ""));
  }
  return out;
}

std::vector<std::string> StoredLabelTitles(const World& w, int64_t task) {
  std::vector<std::string> out;
  auto t = w.Server().GetTask(task);
  if (!t) return out;
  for (int64_t id : t->label_ids) {
    for (const auto& l : w.Server().Labels()) {
      if (l.id == id) out.push_back(l.title);
    }
  }
  return out;
}

std::vector<int64_t> AssigneeIDs(const json& task) {
  std::vector<int64_t> out;
  if (task.contains("assignees") && task["assignees"].is_array()) {
    for (const auto& a : task["assignees"]) out.push_back(a.value("id", int64_t{0}));
  }
  return out;
}

void CheckPrinted(const Scenario& sc, const Outcome& want, const ProcessResult& r, const ProcessResult& clean,
                  const std::string& clean_server, const World& w) {
  switch (want.printed) {
    case Printed::kNothing: return;
    case Printed::kPrompt: {
      const std::string title_line = "Project: Project (PROJ)";
      ASSERT_NE(clean.stdout_text.find(title_line), std::string::npos);
      std::string expected = clean.stdout_text;
      expected.replace(expected.find(title_line), title_line.size(), "Project: " + want.text + " (PROJ)");
      for (size_t at = expected.find(clean_server); at != std::string::npos;
           at = expected.find(clean_server, at + 1)) {
        expected.replace(at, clean_server.size(), w.Server().BaseURL());
      }
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.stderr_text, "");
      EXPECT_EQ(r.stdout_text, expected);
      return;
    }
    case Printed::kSummary: {
      EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
      EXPECT_THAT(r.stdout_text, StartsWith("\ntolvy is ready. Bot user: bot-init\nConfig:    "));
      // The token minted for the bot is the one stored for it.
      std::string minted;
      for (const auto& t : w.Server().Tokens()) {
        if (t.title == "tolvy for Onboard") minted = t.token;
      }
      credentials::FileBackend file(w.CredentialsPath());
      tolvy::Expected<std::string> stored = file.Get(w.Server().BaseURL(), "bot-init");
      ASSERT_TRUE(stored) << stored.error().Message();
      EXPECT_EQ(*stored, minted);
      return;
    }
    case Printed::kRaw:
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.stderr_text, "");
      EXPECT_EQ(r.stdout_text, want.text);
      return;
    default: break;
  }
  const json got = ExpectJSONLine(r);
  if (want.printed == Printed::kArray) {
    const json all = json::parse(clean.stdout_text);
    ASSERT_TRUE(got.is_array()) << r.stdout_text;
    const size_t n = want.flow == Flow::kStops ? 0 : sc.page_size;
    ASSERT_EQ(got.size(), n) << r.stdout_text;
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(got[j]["id"], all[j]["id"]);
    return;
  }
  ASSERT_TRUE(got.is_object()) << r.stdout_text;
  if (want.printed == Printed::kZeroTask) {
    EXPECT_EQ(got.value("id", int64_t{-1}), 0) << r.stdout_text;
    EXPECT_EQ(got.value("title", std::string("?")), "") << r.stdout_text;
    return;
  }
  auto task = w.Server().FindTask(w.ProjectID(), sc.subject_index);
  ASSERT_TRUE(task) << "no task " << sc.subject_index;
  const int64_t subject = task->id;
  EXPECT_EQ(got.value("id", int64_t{-1}), subject) << r.stdout_text;
  if (want.printed == Printed::kEarlier) {
    // The earlier answer, not the server's task as it now stands.
    EXPECT_EQ(LabelTitles(got), sc.earlier_labels) << r.stdout_text;
    EXPECT_NE(LabelTitles(got), StoredLabelTitles(w, subject)) << r.stdout_text;
    return;
  }
  // The closing read: the task as the server now holds it.
  auto stored = w.Server().GetTask(subject);
  ASSERT_TRUE(stored);
  EXPECT_EQ(LabelTitles(got), StoredLabelTitles(w, subject)) << r.stdout_text;
  EXPECT_EQ(AssigneeIDs(got), stored->assignee_ids) << r.stdout_text;
  EXPECT_EQ(got.value("done", false), stored->done) << r.stdout_text;
}

void CheckEnd(const Scenario& sc, const Outcome& want, ProcessResult r) {
  if (want.ok) return;
  if (sc.onboarding) {
    // Progress lines come first; the envelope is the last line.
    const size_t cut = r.stderr_text.rfind('\n', r.stderr_text.size() >= 2 ? r.stderr_text.size() - 2 : 0);
    if (cut != std::string::npos) r.stderr_text.erase(0, cut + 1);
  }
  if (!want.message.empty()) {
    ExpectFailure(r, want.code, want.message);
    return;
  }
  const std::string message = ExpectFailureCode(r, want.code);
  EXPECT_FALSE(message.empty());
  if (!want.prefix.empty()) {
    EXPECT_THAT(message, StartsWith(want.prefix));
  }
  if (want.bare_transport_text) {
    EXPECT_FALSE(message.starts_with("POST ") || message.starts_with("HTTP ")) << message;
  }
}

void CheckCalls(const std::vector<const Call*>& want, const std::vector<RecordedRequest>& got, Flow flow) {
  std::vector<std::string> want_lines, got_lines;
  for (const Call* c : want) want_lines.push_back(c->Line());
  for (const RecordedRequest& g : got) got_lines.push_back(g.method + " " + g.path + (g.raw_query.empty() ? "" : "?" + g.raw_query));
  ASSERT_EQ(got_lines.size(), want_lines.size()) << ::testing::PrintToString(got_lines);
  for (size_t j = 0; j < want.size(); ++j) {
    if (flow == Flow::kNextNamesZero && j + 1 == want.size()) {
      // The zero record's ID (or empty name) in place of the clean run's.
      EXPECT_EQ(got[j].method, want[j]->req.method);
      EXPECT_TRUE(got[j].path != want[j]->req.path || got[j].body != want[j]->req.body) << got_lines[j];
      continue;
    }
    EXPECT_EQ(got_lines[j], want_lines[j]);
    EXPECT_EQ(got[j].body, want[j]->req.body) << want_lines[j];
  }
}

using Param = std::tuple<size_t, Kind>;

class FaultMatrix : public ::testing::TestWithParam<Param> {};

TEST_P(FaultMatrix, Run) {
  const auto [index, kind] = GetParam();
  const Scenario sc = Scenarios()[index];
  auto prepare = [&](World& w) {
    sc.seed(w.Server(), w.IDs());
    sc.prepare_repo(w);
    w.Server().ClearRequests();
  };

  // The clean run gives the calls; a stage seeded like it must hold the same.
  World clean;
  prepare(clean);
  {
    Stage stage;
    ASSERT_EQ(stage.ids, clean.IDs());
    sc.seed(stage.server, stage.ids);
    ASSERT_EQ(Snapshot(stage.server, stage.ids.project), Snapshot(clean.Server(), clean.ProjectID()));
  }
  auto args_for = [&](const World& w) {
    std::vector<std::string> out = sc.args;
    for (std::string& a : out) {
      if (a == "{server}") a = w.Server().BaseURL();
    }
    return out;
  };
  const TimedResult cr = clean.Timed(args_for(clean));
  ASSERT_EQ(cr.r.exit_code, 0) << cr.r.stderr_text;
  const std::vector<Call> calls = LearnCalls(sc, clean.Server().Requests());
  ASSERT_FALSE(HasFailure());
  clean.Server().Stop();  // fewer threads in this process while it starts children

  for (size_t i = 0; i < calls.size(); ++i) {
    if (kind == Kind::kStall && static_cast<int>(i) != sc.stall_call) continue;
    SCOPED_TRACE(fmt::format("{}: call {} ({}) answered by {}", sc.name, i, calls[i].Line(), KindName(kind)));
    World w;
    prepare(w);
    const Outcome want = Expected(sc, calls, i, kind, w.Server().BaseURL());
    w.Server().InjectFault(FaultFor(calls[i], kind));
    const TimedResult tr = w.Timed(args_for(w));
    w.Server().Stop();  // ends a stall; its request is then in the log

    CheckEnd(sc, want, tr.r);
    if (want.ok) CheckPrinted(sc, want, tr.r, cr.r, clean.Server().BaseURL(), w);
    // A stall costs the time-out and no more than a clean run does, give or
    // take what a busy machine adds; waiting for the stalled answer or for
    // the Retry-After would cost far more.
    EXPECT_LE(tr.took, sc.timeout + cr.took + kBusyAllowance);
    if (kind == Kind::kStall) {
      EXPECT_GE(tr.took, sc.timeout);
      EXPECT_LT(sc.timeout + cr.took + kBusyAllowance, kStallDelay) << "the bound lets a waited-out stall pass";
    }

    const std::vector<const Call*> made = ExpectedCalls(calls, i, want.flow);
    CheckCalls(made, w.Server().Requests(), want.flow);

    // What should have landed: every call made but the faulted one and one
    // that names the zero ID, replayed into a stage.
    Stage stage;
    sc.seed(stage.server, stage.ids);
    std::vector<RecordedRequest> landed;
    for (size_t j = 0; j < made.size(); ++j) {
      const bool zero = want.flow == Flow::kNextNamesZero && j + 1 == made.size();
      if (made[j] != &calls[i] && !zero) landed.push_back(made[j]->req);
    }
    Replay(stage.server, landed);
    EXPECT_EQ(Snapshot(w.Server(), w.ProjectID()), Snapshot(stage.server, stage.ids.project));
    // The workspace bot's token stays as it was: no run here stores one for
    // it (login always fails, init stores for its own new bot).
    EXPECT_EQ(w.StoredToken(), kSecretBotToken);

    w.ExpectNoSecretLeaked(tr.r);
    if (sc.name == "login" || sc.onboarding) w.ExpectCredentialFilesPrivate();
  }
}

std::vector<Param> AllCases() {
  std::vector<Param> out;
  const std::vector<Scenario> scenarios = Scenarios();
  for (size_t i = 0; i < scenarios.size(); ++i) {
    for (Kind k : {Kind::k400, Kind::k401, Kind::k404, Kind::k409, Kind::k429, Kind::k500, Kind::kEmpty,
                   Kind::kJunk, Kind::kReset, Kind::kStall}) {
      if (k == Kind::kStall && scenarios[i].stall_call < 0) continue;
      out.emplace_back(i, k);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return Scenarios()[std::get<0>(info.param)].name + "_" + KindName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tolvy::e2e::faults
