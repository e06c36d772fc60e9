/*
 * Tests the list command. It covers the predicates isReady, taskAssignedTo and taskHasLabel, the
 * listFlags bindings, the help layout, and runList. runList pages through a project's tasks with
 * buckets expanded, sends the --filter text to the server, then keeps tasks by client-side tests.
 * The RunList fixture seeds a kanban project with five buckets and eight tasks. Their buckets,
 * assignees, labels and blocked relations are chosen so that each filter keeps its own subset, in
 * server order.
 */
#include "commands/list.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/fake_morvane.h"
#include "../../support/files.h"
#include "process_state.h"
#include "status/status.h"
#include "support/error.h"

namespace tolvy::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedEnv;
using testsupport::FakeMorvane;
using testsupport::TempDir;

// ---- The predicates.

client::Task TaskIn(int64_t bucket, int64_t view, bool done = false) {
  // Places the task in one bucket of one view and leaves its own BucketID unset, so isReady must
  // find the bucket through Buckets.
  client::Task t;
  t.Done = done;
  t.Buckets = {client::Bucket{.ID = bucket, .ProjectViewID = view}};
  return t;
}

// Only Done matters for an entry in a blocked list.
client::Task Blocker(bool done) {
  client::Task t;
  t.Done = done;
  return t;
}

TEST(IsReady, Table) {
  const int64_t todo = 10, view = 3;
  struct Case {
    const char* name;
    client::Task task;
    bool want;
  };
  client::Task blockedByOpen = TaskIn(todo, view);
  // One open blocker is enough to make a task not ready.
  blockedByOpen.RelatedTasks["blocked"] = {Blocker(true), Blocker(false)};
  client::Task blockedByDone = TaskIn(todo, view);
  // Null entries and done blockers do not block.
  blockedByDone.RelatedTasks["blocked"] = {Blocker(true), std::nullopt, Blocker(true)};
  client::Task emptyBlocked = TaskIn(todo, view);
  emptyBlocked.RelatedTasks["blocked"] = std::vector<std::optional<client::Task>>{};
  client::Task nullBlocked = TaskIn(todo, view);
  nullBlocked.RelatedTasks["blocked"] = std::nullopt;
  client::Task otherKinds = TaskIn(todo, view);
  otherKinds.RelatedTasks["blocking"] = {Blocker(false)};
  otherKinds.RelatedTasks["parenttask"] = {Blocker(false)};
  client::Task doneWithoutBlockers = TaskIn(todo, view, true);
  client::Task otherBucket = TaskIn(11, view);
  client::Task reported = TaskIn(11, view);
  reported.BucketID = todo;  // the server's own bucket_id wins

  const Case cases[] = {
      {"plain todo", TaskIn(todo, view), true},
      {"blocked by an open task", blockedByOpen, false},
      {"blocked only by done tasks", blockedByDone, true},
      {"empty blocked entry", emptyBlocked, true},
      {"null blocked entry", nullBlocked, true},
      {"other relation kinds do not block", otherKinds, true},
      {"done", doneWithoutBlockers, false},
      {"other bucket", otherBucket, false},
      {"reported bucket", reported, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isReady(c.task, todo, view), c.want) << c.name;

  // A workspace whose todo bucket is 0 takes tasks without a bucket in the view.
  EXPECT_TRUE(isReady(client::Task{}, 0, view));
  EXPECT_TRUE(isReady(TaskIn(5, 99), 0, view));
  EXPECT_FALSE(isReady(TaskIn(todo, view), 0, view));
}

TEST(TaskPredicates, AssigneesAndLabels) {
  client::Task t;
  // Null entries in the assignee and label lists are skipped.
  t.Assignees = {std::nullopt, client::User{.ID = 7, .Username = "bot"}};
  t.Labels = {std::nullopt, client::Label{.ID = 1, .Title = "tolvy:branch:main"}};
  EXPECT_TRUE(taskAssignedTo(t, 7));
  EXPECT_FALSE(taskAssignedTo(t, 8));
  // A task with no assignees is assigned to nobody, not even to ID 0.
  EXPECT_FALSE(taskAssignedTo(client::Task{}, 0));
  EXPECT_TRUE(taskHasLabel(t, "tolvy:branch:main"));
  // Label matching is exact: case and trailing spaces count, and an empty title matches nothing.
  EXPECT_FALSE(taskHasLabel(t, "tolvy:branch:Main"));
  EXPECT_FALSE(taskHasLabel(t, "tolvy:branch:main "));
  EXPECT_FALSE(taskHasLabel(t, ""));
}

// ---- The command's flags.

TEST(ListFlags, ParsedAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string branch;
    std::vector<std::string> statuses;
    std::vector<std::string> positional;
  };
  // --branch takes a value only in the --branch=value form. A bare --branch sets "__auto__", which
  // runList later resolves from git. --status values split on commas and add up across repeats.
  const Case cases[] = {
      {{}, "", {}, {}},
      {{"--branch"}, "__auto__", {}, {}},
      {{"--branch", "main"}, "__auto__", {}, {"main"}},  // a following word is not the value
      {{"--branch=main"}, "main", {}, {}},
      {{"--branch="}, "", {}, {}},
      {{"--branch=__auto__"}, "__auto__", {}, {}},
      {{"--status", "todo,in-review", "foo", "--status=done"}, "", {"todo", "in-review", "done"}, {"foo"}},
  };
  for (const Case& c : cases) {
    cli::FlagSet flags;
    listFlags f;
    f.bind(flags);
    ASSERT_FALSE(flags.Parse(c.args));
    EXPECT_EQ(f.branch, c.branch) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.statuses, c.statuses) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flags.Args(), c.positional) << ::testing::PrintToString(c.args);
  }
  cli::FlagSet flags;
  listFlags f;
  f.bind(flags);
  // The --filter text is kept exactly as given, spaces included.
  ASSERT_FALSE(flags.Parse({"--ready", "--mine", "--filter", " done = false "}));
  EXPECT_TRUE(f.ready);
  EXPECT_TRUE(f.mine);
  EXPECT_EQ(f.filter, " done = false ");
}

TEST(ListCommand, HelpColumnsLineUp) {
  Deps d;
  cli::Command cmd = newListCmd(d);
  EXPECT_EQ(cmd.Use(), "list");
  EXPECT_THAT(cmd.Aliases(), ElementsAre("ls"));
  std::vector<std::string> lines;
  // Splits Long() at each newline and keeps the text after the last newline as the final line.
  std::string_view rest = cmd.Long();
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    lines.emplace_back(rest.substr(0, nl));
  }
  lines.emplace_back(rest);
  // The help text is twelve lines.
  ASSERT_EQ(lines.size(), 12u);
  // This continuation of a wrapped flag description is indented 19 spaces, so it lines up with the
  // description column.
  EXPECT_EQ(lines[4], std::string(19, ' ') + "\"blocked\" relation");
  for (size_t i = 3; i < lines.size(); ++i) {
    // Either a flag entry ("  --x ...") or a continuation, the text starting at column 19.
    EXPECT_GT(lines[i].size(), 19u) << lines[i];
    EXPECT_NE(lines[i][19], ' ') << lines[i];
    EXPECT_EQ(lines[i][18], ' ') << lines[i];
    EXPECT_EQ(lines[i].substr(0, 2), "  ") << lines[i];
  }
}

// ---- runList against the stand-in server.

class RunList : public ::testing::Test {
 protected:
  RunList() {
    server.Start();
    bot = server.AddUser({.username = "bot"});
    server.AddToken("tok", bot);
    auto seed = server.SeedKanbanProject({.title = "P", .identifier = "PROJ"},
                                         {"Todo", "In Progress", "In Review", "Done", "Scrapped"});
    project = seed.project_id;
    view = seed.view_id;
    buckets = {seed.bucket_ids[0], seed.bucket_ids[1], seed.bucket_ids[2], seed.bucket_ids[3], seed.bucket_ids[4]};
    // Two branch labels differ only in case, to show that the branch filter matches exactly.
    const int64_t mainLabel = server.AddLabel({.title = "tolvy:branch:main"});
    const int64_t upperLabel = server.AddLabel({.title = "tolvy:branch:Main"});

    todo = Add("todo", buckets.Todo, [&](auto& t) { t.label_ids = {mainLabel}; });
    todoDone = Add("todo but done", buckets.Todo, [](auto& t) { t.done = true; });
    mine = Add("mine in progress", buckets.InProgress, [&](auto& t) {
      t.assignee_ids = {bot};
      t.label_ids = {mainLabel};
    });
    blocked = Add("blocked", buckets.Todo, [&](auto& t) { t.label_ids = {upperLabel}; });
    review = Add("in review", buckets.InReview, [&](auto& t) { t.assignee_ids = {bot}; });
    unblocked = Add("blocked by done", buckets.Todo, [&](auto& t) { t.assignee_ids = {bot}; });
    completed = Add("completed", buckets.Done, [](auto& t) { t.done = true; });
    nowhere = Add("no bucket", buckets.Todo, {});
    server.MutateTask(nowhere, [](auto& t) { t.buckets.clear(); });
    server.AddRelation(blocked, review, "blocked");
    server.AddRelation(unblocked, todoDone, "blocked");
  }

  // Each task starts in the project and in the given bucket of the seeded view. more adjusts it
  // before it is stored, and the server's ID is returned.
  int64_t Add(const std::string& title, int64_t bucket, const std::function<void(testsupport::FakeTask&)>& more) {
    testsupport::FakeTask t{.project_id = project, .title = title, .buckets = {{view, bucket}}};
    if (more) more(t);
    return server.AddTask(t);
  }

  // Builds a config naming the seeded project, view, buckets and bot, plus a client using token
  // "tok". Kept's adjust can change the config before runList runs.
  runtime Runtime() {
    config::Config cfg;
    cfg.Server = server.BaseURL();
    cfg.ProjectID = project;
    cfg.ProjectIdentifier = "PROJ";
    cfg.ViewID = view;
    cfg.Buckets = buckets;
    cfg.Bot = {.Username = "bot", .UserID = bot};
    return runtime{cfg, client::New(server.BaseURL(), "tok")};
  }

  // The IDs runList keeps, or its failure.
  Expected<std::vector<int64_t>> Kept(listFlags flags, std::function<void(config::Config&)> adjust = {}) {
    runtime rt = Runtime();
    if (adjust) adjust(rt.cfg);
    auto got = runList(rt, flags, deps);
    if (!got) return Fail(got.error());
    std::vector<int64_t> ids;
    for (const auto& t : *got) ids.push_back(t.ID);
    return ids;
  }

  std::vector<int64_t> KeptOK(listFlags flags, std::function<void(config::Config&)> adjust = {}) {
    auto got = Kept(std::move(flags), std::move(adjust));
    EXPECT_TRUE(got) << got.error().Message();
    // A failure is reported through EXPECT_TRUE and yields an empty list, so the test goes on.
    return got.value_or(std::vector<int64_t>{});
  }

  FakeMorvane server;
  // The real command runner is used unless RunListGit replaces it.
  Deps deps{.RunCommand = support::RunCommand};
  int64_t bot = 0, project = 0, view = 0;
  config::Buckets buckets;
  int64_t todo = 0, todoDone = 0, mine = 0, blocked = 0, review = 0, unblocked = 0, completed = 0, nowhere = 0;
};

TEST_F(RunList, NoFilterKeepsEverythingInServerOrderWithBuckets) {
  // The server caps pages at 3, so the eight tasks take three requests even though the client asks
  // for 50 per page.
  server.SetMaxPerPage(3);  // several pages
  runtime rt = Runtime();
  auto got = runList(rt, {}, deps);
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<int64_t> ids;
  for (const auto& t : *got) ids.push_back(t.ID);
  EXPECT_THAT(ids, ElementsAre(todo, todoDone, mine, blocked, review, unblocked, completed, nowhere));
  // Buckets are expanded, so the current bucket in the view can be read from a listed task.
  EXPECT_EQ((*got)[0].CurrentBucketID(view), buckets.Todo);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].raw_query, "expand=buckets&page=1&per_page=50");
  EXPECT_EQ(reqs[2].raw_query, "expand=buckets&page=3&per_page=50");
}

TEST_F(RunList, FilterTextGoesToTheServerUntouched) {
  server.ClearRequests();
  // The server-side filter keeps the two done tasks. Its text is sent untrimmed, and
  // expand=buckets appears exactly once.
  EXPECT_THAT(KeptOK({.filter = " done = true "}), ElementsAre(todoDone, completed));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("filter"), " done = true ");
  EXPECT_EQ(reqs[0].QueryAll("expand"), std::vector<std::string>{"buckets"});

  // A 400 from the task list comes back carrying the server's message.
  server.InjectFault({.path = "/api/v2/projects/*/tasks", .status = 400, .body = R"({"message":"bad filter"})"});
  auto failed = Kept({.filter = "((("});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), ::testing::HasSubstr("bad filter"));
}

TEST_F(RunList, ClientSideFilters) {
  EXPECT_THAT(KeptOK({.ready = true}), ElementsAre(todo, unblocked));
  // mine keeps the tasks assigned to bot, and combining it with other filters keeps only tasks
  // that pass all of them.
  EXPECT_THAT(KeptOK({.mine = true}), ElementsAre(mine, review, unblocked));
  EXPECT_THAT(KeptOK({.ready = true, .mine = true}), ElementsAre(unblocked));
  // "main" matches the label "tolvy:branch:main" exactly, so "Main" picks the other label and "
  // main" matches nothing.
  EXPECT_THAT(KeptOK({.branch = "main"}), ElementsAre(todo, mine));
  EXPECT_THAT(KeptOK({.branch = "Main"}), ElementsAre(blocked));
  EXPECT_THAT(KeptOK({.branch = " main"}), IsEmpty());
  EXPECT_THAT(KeptOK({.mine = true, .branch = "main"}), ElementsAre(mine));
  EXPECT_THAT(KeptOK({.statuses = {"done"}}), ElementsAre(completed));
  EXPECT_THAT(KeptOK({.statuses = {"in_progress"}}), ElementsAre(mine));
  EXPECT_THAT(KeptOK({.statuses = {" In Review ", "todo"}}), ElementsAre(todo, todoDone, blocked, review, unblocked));
  EXPECT_THAT(KeptOK({.mine = true, .statuses = {"in-review"}}), ElementsAre(review));
}

TEST_F(RunList, StatusEntriesParsedOnlyWhenReached) {
  // Every task that reaches the status test is in Todo: bogus is never parsed.
  EXPECT_THAT(KeptOK({.ready = true, .statuses = {"todo", "bogus"}}), ElementsAre(todo, unblocked));
  auto failed = Kept({.statuses = {"todo", "bogus"}});
  ASSERT_FALSE(failed);
  Expected<status::Status> direct = status::Parse("bogus");
  ASSERT_FALSE(direct);
  EXPECT_EQ(failed.error().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(failed.error().Message(), direct.error().Message());
  // No task reaches it at all.
  EXPECT_THAT(KeptOK({.ready = true, .filter = "done = true", .statuses = {"bogus"}}), IsEmpty());
}

TEST_F(RunList, BucketZeroMatchesTasksWithoutABucketInTheView) {
  auto noReview = [](config::Config& c) { c.Buckets.InReview = 0; };
  EXPECT_THAT(KeptOK({.statuses = {"in-review"}}, noReview), ElementsAre(nowhere));
  auto noTodo = [](config::Config& c) { c.Buckets.Todo = 0; };
  EXPECT_THAT(KeptOK({.ready = true}, noTodo), ElementsAre(nowhere));
}

// A stand-in for the git child that counts its runs and prints `out`.
class RunListGit : public RunList {
 protected:
  // Replaces the runner with one that checks argv is the branch query, counts each call, and
  // returns out with exit status 0.
  void FakeGit(std::string out) {
    deps.RunCommand = [this, out](const std::vector<std::string>& argv, const std::string&,
                                  const std::vector<std::string>*,
                                  std::stop_token) -> Expected<support::CommandResult> {
      EXPECT_EQ(argv, (std::vector<std::string>{"git", "rev-parse", "--abbrev-ref", "HEAD"}));
      ++runs;
      return support::CommandResult{.ExitStatus = 0, .StdoutText = out};
    };
  }
  size_t Runs() const { return runs; }
  size_t runs = 0;
};

TEST_F(RunListGit, CurrentBranchAskedForEveryTaskThatReachesTheTest) {
  FakeGit("main\n");
  // The --mine test runs first, so only the three tasks assigned to bot ask git for the branch,
  // once each.
  EXPECT_THAT(KeptOK({.mine = true, .branch = "__auto__"}), ElementsAre(mine));
  EXPECT_EQ(Runs(), 3u);  // mine, review, unblocked reach it

  EXPECT_THAT(KeptOK({.branch = "main"}), ElementsAre(todo, mine));
  EXPECT_EQ(Runs(), 3u);  // an explicit branch asks nobody
}

TEST_F(RunListGit, NoCurrentBranch) {
  FakeGit("HEAD\n");
  auto failed = Kept({.branch = "__auto__"});
  ASSERT_FALSE(failed);
  // When git answers HEAD, __auto__ fails with VALIDATION_ERROR after the first query.
  EXPECT_EQ(failed.error().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(failed.error().Message(), "--branch given without a value but no current git branch detected");
  EXPECT_EQ(Runs(), 1u);

  // Nothing reaches the branch test: no question, no failure.
  EXPECT_THAT(KeptOK({.ready = true, .branch = "__auto__", .filter = "done = true"}), IsEmpty());
  EXPECT_EQ(Runs(), 1u);
}

}  // namespace
}  // namespace tolvy::commands
