// The stand-in server's model and the pieces its handlers share. Internal to tests/support.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_morvane.h"

namespace httplib {
class Server;
}

namespace tolvy::testsupport {

using nlohmann::json;

struct OAuthGrant {
  std::string code;
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
  int64_t user_id = 0;
  bool used = false;
};

struct FaultSlot {
  Fault fault;
  int matched = 0;  // matching requests seen
  int applied = 0;  // requests it answered
};

struct FakeMorvane::State {
  mutable std::mutex mu;

  std::map<int64_t, FakeUser> users;
  std::map<int64_t, FakeToken> tokens;
  std::map<int64_t, FakeProject> projects;
  std::map<int64_t, FakeView> views;
  std::map<int64_t, FakeBucket> buckets;
  std::map<int64_t, FakeTask> tasks;
  std::map<int64_t, FakeLabel> labels;
  std::map<int64_t, FakeComment> comments;
  std::map<int64_t, FakeShare> shares;
  std::vector<FakeRelation> relations;
  std::vector<OAuthGrant> grants;
  std::map<std::string, int64_t> refresh_tokens;  // refresh token -> user

  std::optional<json> info;
  std::optional<json> routes;
  int page_size = 50;
  int max_per_page = 1000;
  bool omit_total_pages = false;
  int forced_page_size = 0;
  bool compression = true;
  bool bots_available = true;
  bool enforce_permissions = true;
  std::vector<FakeView> default_views;
  std::vector<std::string> default_kanban_buckets;
  std::string oauth_approver;
  std::optional<std::pair<std::string, std::string>> oauth_denial;
  int64_t clock = 0;  // Unix seconds of the next reading

  std::vector<RecordedRequest> log;
  std::vector<FaultSlot> faults;

  // The listing text of each project. Rendering a tree of a hundred thousand projects on a loaded
  // machine can outlast a client's wait for the page, so the text is made when a project changes, not
  // when it is asked for. A change to a project, its views, their buckets or its owner marks it stale;
  // the seeding calls render what is stale before they return, and a listing renders what API calls
  // have left stale since.
  std::map<int64_t, std::string> project_texts;
  std::set<int64_t> stale_projects;
  int64_t project_renders = 0;

  // Server lifecycle.
  std::mutex life_mu;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool stopping = false;          // guarded by mu
  std::condition_variable wake;  // delayed answers wait on it (with mu)

  // ---- Helpers; callers hold mu.
  std::string Now();
  std::string BaseURL() const;
  template <typename M>
  static int64_t NextID(const M& m) {
    return m.empty() ? 1 : m.rbegin()->first + 1;
  }
  int64_t AddUserLocked(FakeUser u);
  int64_t AddTokenLocked(FakeToken t);
  int64_t AddProjectLocked(FakeProject p);
  int64_t AddViewLocked(FakeView v);
  int64_t AddBucketLocked(FakeBucket b);
  int64_t AddTaskLocked(FakeTask t);
  int64_t AddLabelLocked(FakeLabel l);
  void AddRelationLocked(int64_t task_id, int64_t other_task_id, const std::string& kind);
  void MarkProjectStale(int64_t project_id) { stale_projects.insert(project_id); }
  void RenderStaleProjects();
  void MakeDefaultViews(int64_t project_id);
  const FakeUser* FindUserByName(const std::string& username) const;
  std::string NewSecret(const std::string& prefix) const;
  // Marks the task done or not done and keeps done_at and done buckets in step.
  void SetDone(FakeTask& t, bool done);

  // Access to a project: 0 none, 1 read, 2 write, 3 admin.
  int Access(const FakeProject& p, int64_t user_id) const;

  // JSON of records as the server answers them.
  json UserJSON(int64_t user_id) const;
  json UserJSON(const FakeUser& u) const;
  json ProjectJSON(const FakeProject& p) const;
  json ViewJSON(const FakeView& v) const;
  json BucketJSON(const FakeBucket& b) const;
  json TaskJSON(const FakeTask& t, bool expand_buckets, bool with_related = true) const;
  json LabelJSON(const FakeLabel& l) const;
  json CommentJSON(const FakeComment& c) const;
  json ShareJSON(const FakeShare& s) const;
  json TokenJSON(const FakeToken& t, bool with_secret) const;
  json BotJSON(const FakeUser& u) const;
  json InfoJSON() const;
  json RoutesJSON() const;
};

// ---- Time texts (fake_time.cpp).
std::string FormatUnix(int64_t unix_seconds);
// Parses an RFC 3339 date-time to Unix seconds (fraction dropped); nullopt when it is not one.
std::optional<int64_t> ParseRFC3339(const std::string& text);

// ---- Requests and answers (fake_dispatch.cpp).
struct Call {
  FakeMorvane::State& st;
  std::string method;
  std::vector<int64_t> ids;  // the {id} segments of the route, in path order
  std::vector<std::string> words;  // the {s} segments (any text), in path order
  const RecordedRequest& req;
  int64_t user_id = 0;  // the signed-in user (0 on routes without authentication)
  const FakeToken* token = nullptr;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply JSONReply(int status, const json& body);
Reply ErrorReply(int status, const std::string& message, int64_t code = 0);
// The paged envelope over `items`, honouring the request's page and per_page.
Reply PagedReply(const Call& call, const std::vector<json>& items);
// The same over `total` items of which only the page asked for is rendered, by `render(i)`.
Reply PagedReply(const Call& call, int64_t total, const std::function<json(size_t)>& render);
// The same where `append(i, out)` appends the JSON text of item i, for items whose text is ready.
Reply PagedTextReply(const Call& call, int64_t total, const std::function<void(size_t, std::string&)>& append);
// The body as a JSON object, or nullopt (and `reply` set to a 400) when it is not one.
std::optional<json> ObjectBody(const Call& call, Reply& reply);

// Reads typed members of a JSON object body. A member that is absent or null reads as nullopt; a
// member of the wrong type too, and its key is kept in `bad` (the first one) for a 400 answer.
struct Fields {
  const json& j;
  std::string bad;
  bool Present(const char* key) const;  // present, null included
  std::optional<std::string> Str(const char* key);
  std::optional<int64_t> Int(const char* key);
  std::optional<bool> Bool(const char* key);
  std::optional<double> Num(const char* key);
  Reply BadReply() const;  // the 400 naming `bad`
};

using Handler = Reply (*)(Call&);

struct Route {
  const char* method;
  const char* pattern;  // below /api/v2; "{id}" stands for a decimal ID segment, "{s}" for any segment
  const char* group;    // permission group ("" for routes no API token needs a permission for)
  const char* action;
  bool auth;  // needs a bearer token
  Handler handler;
};

const std::vector<Route>& RouteTable();
std::vector<Route> TaskRoutes();     // fake_api_tasks.cpp
std::vector<Route> ProjectRoutes();  // fake_api_projects.cpp
std::vector<Route> AccountRoutes();  // fake_api_accounts.cpp
std::vector<Route> LabelRoutes();    // fake_api_labels.cpp

// Answers one request below /api/v2; `api_path` is its path without that prefix. Holds st.mu.
Reply DispatchAPI(FakeMorvane::State& st, const RecordedRequest& req, const std::string& api_path);

// The OAuth authorize page (outside /api/v2).
Reply OAuthAuthorize(FakeMorvane::State& st, const RecordedRequest& req);

// ---- The task filter language (fake_filter.cpp): comparisons joined by && and ||.
// Returns an error text when the expression cannot be read.
struct TaskFilter;
std::shared_ptr<TaskFilter> ParseTaskFilter(const std::string& expr, std::string& error);
bool FilterMatches(const TaskFilter& f, const FakeTask& t);

// ---- Small text helpers.
std::string Lower(std::string s);
std::string URLQueryEscape(const std::string& s);
std::string Base64URL(const unsigned char* data, size_t len);

}  // namespace tolvy::testsupport
