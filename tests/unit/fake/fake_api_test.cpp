// The stand-in server's API model: paging, filters, task changes, permissions, accounts.
#include <gmock/gmock.h>
#include <fmt/format.h>

#include <cctype>

#include "fake_test_util.h"

namespace tolvy::testsupport {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects the "id" of each item in order, so a whole page can be compared with an expected id
// list; an item without an integer id makes get throw.
std::vector<int64_t> IDs(const json& items) {
  std::vector<int64_t> out;
  for (const json& i : items) out.push_back(i["id"].get<int64_t>());
  return out;
}

// With five tasks the totals must hold on every page: at per_page=2 the pages hold ids {1,2},
// {3,4} and {5}, so total_pages is 3. Page 4 comes back empty but still reports page 4 instead of
// failing.
TEST_F(FakeTest, ListsArePagedWithTheEnvelope) {
  const KanbanSeed b = fake_.SeedKanbanProject({.title = "P"}, {"Todo"});
  for (int i = 0; i < 5; ++i) fake_.AddTask({.project_id = b.project_id, .title = fmt::format("t{}", i)});

  struct Case {
    std::string query;
    std::vector<int64_t> ids;
    int64_t page, per_page, total_pages;
  };
  // The last case sends no query at all and expects the default page size of 50, which fits all
  // five tasks on one page with total_pages 1.
  for (const Case& c : std::vector<Case>{{"page=1&per_page=2", {1, 2}, 1, 2, 3},
                                         {"page=3&per_page=2", {5}, 3, 2, 3},
                                         {"page=4&per_page=2", {}, 4, 2, 3},
                                         {"", {1, 2, 3, 4, 5}, 1, 50, 1}}) {
    SCOPED_TRACE(c.query);
    const json body = Call("GET", "/api/v2/projects/1/tasks?" + c.query).JSON();
    EXPECT_EQ(IDs(body["items"]), c.ids);
    EXPECT_EQ(body["total"], 5);
    EXPECT_EQ(body["page"], c.page);
    EXPECT_EQ(body["per_page"], c.per_page);
    EXPECT_EQ(body["total_pages"], c.total_pages);
  }

  // A smaller default page size, and the switch that drops total_pages.
  fake_.SetPageSize(4);
  // SetPageSize changes only the default used when per_page is absent.
  fake_.SetOmitTotalPages(true);
  // With no page or per_page and a default of 4, the first page stops at task 4 even though total
  // is still 5.
  const json body = Call("GET", "/api/v2/projects/1/tasks").JSON();
  EXPECT_EQ(IDs(body["items"]), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(body.contains("total_pages"));
}

// Task indexes are counted per project: the "elsewhere" task has index 1 in its own project, so
// "priority > 3 || index = 1" must give {1, 3} (task 3 by priority 4, task 1 by index) without
// picking it up.
TEST_F(FakeTest, TaskFilterAndBucketExpansion) {
  const KanbanSeed b = fake_.SeedKanbanProject({.title = "P", .identifier = "PRJ"}, {"Todo", "Doing"});
  fake_.AddTask({.project_id = b.project_id, .title = "one", .priority = 1});
  fake_.AddTask({.project_id = b.project_id, .title = "two", .priority = 3, .buckets = {{b.view_id, b.bucket_ids[1]}}});
  fake_.AddTask({.project_id = b.project_id, .title = "three", .done = true, .priority = 4});
  // Another project's task with the same index must never show up.
  const int64_t other = fake_.AddProject({.title = "Other"});
  fake_.AddTask({.project_id = other, .title = "elsewhere"});

  struct Case {
    std::string filter;
    std::vector<int64_t> ids;
  };
  // Filters are URL encoded: '+' is a space, %3D '=', %26%26 '&&', %3E%3D '>=', %7C%7C '||'. The
  // fourth case reads "done = false && priority >= 2" and keeps only task 2 (priority 3), as task
  // 1 has priority 1 and task 3 is done.
  for (const Case& c : std::vector<Case>{{"index+%3D+2", {2}},
                                         {"index+%3D+9", {}},
                                         {"done+%3D+false", {1, 2}},
                                         {"done+%3D+false+%26%26+priority+%3E%3D+2", {2}},
                                         {"priority+%3E+3+%7C%7C+index+%3D+1", {1, 3}}}) {
    SCOPED_TRACE(c.filter);
    const Answer a = Call("GET", "/api/v2/projects/" + std::to_string(b.project_id) + "/tasks?filter=" + c.filter);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(IDs(a.JSON()["items"]), c.ids);
  }
  // "index ===" cannot be parsed, and a filter that does not parse is a 400 rather than an empty
  // list.
  EXPECT_EQ(Call("GET", "/api/v2/projects/1/tasks?filter=index+%3D%3D%3D").status, 400);

  // Buckets only when asked for; the new task without a bucket went to the view's first one.
  const json plain = Call("GET", "/api/v2/projects/1/tasks?filter=index+%3D+2").JSON()["items"][0];
  EXPECT_FALSE(plain.contains("buckets"));
  // The identifier joins the project's identifier and the task's index within that project.
  EXPECT_EQ(plain["identifier"], "PRJ-2");
  const json first = Call("GET", "/api/v2/tasks/1?expand=buckets").JSON();
  ASSERT_EQ(first["buckets"].size(), 1u);
  EXPECT_EQ(first["buckets"][0]["id"], b.bucket_ids[0]);
  EXPECT_EQ(first["buckets"][0]["project_view_id"], b.view_id);
}

TEST_F(FakeTest, MergePatchChangesTheTaskAndItsUpdatedTime) {
  const KanbanSeed b = fake_.SeedKanbanProject({.title = "P"}, {"Todo", "Done"});
  fake_.MutateTask(fake_.AddTask({.project_id = b.project_id, .title = "t", .description = "d", .priority = 2}),
                   [](FakeTask&) {});
  const FakeTask before = *fake_.GetTask(1);

  // Only the merge-patch content type is accepted.
  EXPECT_EQ(Call("PATCH", "/api/v2/tasks/1", R"({"done":true})").status, 415);
  EXPECT_EQ(fake_.GetTask(1)->updated, before.updated);

  // In a merge patch, null clears a field, so description becomes empty, while fields the patch
  // leaves out keep their values.
  const Answer a = Call("PATCH", "/api/v2/tasks/1", R"({"done":true,"description":null})", "alice-token",
                        "application/merge-patch+json");
  ASSERT_EQ(a.status, 200) << a.body;
  const FakeTask after = *fake_.GetTask(1);
  EXPECT_TRUE(after.done);
  EXPECT_FALSE(after.done_at.empty());
  EXPECT_EQ(after.description, "");
  EXPECT_EQ(after.priority, 2);  // untouched
  EXPECT_EQ(after.title, "t");
  // A successful patch moves updated forward, and the response carries the same stored value.
  EXPECT_GT(after.updated, before.updated);
  EXPECT_EQ(a.JSON()["updated"], after.updated);

  // Wrong types and an empty title are refused and change nothing.
  for (const char* body : {R"({"done":"yes"})", R"({"priority":1.5})", R"({"title":""})", "[]"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Call("PATCH", "/api/v2/tasks/1", body, "alice-token", "application/merge-patch+json").status, 400);
  }
  // None of the refused patches bumped updated, so each was rejected before any write.
  EXPECT_EQ(fake_.GetTask(1)->updated, after.updated);
}

TEST_F(FakeTest, BucketMovesRelationsLabelsAndAssignees) {
  const KanbanSeed b = fake_.SeedKanbanProject({.title = "P"}, {"Todo", "Doing"});
  fake_.AddTask({.project_id = b.project_id, .title = "a"});
  fake_.AddTask({.project_id = b.project_id, .title = "blocker", .done = true});
  // The target is the second bucket ("Doing"); after the move the task's bucket for the seeded
  // view is that bucket.
  const std::string move = "/api/v2/projects/1/views/1/buckets/" + std::to_string(b.bucket_ids[1]) + "/tasks";
  ASSERT_EQ(Call("PUT", move, R"({"task_id":1})").status, 200);
  EXPECT_EQ(fake_.GetTask(1)->buckets.at(b.view_id), b.bucket_ids[1]);
  // Bucket 0 does not exist, so a move into it is a 404.
  EXPECT_EQ(Call("PUT", "/api/v2/projects/1/views/1/buckets/0/tasks", R"({"task_id":1})").status, 404);

  // Adding the same relation twice is a conflict (409), not a second entry.
  ASSERT_EQ(Call("POST", "/api/v2/tasks/1/relations", R"({"other_task_id":2,"relation_kind":"blocked"})").status, 201);
  EXPECT_EQ(Call("POST", "/api/v2/tasks/1/relations", R"({"other_task_id":2,"relation_kind":"blocked"})").status, 409);
  const json task = Call("GET", "/api/v2/tasks/1").JSON();
  ASSERT_EQ(task["related_tasks"]["blocked"].size(), 1u);
  // A related task is embedded with its own state, so the blocker's done flag is visible from task
  // 1.
  EXPECT_EQ(task["related_tasks"]["blocked"][0]["done"], true);
  // The inverse kind appears on the other task: task 2 lists task 1 under "blocking".
  EXPECT_EQ(Call("GET", "/api/v2/tasks/2").JSON()["related_tasks"]["blocking"][0]["id"], 1);

  const int64_t label = Call("POST", "/api/v2/labels", R"({"title":"tolvy:branch:x"})").JSON()["id"];
  // Label search ignores case: "TOLVY%3Ab" decodes to "TOLVY:b" and still finds "tolvy:branch:x".
  EXPECT_EQ(IDs(Call("GET", "/api/v2/labels?q=TOLVY%3Ab").JSON()["items"]), std::vector<int64_t>{label});
  EXPECT_TRUE(Call("GET", "/api/v2/labels?q=nothing").JSON()["items"].empty());
  const std::string attach = R"({"label_id":)" + std::to_string(label) + "}";
  EXPECT_EQ(Call("POST", "/api/v2/tasks/1/labels", attach).status, 201);
  // Attaching a label, or below an assignee, that is already on the task is a 409, as with
  // relations.
  EXPECT_EQ(Call("POST", "/api/v2/tasks/1/labels", attach).status, 409);
  const std::string assign = R"({"user_id":)" + std::to_string(alice_) + "}";
  EXPECT_EQ(Call("POST", "/api/v2/tasks/1/assignees", assign).status, 201);
  EXPECT_EQ(Call("POST", "/api/v2/tasks/1/assignees", assign).status, 409);
  EXPECT_EQ(fake_.GetTask(1)->label_ids, std::vector<int64_t>{label});
  EXPECT_EQ(Call("DELETE", "/api/v2/tasks/1/labels/" + std::to_string(label)).status, 200);
  // Removing a label that is no longer attached is a 404.
  EXPECT_EQ(Call("DELETE", "/api/v2/tasks/1/labels/" + std::to_string(label)).status, 404);

  ASSERT_EQ(Call("POST", "/api/v2/tasks/1/comments", R"({"id":0,"comment":"hi"})").status, 201);
  ASSERT_EQ(fake_.Comments(1).size(), 1u);
  // The comment's author is alice, the user behind the token, not anything taken from the body.
  EXPECT_EQ(fake_.Comments(1)[0].author_id, alice_);
}

TEST_F(FakeTest, AuthenticationAndTokenPermissions) {
  fake_.AddProject({.title = "P"});
  // An absent Authorization header (empty token) and an unknown token both give 401 with a JSON
  // message.
  for (const std::string& token : {std::string(), std::string("nope")}) {
    const Answer a = Call("GET", "/api/v2/projects", "", token);
    EXPECT_EQ(a.status, 401);
    EXPECT_TRUE(a.JSON()["message"].is_string());
  }
  // The server's self-description needs no token.
  EXPECT_EQ(Call("GET", "/api/v2/info", "", "").status, 200);

  // expires_at lies in the past, so the token is refused just like an unknown one.
  const int64_t expired = fake_.AddToken({.token = "old", .user_id = alice_, .expires_at = "2020-01-01T00:00:00Z"});
  (void)expired;
  EXPECT_EQ(Call("GET", "/api/v2/projects", "", "old").status, 401);

  // A token limited to projects/read_all may list projects but not read a single one;
  // SetEnforceTokenPermissions(false) then lifts that check while tokens are still authenticated.
  fake_.AddToken({.token = "narrow", .user_id = alice_, .permissions = {{"projects", {"read_all"}}}});
  EXPECT_EQ(Call("GET", "/api/v2/projects", "", "narrow").status, 200);
  EXPECT_EQ(Call("GET", "/api/v2/projects/1", "", "narrow").status, 403);
  fake_.SetEnforceTokenPermissions(false);
  EXPECT_EQ(Call("GET", "/api/v2/projects/1", "", "narrow").status, 200);

  // A project owned by someone else is closed until it is shared.
  const int64_t bob = fake_.AddUser({.username = "bob"});
  fake_.AddToken("bob-token", bob);
  const int64_t owned = fake_.AddProject({.title = "Alice's", .owner_id = alice_});
  const std::string path = "/api/v2/projects/" + std::to_string(owned);
  EXPECT_EQ(Call("GET", path, "", "bob-token").status, 403);
  EXPECT_EQ(Call("POST", path + "/users", R"({"username":"bob","permission":1})").status, 201);
  EXPECT_EQ(Call("POST", path + "/users", R"({"username":"bob","permission":1})").status, 409);
  EXPECT_EQ(Call("GET", path, "", "bob-token").status, 200);
}

TEST_F(FakeTest, LoginBotsAndTokens) {
  // carol has a TOTP set, so the right password without totp_passcode is still a 401.
  fake_.AddUser({.username = "carol", .password = "pw", .totp = "123456"});
  EXPECT_EQ(Call("POST", "/api/v2/login", R"({"username":"alice","password":"wrong"})", "").status, 401);
  EXPECT_EQ(Call("POST", "/api/v2/login", R"({"username":"carol","password":"pw"})", "").status, 401);
  const Answer ok = Call("POST", "/api/v2/login", R"({"username":"carol","password":"pw","totp_passcode":"123456"})", "");
  ASSERT_EQ(ok.status, 200);
  // The token from login authenticates like any seeded token.
  const std::string carol_token = ok.JSON()["token"];
  EXPECT_EQ(Call("GET", "/api/v2/user", "", carol_token).JSON()["username"], "carol");

  const Answer bot = Call("POST", "/api/v2/user/bots", R"({"username":"bot-repo","name":"tolvy bot"})");
  ASSERT_EQ(bot.status, 201);
  // A bot cannot take an existing username; the message is lowercased first so its capitalisation
  // does not matter to the check.
  const Answer taken = Call("POST", "/api/v2/user/bots", R"({"username":"carol"})");
  EXPECT_EQ(taken.status, 400);
  std::string message = taken.JSON()["message"];
  for (char& ch : message) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_THAT(message, HasSubstr("user with this username"));
  // Bots are listed per owner: carol sees none, while alice, who created it, sees the new one.
  EXPECT_EQ(IDs(Call("GET", "/api/v2/user/bots", "", carol_token).JSON()["items"]), std::vector<int64_t>{});
  EXPECT_EQ(IDs(Call("GET", "/api/v2/user/bots").JSON()["items"]), std::vector<int64_t>{bot.JSON()["id"]});

  // The token is requested for the bot through owner_id, with tasks/read_one only and an expiry
  // far in the future.
  const std::string request = R"({"title":"tolvy","permissions":{"tasks":["read_one"]},"expires_at":"9999-12-31T00:00:00Z","owner_id":)" +
                              std::to_string(bot.JSON()["id"].get<int64_t>()) + "}";
  const Answer minted = Call("POST", "/api/v2/tokens", request);
  ASSERT_EQ(minted.status, 201) << minted.body;
  const std::string secret = minted.JSON()["token"];
  EXPECT_FALSE(secret.empty());
  // The secret is returned only when the token is created; listing tokens leaves it out.
  EXPECT_FALSE(Call("GET", "/api/v2/tokens").JSON()["items"][0].contains("token"));
  // Only the bot's owner may mint tokens for it.
  EXPECT_EQ(Call("POST", "/api/v2/tokens", request, carol_token).status, 403);  // not carol's bot
  // "fly" is not a known action, so the request is a 400.
  EXPECT_EQ(Call("POST", "/api/v2/tokens",
                 R"({"title":"x","permissions":{"tasks":["fly"]},"expires_at":"9999-12-31T00:00:00Z"})")
                .status,
            400);
  // The minted token acts as the bot, within its permissions.
  EXPECT_EQ(Call("GET", "/api/v2/tasks/1", "", secret).status, 404);
  // The token may read single tasks, so the missing task 1 above is a 404 and not a 403, while
  // listing projects is outside its permissions and gives 403.
  EXPECT_EQ(Call("GET", "/api/v2/projects", "", secret).status, 403);

  // With bot users switched off, listing and creating bots are both answered as unknown routes
  // (404).
  fake_.SetBotUsersAvailable(false);
  EXPECT_EQ(Call("GET", "/api/v2/user/bots").status, 404);
  EXPECT_EQ(Call("POST", "/api/v2/user/bots", R"({"username":"bot-x"})").status, 404);
}

// Routes map each group to its actions; by default every served action is present, and SetRoutes
// replaces the whole map, leaving one group.
TEST_F(FakeTest, RoutesDefaultToEveryServedActionAndCanBeReplaced) {
  const json routes = Call("GET", "/api/v2/routes").JSON();
  EXPECT_TRUE(routes["tasks"].contains("read_one"));
  EXPECT_TRUE(routes["projects"].contains("views_buckets_tasks_put"));
  EXPECT_TRUE(routes["tasks_labels"].contains("update_bulk"));
  fake_.SetRoutes({{"tasks", {{"read_all", {{"path", "/x"}, {"method", "GET"}}}}}});
  EXPECT_EQ(Call("GET", "/api/v2/routes").JSON(), fake_.Routes());
  EXPECT_EQ(Call("GET", "/api/v2/routes").JSON().size(), 1u);
  // Unlike /api/v2/info, routes need authentication.
  EXPECT_EQ(Call("GET", "/api/v2/routes", "", "").status, 401);
}

TEST_F(FakeTest, NewProjectsGetDefaultViews) {
  // The id of 0 in the body does not stop creation; the id used below is the one the server
  // returns.
  const Answer a = Call("POST", "/api/v2/projects", R"({"id":0,"title":"Roadmap","identifier":"RM"})");
  ASSERT_EQ(a.status, 201) << a.body;
  const int64_t id = a.JSON()["id"];
  const json views = Call("GET", "/api/v2/projects/" + std::to_string(id) + "/views").JSON()["items"];
  std::vector<std::string> kinds;
  for (const json& v : views) kinds.push_back(v["view_kind"]);
  // Views come back in this order, and the kanban view is the fourth, which views[3] below relies
  // on.
  EXPECT_THAT(kinds, ElementsAre("list", "gantt", "table", "kanban"));
  const std::string buckets = "/api/v2/projects/" + std::to_string(id) + "/views/" +
                              std::to_string(views[3]["id"].get<int64_t>()) + "/buckets";
  const Answer listed = Call("GET", buckets);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json items = listed.JSON()["items"];
  std::vector<std::string> titles;
  for (const json& b : items) titles.push_back(b["title"]);
  EXPECT_THAT(titles, ElementsAre("To-Do", "Doing", "Done"));
  EXPECT_EQ(Call("POST", "/api/v2/projects", R"({"title":""})").status, 400);
  // An empty title, or an identifier another project already uses ("RM" from above), is refused
  // with 400.
  EXPECT_EQ(Call("POST", "/api/v2/projects", R"({"title":"x","identifier":"RM"})").status, 400);
}

}  // namespace
}  // namespace tolvy::testsupport
