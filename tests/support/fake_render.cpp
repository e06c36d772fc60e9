// The JSON shapes in which the stand-in server answers its records.
#include <algorithm>
#include <cmath>
#include <set>

#include "support/fake_state.h"

namespace tolvy::testsupport {
namespace {

// Unset times are kept as empty strings in the records and go out as JSON null rather than "", so
// a task with no due date shows "due_date": null.
json TimeOrNull(const std::string& t) { return t.empty() ? json(nullptr) : json(t); }

// The identifier of a task as the server shows it: "PROJ-12", or "#12" in a project without one.
std::string TaskIdentifier(const FakeMorvane::State& st, const FakeTask& t) {
  // An identifier stored on the task wins outright. Otherwise the project's identifier and the
  // task index are joined, so project "DEMO" and index 12 give "DEMO-12". A task whose project is
  // unknown or has an empty identifier gets "#12".
  if (!t.identifier.empty()) return t.identifier;
  auto p = st.projects.find(t.project_id);
  if (p != st.projects.end() && !p->second.identifier.empty()) {
    return p->second.identifier + "-" + std::to_string(t.index);
  }
  // Appended: GCC 12 misreads "#" + std::string as an overlapping copy (-Wrestrict).
  std::string id = "#";
  id += std::to_string(t.index);
  return id;
}

}  // namespace

// The email key is left out entirely when empty, not sent as "". Users keep no separate update
// time, so "updated" repeats the creation time.
json FakeMorvane::State::UserJSON(const FakeUser& u) const {
  json j = {{"id", u.id}, {"username", u.username}, {"name", u.name}};
  if (!u.email.empty()) j["email"] = u.email;
  j["created"] = u.created;
  j["updated"] = u.created;
  return j;
}

// An unknown id yields JSON null, so an owner, author or assignee pointing at a user who is not in
// the state renders as null rather than failing.
json FakeMorvane::State::UserJSON(int64_t user_id) const {
  auto it = users.find(user_id);
  if (it == users.end()) return nullptr;
  return UserJSON(it->second);
}

// Bot listings carry a status but no email and no update time.
json FakeMorvane::State::BotJSON(const FakeUser& u) const {
  return {{"id", u.id}, {"username", u.username}, {"name", u.name}, {"status", u.status}, {"created", u.created}};
}

// Every view of the project is embedded, found by scanning all views of every project. This makes
// each render grow with the total view count, which is the work RenderStaleProjects caches. An
// owner_id of 0 renders as a null owner, and hex_color is always empty.
json FakeMorvane::State::ProjectJSON(const FakeProject& p) const {
  json view_list = json::array();
  for (const auto& [id, v] : views) {
    if (v.project_id == p.id) view_list.push_back(ViewJSON(v));
  }
  return {{"id", p.id},
          {"title", p.title},
          {"description", p.description},
          {"identifier", p.identifier},
          {"hex_color", ""},
          {"parent_project_id", p.parent_project_id},
          {"owner", p.owner_id == 0 ? json(nullptr) : UserJSON(p.owner_id)},
          {"is_archived", p.archived},
          {"position", p.position},
          {"views", view_list}};
}

void FakeMorvane::State::RenderStaleProjects() {
  for (int64_t id : stale_projects) {
    // The old text is erased before the lookup, so a project that no longer exists loses its
    // cached text and is skipped without counting as a render.
    project_texts.erase(id);
    auto p = projects.find(id);
    if (p == projects.end()) continue;
    ++project_renders;
    // A text that JSON cannot carry stays unrendered, so the listing fails on it as it would without
    // the ready text.
    try {
      project_texts[id] = ProjectJSON(p->second).dump();
    } catch (const json::exception&) {
    }
  }
  // The stale set is emptied even for projects whose dump threw, so they are not retried until
  // marked stale again.
  stale_projects.clear();
}

// The default bucket is the view's bucket with the lowest position, and with equal positions the
// first in id order wins. Testing default_bucket == 0 lets the first match through whatever its
// position, so negative positions work too. Only kanban views report it; other kinds send 0.
json FakeMorvane::State::ViewJSON(const FakeView& v) const {
  int64_t default_bucket = 0;
  double best = 0;
  for (const auto& [id, b] : buckets) {
    if (b.view_id == v.id && (default_bucket == 0 || b.position < best)) {
      default_bucket = b.id;
      best = b.position;
    }
  }
  return {{"id", v.id},
          {"title", v.title},
          {"project_id", v.project_id},
          {"view_kind", v.view_kind},
          {"filter", nullptr},
          {"position", v.position},
          {"bucket_configuration_mode", v.bucket_configuration_mode.empty() ? "none" : v.bucket_configuration_mode},
          {"default_bucket_id", v.view_kind == "kanban" ? default_bucket : 0},
          {"done_bucket_id", v.done_bucket_id}};
}

// The count covers the tasks whose bucket for this bucket's view is this bucket, found by scanning
// every task.
json FakeMorvane::State::BucketJSON(const FakeBucket& b) const {
  int64_t count = 0;
  for (const auto& [id, t] : tasks) {
    auto it = t.buckets.find(b.view_id);
    if (it != t.buckets.end() && it->second == b.id) ++count;
  }
  return {{"id", b.id},       {"title", b.title}, {"project_view_id", b.view_id},
          {"limit", b.limit}, {"count", count},   {"position", b.position}};
}

// A label with owner_id 0 gets a null created_by.
json FakeMorvane::State::LabelJSON(const FakeLabel& l) const {
  return {{"id", l.id},
          {"title", l.title},
          {"description", l.description},
          {"hex_color", l.hex_color},
          {"created_by", l.owner_id == 0 ? json(nullptr) : UserJSON(l.owner_id)},
          {"created", l.created},
          {"updated", l.updated}};
}

// A comment with author_id 0 gets a null author.
json FakeMorvane::State::CommentJSON(const FakeComment& c) const {
  return {{"id", c.id},
          {"comment", c.comment},
          {"author", c.author_id == 0 ? json(nullptr) : UserJSON(c.author_id)},
          {"created", c.created},
          {"updated", c.updated}};
}

json FakeMorvane::State::ShareJSON(const FakeShare& s) const {
  return {{"id", s.id}, {"username", s.username}, {"permission", s.permission},
          {"created", s.created}, {"updated", s.created}};
}

// The token text is included only when with_secret is set. Permissions become an object keyed by
// group, and an empty expiry goes out as null.
json FakeMorvane::State::TokenJSON(const FakeToken& t, bool with_secret) const {
  json perms = json::object();
  for (const auto& [group, actions] : t.permissions) perms[group] = actions;
  json j = {{"id", t.id}, {"title", t.title}};
  if (with_secret) j["token"] = t.token;
  j["permissions"] = perms;
  j["expires_at"] = t.expires_at.empty() ? json(nullptr) : json(t.expires_at);
  j["owner_id"] = t.user_id;
  j["created"] = t.created;
  return j;
}

// done_at and bucket_id are added only when set. Bucket ids with no stored bucket are skipped,
// while unknown assignees still add a null entry. Empty assignee and label lists are sent as null,
// not [].
json FakeMorvane::State::TaskJSON(const FakeTask& t, bool expand_buckets, bool with_related) const {
  json j = {{"id", t.id}, {"title", t.title}, {"description", t.description}, {"done", t.done}};
  if (!t.done_at.empty()) j["done_at"] = t.done_at;
  j["priority"] = t.priority;
  j["project_id"] = t.project_id;
  j["index"] = t.index;
  j["identifier"] = TaskIdentifier(*this, t);
  j["position"] = t.position;
  j["percent_done"] = t.percent_done;
  j["start_date"] = TimeOrNull(t.start_date);
  j["due_date"] = TimeOrNull(t.due_date);
  j["end_date"] = TimeOrNull(t.end_date);
  if (t.reported_bucket_id != 0) j["bucket_id"] = t.reported_bucket_id;
  if (expand_buckets) {
    json list = json::array();
    for (const auto& [vid, bid] : t.buckets) {
      auto b = buckets.find(bid);
      if (b != buckets.end()) list.push_back(BucketJSON(b->second));
    }
    j["buckets"] = list;
  }
  json assignees = json::array();
  for (int64_t uid : t.assignee_ids) assignees.push_back(UserJSON(uid));
  j["assignees"] = assignees.empty() ? json(nullptr) : assignees;
  json label_list = json::array();
  for (int64_t lid : t.label_ids) {
    auto l = labels.find(lid);
    if (l != labels.end()) label_list.push_back(LabelJSON(l->second));
  }
  j["labels"] = label_list.empty() ? json(nullptr) : label_list;
  if (with_related) {
    json related = json::object();
    for (const FakeRelation& r : relations) {
      if (r.task_id != t.id) continue;
      auto other = tasks.find(r.other_task_id);
      if (other == tasks.end()) continue;
      // Related tasks are grouped by relation kind and rendered with expand_buckets and
      // with_related off. This stops the recursion at one level even when two tasks relate to each
      // other.
      related[r.relation_kind].push_back(TaskJSON(other->second, false, false));
    }
    j["related_tasks"] = related;
  }
  j["created"] = t.created;
  j["updated"] = t.updated;
  // The extra fields are merged last, so they can overwrite any key set above.
  for (auto it = t.extra.begin(); it != t.extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

// A stored info object is returned unchanged. Otherwise the answer is built from defaults, with
// frontend_url taken from the current base URL.
json FakeMorvane::State::InfoJSON() const {
  if (info) return *info;
  return {{"version", "v0.24.1"},
          {"frontend_url", BaseURL() + "/"},
          {"motd", ""},
          {"link_sharing_enabled", true},
          {"registration_enabled", false},
          {"totp_enabled", true},
          {"auth",
           {{"local", {{"enabled", true}}}, {"openid_connect", {{"enabled", false}, {"providers", json::array()}}}}}};
}

// A stored routes object wins. Otherwise the answer is built from the route table, skipping
// entries with an empty group and prefixing each pattern with "/api/v2". A later entry with the
// same group and action replaces an earlier one.
json FakeMorvane::State::RoutesJSON() const {
  if (routes) return *routes;
  json out = json::object();
  for (const Route& r : RouteTable()) {
    if (r.group[0] == '\0') continue;
    out[r.group][r.action] = {{"path", std::string("/api/v2") + r.pattern}, {"method", r.method}};
  }
  return out;
}

}  // namespace tolvy::testsupport
