/*
 * Tests PermissionsForBot, which cuts the RouteMap a server offers down to the matching part of a
 * fixed wish list, and Client::Routes, which reads that map from GET /api/v2/routes. kWishList is
 * the result expected when everything is offered. The table cases cover filtering, null entries
 * and case-sensitive names. The server tests cover empty answers and a 401.
 */
#include "client/routes.h"

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "support/record.h"

namespace tolvy::client {
namespace {

using testing::Answer;
using testing::LoopbackServer;

// The comparison with == also checks the order of actions within each group, which must follow
// this wish-list order.
const Permissions kWishList = {
    {"tasks", {"read_one", "read_all", "create", "update", "position", "read", "update_bulk"}},
    {"projects",
     {"read_one", "read_all", "tasks_by-index", "views_buckets", "views_buckets_put", "views_buckets_post",
      "views_buckets_delete", "views_buckets_tasks", "views_buckets_tasks_put"}},
    {"projects_views", {"read_one", "read_all"}},
    {"labels", {"read_one", "read_all", "create", "update", "delete"}},
    {"tasks_comments", {"read_one", "read_all", "create", "update", "delete"}},
    {"tasks_relations", {"create", "delete"}},
    {"tasks_assignees", {"read_all", "create", "delete", "update_bulk"}},
    {"tasks_labels", {"create", "delete", "read_all", "update_bulk"}},
};

// FromJSON returns an error that is falsy on success, so EXPECT_FALSE reports a parse failure and
// lets the test go on with whatever was read.
RouteMap routesFrom(const std::string& json) {
  RouteMap routes;
  EXPECT_FALSE(support::FromJSON(json, routes)) << json;
  return routes;
}

// Counting the groups and actions makes any edit to the wish list show up here.
TEST(ClientPermissionsForBot, WishListIsEightGroupsAnd38Actions) {
  size_t actions = 0;
  for (const auto& [group, list] : kWishList) actions += list.size();
  EXPECT_EQ(kWishList.size(), 8u);
  EXPECT_EQ(actions, 38u);

  // A server offering everything wished, in reverse order, plus more.
  RouteMap everything;
  // Actions are inserted in reverse, and each group also gets "purge". The output must still equal
  // kWishList, so order comes from the wish list and unwished actions are dropped.
  for (const auto& [group, list] : kWishList) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) everything[group][*it] = Route{"/x", "GET"};
    everything[group]["purge"] = Route{};
  }
  // A whole group outside the wish list is dropped too.
  everything["users"]["read_all"] = Route{};
  EXPECT_EQ(PermissionsForBot(everything), kWishList);
}

TEST(ClientPermissionsForBot, Cases) {
  struct Case {
    std::string name;
    std::string routes;
    Permissions want;
  };
  const Case cases[] = {
      {"only wished actions of a group, in wish-list order",
       R"({"tasks":{"delete":{"path":"/tasks/{id}","method":"DELETE"},"read_all":{},"read_one":{}}})",
       {{"tasks", {"read_one", "read_all"}}}},
      {"a group with no wished action is left out", R"({"projects":{"delete":{},"update":{}},"labels":{"create":{}}})",
       {{"labels", {"create"}}}},
      {"a null group is left out", R"({"projects":null,"tasks_relations":{"delete":null}})",
       {{"tasks_relations", {"delete"}}}},
      {"group names match with case", R"({"Tasks":{"read_one":{}},"LABELS":{"create":{}}})", {}},
      {"action names match with case", R"({"tasks":{"Read_One":{}}})", {}},
      {"nothing offered", "{}", {}},
  };
  // A null group is dropped, but an action whose value is null still counts as offered.
  for (const auto& tc : cases) EXPECT_EQ(PermissionsForBot(routesFrom(tc.routes)), tc.want) << tc.name;
}

TEST(ClientRoutes, EmptyAnswersGiveAnEmptyMap) {
  // An empty body, {} and null all decode to an empty map without error. The human token goes out
  // as a Bearer header.
  for (const std::string body : {"", "{}", "null"}) {
    LoopbackServer srv(Answer(200, body));
    ASSERT_TRUE(srv.ok());
    Client c = New(srv.url(), "human");
    auto routes = c.Routes();
    ASSERT_TRUE(routes) << body << ": " << routes.error().Message();
    EXPECT_TRUE(routes->empty()) << body;
    EXPECT_TRUE(PermissionsForBot(*routes).empty());
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0].target, "/api/v2/routes");
    EXPECT_EQ(srv.requests()[0].Header("Authorization"), "Bearer human");
  }
}

TEST(ClientRoutes, ReadsGroupsAndRefusals) {
  LoopbackServer srv(Answer(200, R"({"tasks":{"read_one":{"path":"/api/v2/tasks/{id}","method":"GET"}}})"));
  ASSERT_TRUE(srv.ok());
  Client c = New(srv.url(), "human");
  auto routes = c.Routes();
  ASSERT_TRUE(routes) << routes.error().Message();
  EXPECT_EQ((*routes)["tasks"]["read_one"].Method, "GET");

  // A 401 with an empty body gets the standard reason text in its message.
  LoopbackServer refused(Answer(401, ""));
  Client r = New(refused.url(), "human");
  auto none = r.Routes();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "GET /routes: 401 Unauthorized");
}

}  // namespace
}  // namespace tolvy::client
