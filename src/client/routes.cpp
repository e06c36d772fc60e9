/*
 * Fetches the server's route map and reduces it to the permissions a bot token is minted with.
 * Client::Routes decodes GET /routes into a RouteMap. PermissionsForBot then walks the fixed wish
 * list in order and keeps, for each of its eight groups, only the wished actions that the map
 * offers. It needs no client, so it can run on any RouteMap.
 */
#include "client/routes.h"

#include <array>
#include <vector>
#include <string_view>

namespace tolvy::client {

namespace {

struct wishedGroup {
  std::string_view group;
  std::vector<std::string_view> actions;
};

// What a bot needs to work tasks, labels, comments, relations, assignees and
// Kanban buckets; nothing that administers projects, users or tokens.
const std::array<wishedGroup, 8>& wishList() {
  // Built once, on the first call, and shared by every later call. Static-local initialisation is
  // thread-safe in C++11 and later.
  static const std::array<wishedGroup, 8> list{{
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
  }};
  return list;
}

}  // namespace

Expected<RouteMap> Client::Routes() {
  RouteMap routes;
  // The Error from Do tests true on failure; the partly filled map is then dropped.
  if (Error err = Do("GET", "/routes", {}, nullptr, &routes)) return Fail(err);
  return routes;
}

Permissions PermissionsForBot(const RouteMap& routes) {
  Permissions out;
  for (const auto& wish : wishList()) {
    // Group names must match exactly. A group the server does not list is skipped, not reported.
    auto group = routes.find(std::string(wish.group));
    if (group == routes.end()) continue;
    std::vector<std::string> kept;
    for (auto action : wish.actions) {
      // Keeps wish-list order, not the server's. For example, if the server's "tasks_relations"
      // offers only "create", the kept list is ["create"].
      if (group->second.contains(std::string(action))) kept.emplace_back(action);
    }
    // A group left with no offered action is omitted, so the result can be empty without any
    // error.
    if (!kept.empty()) out.emplace(std::string(wish.group), std::move(kept));
  }
  return out;
}

}  // namespace tolvy::client
