// A stand-in Morvane task server for tests and the demo: a small stateful model of the REST API under
// /api/v2 (projects, views, buckets, tasks, labels, comments, relations, assignees, shares, users, bot
// users, tokens, routes, info, password login, OAuth authorize + PKCE code exchange), with a request log
// and per-route fault injection. It runs an HTTP server on 127.0.0.1 in a background thread.
//
// All seeding, readers and settings are thread-safe and may be called while the server runs.
// Times are RFC 3339 texts; the fake's clock starts at 2024-01-01T00:00:00Z and moves one second forward
// each time it is read, so every change gets a later `updated` than the one before.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvy::testsupport {

// Permission maps as tokens carry them: group name -> action names.
using Permissions = std::map<std::string, std::vector<std::string>>;

struct FakeUser {
  int64_t id = 0;  // 0: assigned on add
  std::string username;
  std::string name;
  std::string email;
  std::string password;  // empty: cannot sign in with a password (bots)
  std::string totp;      // non-empty: /login also needs this passcode
  int64_t bot_owner_id = 0;  // non-zero for a bot user: the user that owns it
  int64_t status = 0;
  std::string created;  // empty: the clock's time on add
};

struct FakeToken {
  int64_t id = 0;  // 0: assigned on add
  std::string token;  // the secret text sent as "Bearer <token>"
  int64_t user_id = 0;  // whose token it is
  std::string title;
  // Session tokens (login, OAuth, or seeded without permissions) may do everything. API tokens (made
  // by POST /tokens, or seeded with api_token = true) may call only routes their permissions name.
  bool api_token = false;
  Permissions permissions;
  std::string expires_at;  // empty: never; a past RFC 3339 time makes the token refused with 401
  std::string created;
};

struct FakeProject {
  int64_t id = 0;
  std::string title;
  std::string description;
  std::string identifier;
  bool archived = false;
  int64_t parent_project_id = 0;
  double position = 0;
  // 0: every signed-in user may use it. Otherwise only the owner and users it is shared with.
  int64_t owner_id = 0;
};

struct FakeView {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string title;
  std::string view_kind = "list";  // "list", "kanban", "gantt", "table"
  std::string bucket_configuration_mode;  // "manual" for kanban views added without one
  double position = 0;
  // When set, moving a task into this bucket marks it done and marking a task done moves it there.
  int64_t done_bucket_id = 0;
};

struct FakeBucket {
  int64_t id = 0;
  int64_t view_id = 0;
  std::string title;
  int64_t limit = 0;
  double position = 0;
};

struct FakeTask {
  int64_t id = 0;
  int64_t project_id = 0;
  int64_t index = 0;  // 0: the project's next index on add
  std::string title;
  std::string description;
  bool done = false;
  std::string done_at;  // empty: not sent
  int64_t priority = 0;
  std::string identifier;  // empty: "<PROJECT-IDENTIFIER>-<index>", or "#<index>" without one
  double position = 0;
  double percent_done = 0;
  std::string start_date, due_date, end_date;  // empty: not sent
  std::string created, updated;  // empty: the clock's time on add
  // Kanban membership: view ID -> bucket ID. On add, a task without an entry for a kanban view of its
  // project goes to that view's first bucket.
  std::map<int64_t, int64_t> buckets;
  // When non-zero the task's JSON carries "bucket_id" with this value (the real server names one).
  int64_t reported_bucket_id = 0;
  std::vector<int64_t> assignee_ids;
  std::vector<int64_t> label_ids;
  // Keys merged over the task's JSON in every answer (odd shapes for decoder tests).
  nlohmann::json extra = nlohmann::json::object();
};

struct FakeLabel {
  int64_t id = 0;
  std::string title;
  std::string description;
  std::string hex_color;
  int64_t owner_id = 0;
  std::string created, updated;
};

struct FakeComment {
  int64_t id = 0;
  int64_t task_id = 0;
  int64_t author_id = 0;
  std::string comment;
  std::string created, updated;
};

// One direction of a relation. Adding one also adds its counterpart on the other task
// (blocked <-> blocking, parenttask <-> subtask, precedes <-> follows, ...).
struct FakeRelation {
  int64_t task_id = 0;
  int64_t other_task_id = 0;
  std::string relation_kind;
  std::string created;
};

struct FakeShare {
  int64_t id = 0;
  int64_t project_id = 0;
  int64_t user_id = 0;
  std::string username;
  int64_t permission = 0;  // 0 read, 1 read+write, 2 admin
  std::string created;
};

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;       // decoded path, without the query ("/api/v2/tasks/12")
  std::string raw_query;  // the query exactly as sent, without "?" ("" when none)
  std::vector<std::pair<std::string, std::string>> query;  // decoded pairs in the order sent
  std::multimap<std::string, std::string> headers;  // every header (names as sent)
  std::string authorization, content_type, user_agent, accept;  // "" when absent
  bool has_authorization = false, has_content_type = false;
  std::string body;
  int status = 0;  // the status answered; 0 when the connection was reset without an answer

  // The first value of a query key ("" when absent), all its values, and whether it is there.
  std::string Query(const std::string& key) const;
  std::vector<std::string> QueryAll(const std::string& key) const;
  bool HasQuery(const std::string& key) const;
  // The body parsed as JSON (a discarded value when it is not JSON).
  nlohmann::json JSON() const;
};

// A fault answered instead of the normal answer.
struct Fault {
  std::string method;  // "" matches every method
  // The request path (with "/api/v2"): exact, or a pattern where "*" matches one path segment and a
  // trailing "/**" matches any rest ("/api/v2/tasks/*", "/api/v2/projects/**").
  std::string path;
  int status = 500;  // 0: after the delay, answer normally (a pure delay)
  std::string body;  // sent as is; may be empty
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Retry-After", "120"}
  std::chrono::milliseconds delay{0};  // waited before answering (cut short by Stop)
  int times = -1;  // how many requests it applies to; -1: all
  int nth = 0;     // when > 0: only the nth matching request (1-based) is hit, once
  bool reset = false;  // close the connection without any answer
};

struct KanbanSeed {
  int64_t project_id = 0;
  int64_t view_id = 0;
  std::vector<int64_t> bucket_ids;  // in the order of the titles given
};

class FakeMorvane {
 public:
  FakeMorvane();
  ~FakeMorvane();  // stops the server
  FakeMorvane(const FakeMorvane&) = delete;
  FakeMorvane& operator=(const FakeMorvane&) = delete;

  // Binds 127.0.0.1 on the given port (0: any free port) and serves in a background thread; returns
  // once the server accepts connections. Aborts the test process when the port cannot be bound.
  void Start(int port = 0);
  void Stop();  // idempotent; ends delayed answers at once
  bool Running() const;
  int Port() const;
  std::string BaseURL() const;  // "http://127.0.0.1:PORT"
  std::string APIURL() const;   // BaseURL() + "/api/v2"

  // ---- Seeding. Each returns the record's ID (assigned when the given one is 0).
  int64_t AddUser(FakeUser u);
  int64_t AddBotUser(int64_t owner_id, const std::string& username, const std::string& name = "");
  int64_t AddToken(FakeToken t);
  int64_t AddToken(const std::string& token, int64_t user_id);  // a session token
  int64_t AddProject(FakeProject p);
  int64_t AddView(FakeView v);
  int64_t AddBucket(FakeBucket b);
  int64_t AddTask(FakeTask t);
  int64_t AddLabel(FakeLabel l);
  int64_t AddComment(FakeComment c);
  void AddRelation(int64_t task_id, int64_t other_task_id, const std::string& kind);
  int64_t ShareProject(int64_t project_id, int64_t user_id, int64_t permission);
  // A project with one kanban view ("Kanban") holding buckets of the given titles.
  KanbanSeed SeedKanbanProject(FakeProject p, const std::vector<std::string>& bucket_titles);
  // Changes a stored task in place (its `updated` is left as the mutator leaves it).
  void MutateTask(int64_t id, const std::function<void(FakeTask&)>& mutate);

  // ---- Readers (copies).
  std::optional<FakeUser> GetUser(int64_t id) const;
  std::optional<FakeUser> FindUser(const std::string& username) const;
  std::vector<FakeUser> Users() const;
  std::vector<FakeUser> BotUsers(int64_t owner_id = 0) const;  // 0: every bot
  std::vector<FakeToken> Tokens() const;
  std::optional<FakeProject> GetProject(int64_t id) const;
  std::vector<FakeProject> Projects() const;
  // How many times a project's listing text has been rendered. Seeding renders it, so that a listing
  // of projects seeded beforehand is served from ready text, however long the tree.
  int64_t ProjectRenders() const;
  std::vector<FakeView> Views(int64_t project_id) const;
  std::vector<FakeBucket> Buckets(int64_t view_id) const;
  std::optional<FakeTask> GetTask(int64_t id) const;
  std::optional<FakeTask> FindTask(int64_t project_id, int64_t index) const;
  std::vector<FakeTask> Tasks(int64_t project_id) const;
  std::vector<FakeLabel> Labels() const;
  std::vector<FakeComment> Comments(int64_t task_id) const;
  std::vector<FakeRelation> Relations(int64_t task_id) const;  // relations starting from the task
  std::vector<FakeShare> Shares(int64_t project_id = 0) const;  // 0: all
  // The JSON the server answers for a task (as GET /tasks/{id}; with "buckets" when asked).
  nlohmann::json TaskJSON(int64_t id, bool expand_buckets = true) const;

  // ---- Settings.
  void SetInfo(nlohmann::json info);  // the body of GET /api/v2/info
  nlohmann::json Info() const;
  // What GET /api/v2/routes answers. By default: every group and action the fake serves.
  void SetRoutes(nlohmann::json routes);
  void ResetRoutes();
  nlohmann::json Routes() const;
  void SetPageSize(int per_page);    // the page size when a list request names none (default 50)
  void SetMaxPerPage(int per_page);  // the largest page size honoured (default 1000)
  void SetOmitTotalPages(bool omit);  // leave "total_pages" out of paged answers
  // When above 0: the page size of every paged answer, whatever the request asks (a server set up
  // with large pages). 0 (the default) honours the request.
  void SetForcedPageSize(int per_page);
  // false: JSON answers go out uncompressed whatever Accept-Encoding offers (default true: the HTTP
  // library compresses them, with brotli when offered, which takes seconds for answers of megabytes).
  void SetCompression(bool on);
  void SetBotUsersAvailable(bool available);  // false: 404 from /user/bots
  void SetEnforceTokenPermissions(bool enforce);  // default true
  // Views made with every new project created through the API (default: List, Gantt, Table and a
  // Kanban view with the buckets "To-Do", "Doing", "Done"). An empty list makes none.
  void SetDefaultViews(std::vector<FakeView> views, std::vector<std::string> kanban_bucket_titles);
  // The OAuth authorize page approves as this user (default: the first user added). A denial, when
  // set, redirects with error and error_description instead.
  void SetOAuthApprover(const std::string& username);
  void SetOAuthDenial(const std::string& error, const std::string& description);
  void ClearOAuthDenial();
  void SetClock(const std::string& rfc3339);  // the clock's next reading
  std::string Now();  // reads (and advances) the clock

  // ---- Request log.
  std::vector<RecordedRequest> Requests() const;
  // Requests whose method matches ("" any) and whose path matches a Fault-style pattern.
  std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;
  void ClearRequests();

  // ---- Faults. Faults are tried in the order injected; the first that applies answers.
  void InjectFault(Fault f);
  void ClearFaults();

  struct State;  // the model, defined in the sources

 private:
  std::unique_ptr<State> state_;
};

// True when `path` matches a Fault-style pattern.
bool PathMatches(const std::string& pattern, const std::string& path);

}  // namespace tolvy::testsupport
