// The client of the task server's REST API: every request goes through
// Client::Do (JSON bodies), Client::DoMerge (JSON merge patches) or, for the
// api command, Client::DoRaw.
//
// Do and DoMerge take a body and an out value of these kinds:
//   body: nullptr (none), a pointer to a record (none when null), or a record;
//   out:  nullptr (the answer is read and dropped) or a pointer to fill.
// Records are anything support::ToJSON / support::FromJSON handle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/records.h"
#include "client/task_records.h"
#include "client/transport.h"
#include "support/duration.h"
#include "support/error.h"
#include "support/query.h"
#include "support/record.h"
#include "support/time.h"

namespace tolvy::client {

// The expiry of every bot token the program mints: 9999-12-31T00:00:00Z.
inline const support::Time FarFuture = support::Time::Date(9999, 12, 31, 0, 0, 0, 0);

// A route the server offers: its path and method (read, never used).
struct Route {
  std::string Path;
  std::string Method;
};
constexpr auto RecordFields(std::type_identity<Route>) {
  return std::make_tuple(Field("path", &Route::Path), Field("method", &Route::Method));
}
// Action name -> route.
using RouteGroup = std::map<std::string, Route>;
// Group name -> its actions, as GET /routes answers.
using RouteMap = std::map<std::string, RouteGroup>;

// What DoRaw hands back: the status (0 when no response arrived), the body as
// read (at most maxBodyBytes), the Retry-After delay, and the failure if any.
struct RawResponse {
  int64_t Status = 0;
  std::string RespBody;
  support::Duration RetryAfter{0};
  Error Err;
};

// A 404 from the bot-user endpoint means the server has none: that answer
// becomes BOT_USERS_UNAVAILABLE (with the 404 as cause); any other error is
// returned as it is.
Error BotUsersUnavailable(const Error& err);

class Client {
 public:
  std::string BaseURL;  // no trailing "/", without "/api/v2"
  std::string Token;    // empty: no Authorization header
  HTTPTransport HTTPClient;

  template <class Body, class Out>
  Error Do(std::string_view method, std::string_view path, const support::Query& query, const Body& body, Out out) {
    return send(method, path, query, body, out, "application/json");
  }
  template <class Body, class Out>
  Error DoMerge(std::string_view method, std::string_view path, const support::Query& query, const Body& body,
                Out out) {
    return send(method, path, query, body, out, "application/merge-patch+json");
  }
  // Sends `body` (as application/json) only when it is not empty; never turns
  // a status into an error and decodes nothing.
  RawResponse DoRaw(std::string_view method, std::string_view path, const support::Query& query,
                    std::string_view body);

  // ---- Tasks, labels and buckets.
  Expected<std::vector<Task>> ListProjectTasks(int64_t projectID, const TaskListOptions& opts = {});
  // The same listing handed over one page at a time (absent entries
  // included), so that a caller need not hold every task at once. A failure
  // comes after the pages before it were handed over.
  using TaskPageFn = std::function<void(std::vector<std::optional<Task>>& page, int64_t totalPages)>;
  Error ForEachProjectTaskPage(int64_t projectID, const TaskListOptions& opts, const TaskPageFn& onPage);
  Expected<Task> GetTask(int64_t id);
  Expected<Task> CreateTask(int64_t projectID, const Task& t);
  Expected<Task> UpdateTask(int64_t id, const TaskPatch& patch);
  Expected<TaskComment> AddTaskComment(int64_t taskID, std::string_view body);
  Expected<TaskRelation> CreateRelation(int64_t taskID, int64_t otherTaskID, std::string_view relationKind);
  Error AddAssignee(int64_t taskID, int64_t userID);
  Expected<std::vector<Label>> ListLabels(std::string_view search);
  Expected<Label> CreateLabel(const Label& l);
  Error AddLabelToTask(int64_t taskID, int64_t labelID);
  Error RemoveLabelFromTask(int64_t taskID, int64_t labelID);
  Expected<std::vector<Bucket>> ListBuckets(int64_t projectID, int64_t viewID);
  Expected<Bucket> CreateBucket(int64_t projectID, int64_t viewID, const Bucket* b = nullptr);
  Error MoveTaskToBucket(int64_t projectID, int64_t viewID, int64_t bucketID, int64_t taskID);

  // ---- Server, sign-in, projects, users and tokens.
  Expected<client::Info> Info();
  Expected<LoginResponse> Login(const LoginRequest& req);
  Expected<OAuthTokenResponse> ExchangeOAuthCode(const OAuthTokenRequest& req);
  Expected<std::vector<Project>> ListProjects();
  Expected<Project> GetProject(int64_t id);
  Expected<Project> CreateProject(const Project& p);
  Expected<ProjectUser> ShareProjectWithUser(int64_t projectID, const ProjectUser& share);
  Expected<std::vector<ProjectView>> ListProjectViews(int64_t projectID);
  Expected<APIToken> CreateToken(const APIToken& token);
  // A 404 (no bot-user endpoint) becomes BOT_USERS_UNAVAILABLE.
  Expected<BotUser> CreateBotUser(std::string_view username, std::string_view name);
  Expected<std::vector<BotUser>> ListBotUsers();
  // The first bot user whose name is byte for byte `username`; nullopt when none.
  Expected<std::optional<BotUser>> FindMyBotByUsername(std::string_view username);

  // ---- Routes.
  Expected<RouteMap> Routes();

 private:
  using Decoder = std::function<Error(const std::string&)>;

  Error doRequest(std::string_view method, std::string_view path, const support::Query& query,
                  const std::optional<std::string>& body, std::string_view contentType, const Decoder& decode);
  std::string requestURL(std::string_view path, const support::Query& query) const;
  std::vector<std::string> requestHeaders(std::string_view contentType) const;

  template <class Body, class Out>
  Error send(std::string_view method, std::string_view path, const support::Query& query, const Body& body, Out out,
             std::string_view contentType) {
    auto encoded = encodeBody(body);
    if (!encoded) return WrapErrorf(encoded.error(), "marshal body: {}", encoded.error());
    return doRequest(method, path, query, *encoded, contentType, decoder(out));
  }
  template <class Body>
  static Expected<std::optional<std::string>> encodeBody(const Body& body) {
    if constexpr (std::is_null_pointer_v<Body>) {
      return std::nullopt;
    } else if constexpr (std::is_pointer_v<Body>) {
      if (body == nullptr) return std::nullopt;
      return encodeBody(*body);
    } else {
      auto text = support::MarshalJSON(body);
      if (!text) return Fail(text.error());
      return std::optional<std::string>(std::move(*text));
    }
  }
  template <class Out>
  static Decoder decoder(Out out) {
    if constexpr (std::is_null_pointer_v<Out>) {
      return {};
    } else {
      static_assert(std::is_pointer_v<Out>, "out must be nullptr or a pointer");
      if (out == nullptr) return {};
      return [out](const std::string& data) { return support::FromJSON(data, *out); };
    }
  }
};

// A client whose BaseURL is `baseURL` with every trailing "/" removed.
Client New(std::string_view baseURL, std::string_view token);

}  // namespace tolvy::client
