// Routing, authentication, paging and error answers of the stand-in server.
#include <algorithm>
#include <cctype>

#include "support/fake_state.h"

namespace tolvy::testsupport {
namespace {

// Keeps empty pieces because the loop runs while pos <= size: "/tasks/12" gives "", "tasks", "12",
// and "/tasks/" gives an extra trailing "".
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    out.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

// Accepts 1 to 18 ASCII digits only, which keeps the value below 10^18 and clear of int64
// overflow; empty text, as for an absent query key, fails.
bool ParseID(const std::string& s, int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Segment counts must agree exactly; "{s}" captures any non-empty segment into words and "{id}" a
// ParseID number into ids. A failed match may leave partial captures behind, and the next call
// clears them.
bool RouteMatches(const Route& r, const std::vector<std::string>& segs, std::vector<int64_t>& ids,
                  std::vector<std::string>& words) {
  const std::vector<std::string> pat = Segments(r.pattern);
  if (pat.size() != segs.size()) return false;
  ids.clear();
  words.clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == "{s}") {
      if (segs[i].empty()) return false;
      words.push_back(segs[i]);
    } else if (pat[i] == "{id}") {
      int64_t id;
      if (!ParseID(segs[i], id)) return false;
      ids.push_back(id);
    } else if (pat[i] != segs[i]) {
      return false;
    }
  }
  return true;
}

// Denies when the token has no entry at all for the route's group.
bool Allowed(const FakeToken& t, const Route& r) {
  auto it = t.permissions.find(r.group);
  return it != t.permissions.end() && std::find(it->second.begin(), it->second.end(), r.action) != it->second.end();
}

}  // namespace

bool PathMatches(const std::string& pattern, const std::string& path) {
  const std::vector<std::string> pat = Segments(pattern);
  const std::vector<std::string> segs = Segments(path);
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == "**" && i + 1 == pat.size()) return segs.size() >= pat.size();
    if (i >= segs.size()) return false;
    if (pat[i] != "*" && pat[i] != segs[i]) return false;
  }
  return pat.size() == segs.size();
}

Reply JSONReply(int status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply ErrorReply(int status, const std::string& message, int64_t code) {
  // A code of 0 puts the HTTP status itself into "code".
  return JSONReply(status, {{"message", message}, {"code", code == 0 ? status : code}});
}

Reply PagedReply(const Call& call, const std::vector<json>& items) {
  return PagedReply(call, static_cast<int64_t>(items.size()), [&](size_t i) { return items[i]; });
}

Reply PagedReply(const Call& call, int64_t total, const std::function<json(size_t)>& render) {
  return PagedTextReply(call, total, [&](size_t i, std::string& out) { out += render(i).dump(); });
}

// Missing, non-numeric or zero query values keep the defaults; per_page is capped at max_per_page,
// and forced_page_size overrides both the request and the cap.
Reply PagedTextReply(const Call& call, int64_t total, const std::function<void(size_t, std::string&)>& append) {
  const FakeMorvane::State& st = call.st;
  int64_t page = 1, per_page = st.page_size;
  int64_t v;
  if (ParseID(call.req.Query("page"), v) && v > 0) page = v;
  if (ParseID(call.req.Query("per_page"), v) && v > 0) per_page = v;
  per_page = std::min<int64_t>(per_page, st.max_per_page);
  if (st.forced_page_size > 0) per_page = st.forced_page_size;
  const int64_t total_pages = (total + per_page - 1) / per_page;
  // Far-off pages are empty; the bound keeps the product below from overflowing.
  const int64_t first = page > total ? total : (page - 1) * per_page;
  // With total 120 at 50 per page, page 3 yields items 100..119; page 5 gets first 200 and end
  // 120, so "[]" goes out with a result count of 0.
  const int64_t end = std::min(total, first + per_page);
  std::string items = "[";
  for (int64_t i = first; i < end; ++i) {
    if (i != first) items += ',';
    append(static_cast<size_t>(i), items);
  }
  items += ']';
  json rest = {{"total", total}, {"page", page}, {"per_page", per_page}};
  if (!st.omit_total_pages) rest["total_pages"] = total_pages;
  // The envelope as dump() writes it, keys sorted: "items" comes before every other key.
  Reply r;
  // Dropping the first brace of rest.dump() splices its keys after "items":
  // {"items":[...],"page":1,"per_page":50,"total":120,"total_pages":3}. rest always has keys, so
  // the comma never dangles.
  r.body = "{\"items\":" + items + "," + rest.dump().substr(1);
  r.headers.push_back({"X-Pagination-Total-Pages", std::to_string(total_pages)});
  r.headers.push_back({"X-Pagination-Result-Count", std::to_string(std::max<int64_t>(0, end - first))});
  return r;
}

std::optional<json> ObjectBody(const Call& call, Reply& reply) {
  // Broken JSON parses to a discarded value without throwing; arrays and scalars are refused too.
  // reply is written only on failure.
  json body = json::parse(call.req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    reply = ErrorReply(400, "Invalid model provided.", 2002);
    return std::nullopt;
  }
  return body;
}

bool Fields::Present(const char* key) const { return j.contains(key); }

// Absent or null gives nullopt silently; a wrong type also gives nullopt but records its key in
// bad, keeping only the first, so BadReply names the first offending field.
std::optional<std::string> Fields::Str(const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    if (bad.empty()) bad = key;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<int64_t> Fields::Int(const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  // Only JSON integers pass, so 3.0 is refused, and unsigned values above INT64_MAX are refused as
  // well.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    return it->get<int64_t>();
  }
  if (bad.empty()) bad = key;
  return std::nullopt;
}

std::optional<bool> Fields::Bool(const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    if (bad.empty()) bad = key;
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<double> Fields::Num(const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    if (bad.empty()) bad = key;
    return std::nullopt;
  }
  return it->get<double>();
}

Reply Fields::BadReply() const { return ErrorReply(400, "Invalid value for " + bad + ".", 2002); }

const std::vector<Route>& RouteTable() {
  // Built once on first use; the concatenation order decides which route wins when several match,
  // since DispatchAPI stops at the first match of path and method.
  static const std::vector<Route> table = [] {
    std::vector<Route> all = TaskRoutes();
    for (auto part : {ProjectRoutes(), LabelRoutes(), AccountRoutes()}) all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return table;
}

// Answers one request below /api/v2 (path given without the prefix). Holds st.mu.
Reply DispatchAPI(FakeMorvane::State& st, const RecordedRequest& req, const std::string& api_path) {
  const std::vector<std::string> segs = Segments(api_path);
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Route* route = nullptr;
  bool path_known = false;
  std::vector<int64_t> ids;
  std::vector<std::string> words;
  for (const Route& r : RouteTable()) {
    if (!RouteMatches(r, segs, ids, words)) continue;
    // A known path with another method thus answers 405 rather than 404.
    path_known = true;
    if (method == r.method) {
      route = &r;
      break;
    }
  }
  if (route == nullptr) {
    return path_known ? ErrorReply(405, "Method Not Allowed") : ErrorReply(404, "Not Found");
  }
  Call call{st, method, ids, words, req};
  if (route->auth) {
    const std::string& auth = req.authorization;
    // Compared case-insensitively with its trailing space; a header of just those seven characters
    // carries no secret and is refused.
    const std::string scheme = Lower(auth.substr(0, 7));
    if (!req.has_authorization || scheme != "bearer " || auth.size() == 7) {
      return ErrorReply(401, "missing, malformed, expired or otherwise invalid token provided", 11);
    }
    const std::string secret = auth.substr(7);
    // The scan does not stop, so among duplicate secrets the last token iterated wins.
    for (const auto& [id, t] : st.tokens) {
      if (t.token == secret) call.token = &t;
    }
    if (call.token == nullptr || !st.users.contains(call.token->user_id)) {
      return ErrorReply(401, "missing, malformed, expired or otherwise invalid token provided", 11);
    }
    if (!call.token->expires_at.empty()) {
      auto expiry = ParseRFC3339(call.token->expires_at);
      // An unparseable expiry is refused, as is one at or before the fake's clock.
      if (!expiry || *expiry <= st.clock) {
        return ErrorReply(401, "missing, malformed, expired or otherwise invalid token provided", 11);
      }
    }
    call.user_id = call.token->user_id;
    // Session tokens, routes with an empty group and runs with enforcement off all skip the
    // permission check.
    if (call.token->api_token && st.enforce_permissions && route->group[0] != '\0' && !Allowed(*call.token, *route)) {
      return ErrorReply(403, std::string("the API token lacks the permission ") + route->group + "." + route->action,
                        12);
    }
  }
  return route->handler(call);
}

}  // namespace tolvy::testsupport
