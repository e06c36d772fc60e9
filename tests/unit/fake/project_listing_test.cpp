// The stand-in server's project listing, which it answers from text rendered
// before the request comes, and which must still show every change.
#include <gmock/gmock.h>
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_test_util.h"

namespace tolvy::testsupport {
namespace {

using nlohmann::json;

// Fixture helpers that read the fake server's project listing over HTTP and compare it with the
// fake's own store and with single-project answers.
class ProjectListing : public FakeTest {
 protected:
  // Every project of the listing, read in small pages.
  json ListAll() {
    json all = json::array();
    // Pages are numbered from 1; the loop has no condition of its own and ends only through the
    // return at the bottom.
    for (int page = 1;; ++page) {
      // Seven per page forces several pages: the 31 seeded projects of the first test come back as
      // 7, 7, 7, 7 and 3.
      const Answer a = Call("GET", "/api/v2/projects?per_page=7&page=" + std::to_string(page));
      EXPECT_EQ(a.status, 200) << a.body;
      const json body = a.JSON();
      // The envelope as the JSON writer puts it: compact, keys sorted.
      EXPECT_EQ(a.body, body.dump());
      // The count header covers only the items on this page, not the whole listing.
      EXPECT_EQ(a.Header("X-Pagination-Result-Count"), std::to_string(body["items"].size()));
      for (const json& p : body["items"]) all.push_back(p);
      // Items are collected before this check so the last page is kept; a non-200 answer also ends
      // the loop, and a total_pages of 0 stops after page 1.
      if (a.status != 200 || page >= body["total_pages"].get<int64_t>()) return all;
    }
  }

  // Each listed project as the server answers it on its own, rendered afresh.
  void ExpectListingCurrent() {
    const json listed = ListAll();
    // Matching the fake's project count shows no project was dropped or repeated across page
    // boundaries.
    EXPECT_EQ(listed.size(), fake_.Projects().size());
    for (const json& p : listed) {
      // Each listed entry must equal, field for field, what the server answers for that project ID
      // alone.
      EXPECT_EQ(p, Call("GET", "/api/v2/projects/" + std::to_string(p["id"].get<int64_t>())).JSON());
    }
  }
};

TEST_F(ProjectListing, SeededProjectsAreListedFromTextRenderedWhileSeeding) {
  int64_t parent = 0;
  std::vector<int64_t> chain;
  // Thirty nested levels, each the parent of the next; the kanban board then hangs below L30 as
  // the 31st project.
  for (int level = 1; level <= 30; ++level) {
    parent = fake_.AddProject({.title = fmt::format("L{}", level), .parent_project_id = parent});
    chain.push_back(parent);
  }
  const KanbanSeed board =
      fake_.SeedKanbanProject({.title = "Bottom", .identifier = "BOT", .parent_project_id = parent}, {"Todo", "Done"});
  // At least one render per seeded project (30 plain plus the board) has happened before any
  // request.
  const int64_t renders = fake_.ProjectRenders();
  EXPECT_GE(renders, 31);

  const json listed = ListAll();
  // Listing must not add renders: it is served from the text produced while seeding.
  EXPECT_EQ(fake_.ProjectRenders(), renders);
  ASSERT_EQ(listed.size(), 31u);
  for (size_t i = 0; i < chain.size(); ++i) {
    // The listing keeps creation order, so index i is level i+1 and its parent is the previous
    // level, or 0 for the root.
    EXPECT_EQ(listed[i]["id"], chain[i]);
    EXPECT_EQ(listed[i]["title"], fmt::format("L{}", i + 1));
    EXPECT_EQ(listed[i]["parent_project_id"], i == 0 ? 0 : chain[i - 1]);
  }
  const json& bottom = listed[30];
  EXPECT_EQ(bottom["id"], board.project_id);
  ASSERT_EQ(bottom["views"].size(), 1u);
  EXPECT_EQ(bottom["views"][0]["id"], board.view_id);
  EXPECT_EQ(bottom["views"][0]["default_bucket_id"], board.bucket_ids[0]);
}

TEST_F(ProjectListing, ShowsEveryChangeMadeAfterTheTextWasRendered) {
  const KanbanSeed board = fake_.SeedKanbanProject({.title = "Board"}, {"Todo", "Done"});
  // Owner 99 is not a user yet; a later step adds that user, which must alter a project already
  // rendered.
  const int64_t later_owned = fake_.AddProject({.title = "Owned", .owner_id = 99});
  fake_.ShareProject(later_owned, alice_, 0);
  const std::string views = "/api/v2/projects/" + std::to_string(board.project_id) + "/views";
  std::string api_view;  // the kanban view made through the API
  int64_t api_bucket = 0;

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // Steps run in order and feed one another: the bucket steps use api_view from the view step, and
  // the delete step relies on api_bucket.
  const std::vector<Step> steps = {
      {"a view seeded", [&] { fake_.AddView({.project_id = board.project_id, .title = "List"}); }},
      {"a bucket seeded ahead of the others",
       [&] { fake_.AddBucket({.view_id = board.view_id, .title = "First", .position = 1}); }},
      {"the owner seeded after the project", [&] { fake_.AddUser({.id = 99, .username = "olga"}); }},
      {"a view made through the API",
       [&] {
         const Answer a = Call("POST", views, R"({"title":"Sprint","view_kind":"kanban"})");
         ASSERT_EQ(a.status, 201) << a.body;
         api_view = views + "/" + std::to_string(a.JSON()["id"].get<int64_t>());
       }},
      {"a bucket made through the API",
       [&] {
         const Answer a = Call("PUT", api_view + "/buckets", R"({"title":"Backlog"})");
         ASSERT_EQ(a.status, 201) << a.body;
         api_bucket = a.JSON()["id"];
         // Position 0.5 is meant to put Now ahead of Backlog, so the delete step's first bucket is
         // not api_bucket.
         ASSERT_EQ(Call("PUT", api_view + "/buckets", R"({"title":"Now","position":0.5})").status, 201);
       }},
      {"a bucket deleted through the API",
       [&] {
         const Answer a = Call("GET", api_view + "/buckets");
         ASSERT_EQ(a.status, 200) << a.body;
         const int64_t first = a.JSON()["items"][0]["id"];
         ASSERT_NE(first, api_bucket);
         ASSERT_EQ(Call("DELETE", api_view + "/buckets/" + std::to_string(first)).status, 200);
       }},
      {"a project made through the API",
       [&] { ASSERT_EQ(Call("POST", "/api/v2/projects", R"({"title":"Roadmap"})").status, 201); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Taken before the change so the inequality below proves the listing picked it up rather than
    // serving older text.
    const json before = ListAll();
    step.change();
    EXPECT_NE(ListAll(), before);
    ExpectListingCurrent();
  }
}

}  // namespace
}  // namespace tolvy::testsupport
