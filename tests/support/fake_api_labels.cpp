// Label endpoints of the stand-in server.
#include <algorithm>

#include "support/fake_api_common.h"

namespace tolvy::testsupport {

// owner_id 0 marks a label anyone can see; otherwise every task is scanned for one that carries
// the label in a project the user can at least read.
bool LabelVisible(const FakeMorvane::State& st, const FakeLabel& l, int64_t user_id) {
  if (l.owner_id == 0 || l.owner_id == user_id) return true;
  for (const auto& [id, t] : st.tasks) {
    if (std::find(t.label_ids.begin(), t.label_ids.end(), l.id) == t.label_ids.end()) continue;
    auto p = st.projects.find(t.project_id);
    if (p != st.projects.end() && st.Access(p->second, user_id) >= 1) return true;
  }
  return false;
}

namespace {

FakeLabel* LabelFor(Call& c, bool write, Reply& r) {
  auto it = c.st.labels.find(c.ids[0]);
  // Labels the caller cannot see answer 404 for reads and writes alike.
  if (it == c.st.labels.end() || !LabelVisible(c.st, it->second, c.user_id)) {
    r = ErrorReply(404, "This label does not exist.", 6001);
    return nullptr;
  }
  // Writing needs ownership, except that an unowned label can be changed or deleted by anyone who
  // sees it.
  if (write && it->second.owner_id != 0 && it->second.owner_id != c.user_id) {
    r = ErrorReply(403, "Forbidden", 403);
    return nullptr;
  }
  return &it->second;
}

Reply ListLabels(Call& c) {
  // q matches case-insensitively as a substring, so "tolvy:new" also finds "Tolvy:Newer".
  const std::string q = Lower(c.req.Query("q"));
  std::vector<json> items;
  for (const auto& [id, l] : c.st.labels) {
    if (!LabelVisible(c.st, l, c.user_id)) continue;
    if (!q.empty() && Lower(l.title).find(q) == std::string::npos) continue;
    items.push_back(c.st.LabelJSON(l));
  }
  return PagedReply(c, items);
}

// Reads title, description and hex_color into `l`; nullopt when they are fine.
std::optional<Reply> ReadLabel(const json& body, FakeLabel& l) {
  Fields f{body};
  // Only fields present in the body overwrite, so an update keeps whatever it omits.
  if (auto v = f.Str("title")) l.title = *v;
  if (auto v = f.Str("description")) l.description = *v;
  if (auto v = f.Str("hex_color")) l.hex_color = *v;
  if (!f.bad.empty()) return f.BadReply();
  // A title of only blanks fails too, and on update it is the merged title that is checked.
  if (l.title.find_first_not_of(" \t\r\n") == std::string::npos) {
    return ErrorReply(400, "The label title cannot be empty.", 6002);
  }
  return std::nullopt;
}

Reply CreateLabel(Call& c) {
  Reply r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  // The creator owns the new label.
  FakeLabel l{.owner_id = c.user_id};
  if (auto err = ReadLabel(*body, l)) return *err;
  const int64_t id = c.st.AddLabelLocked(l);
  return JSONReply(201, c.st.LabelJSON(c.st.labels[id]));
}

Reply GetLabel(Call& c) {
  Reply r;
  FakeLabel* l = LabelFor(c, false, r);
  return l == nullptr ? r : JSONReply(200, c.st.LabelJSON(*l));
}

Reply UpdateLabel(Call& c) {
  Reply r;
  FakeLabel* l = LabelFor(c, true, r);
  if (l == nullptr) return r;
  auto body = ObjectBody(c, r);
  if (!body) return r;
  // Works on a copy, so a rejected body leaves the stored label unchanged.
  FakeLabel next = *l;
  if (auto err = ReadLabel(*body, next)) return *err;
  // The change time comes from the state's clock.
  next.updated = c.st.Now();
  *l = next;
  return JSONReply(200, c.st.LabelJSON(*l));
}

Reply DeleteLabel(Call& c) {
  Reply r;
  FakeLabel* l = LabelFor(c, true, r);
  if (l == nullptr) return r;
  const int64_t id = l->id;
  // The label is detached from every task before it is erased.
  for (auto& [tid, t] : c.st.tasks) std::erase(t.label_ids, id);
  c.st.labels.erase(id);
  return JSONReply(200, {{"message", "Successfully deleted."}});
}

}  // namespace

std::vector<Route> LabelRoutes() {
  return {
      {"GET", "/labels", "labels", "read_all", true, ListLabels},
      {"POST", "/labels", "labels", "create", true, CreateLabel},
      {"GET", "/labels/{id}", "labels", "read_one", true, GetLabel},
      {"PUT", "/labels/{id}", "labels", "update", true, UpdateLabel},
      {"DELETE", "/labels/{id}", "labels", "delete", true, DeleteLabel},
  };
}

}  // namespace tolvy::testsupport
