#include "fault_rules.h"

#include <fmt/format.h>

#include <optional>

namespace tolvy::e2e::faults {

namespace {

Outcome Fails(std::string code, std::string message, std::string prefix = "") {
  return {.code = std::move(code), .message = std::move(message), .prefix = std::move(prefix)};
}
Outcome Through(Outcome o) {
  o.flow = Flow::kThroughRun;
  return o;
}
Outcome NamesZero(Outcome o) {
  o.flow = Flow::kNextNamesZero;
  return o;
}
Outcome Succeeds(Flow flow, Printed printed, std::string text = "") {
  return {.ok = true, .flow = flow, .printed = printed, .text = std::move(text)};
}

// A failure of the call as the transport reports it, or nothing when the
// answer is a success to the operation (an empty body, or an undecodable one
// that the operation never decodes).
std::optional<Outcome> TransportFailure(const Call& c, Kind k) {
  const std::string request = c.req.method + " " + c.APIPath();
  if (const int status = StatusOf(k)) {
    return Fails(CodeForStatus(status), fmt::format("{}: {} injected failure{}", request, status,
                                                    k == Kind::k429 ? kRetryAfterText : ""));
  }
  if (k == Kind::kReset || k == Kind::kStall) return Fails("UNKNOWN", "", request + ": ");
  if (k == Kind::kJunk && Decodes(c.role)) return Fails("UNKNOWN", "", "decode " + request + ": ");
  return std::nullopt;
}

// A step name put in front of a failure, which then becomes UNKNOWN.
Outcome Rewrapped(const std::string& step, Outcome inner) {
  return Fails("UNKNOWN", inner.message.empty() ? "" : step + inner.message, step + inner.prefix);
}

}  // namespace

int StatusOf(Kind k) {
  switch (k) {
    case Kind::k400: return 400;
    case Kind::k401: return 401;
    case Kind::k404: return 404;
    case Kind::k409: return 409;
    case Kind::k429: return 429;
    case Kind::k500: return 500;
    default: return 0;
  }
}

std::string KindName(Kind k) {
  switch (k) {
    case Kind::kEmpty: return "EmptyBody";
    case Kind::kJunk: return "UndecodableBody";
    case Kind::kReset: return "Reset";
    case Kind::kStall: return "Stall";
    default: return "Status" + std::to_string(StatusOf(k));
  }
}

// The transport's table from status to code.
std::string CodeForStatus(int status) {
  switch (status) {
    case 401:
    case 403: return "AUTH_ERROR";
    case 404: return "NOT_FOUND";
    case 409: return "CONFLICT";
    case 429: return "RATE_LIMITED";
    default: return status < 500 ? "VALIDATION_ERROR" : "UNKNOWN";
  }
}

RoleShape ShapeOf(Role r) {
  switch (r) {
    case Role::kResolve:
    case Role::kListing: return {"GET", "/api/v2/projects/*/tasks"};
    case Role::kShowRead:
    case Role::kFirstRead:
    case Role::kClosingRead: return {"GET", "/api/v2/tasks/*"};
    case Role::kCreateTask: return {"POST", "/api/v2/projects/*/tasks"};
    case Role::kInitialMove:
    case Role::kMove: return {"PUT", "/api/v2/projects/*/views/*/buckets/*/tasks"};
    case Role::kAssign: return {"POST", "/api/v2/tasks/*/assignees"};
    case Role::kLabelSearch: return {"GET", "/api/v2/labels"};
    case Role::kLabelCreate: return {"POST", "/api/v2/labels"};
    case Role::kAttach: return {"POST", "/api/v2/tasks/*/labels"};
    case Role::kDetach: return {"DELETE", "/api/v2/tasks/*/labels/*"};
    case Role::kComment: return {"POST", "/api/v2/tasks/*/comments"};
    case Role::kPatch: return {"PATCH", "/api/v2/tasks/*"};
    case Role::kRelation: return {"POST", "/api/v2/tasks/*/relations"};
    case Role::kProjectRead: return {"GET", "/api/v2/projects/*"};
    case Role::kRaw: return {"", "/api/v2/**"};
    case Role::kSignIn: return {"POST", "/api/v2/login"};
    case Role::kRoutes: return {"GET", "/api/v2/routes"};
    case Role::kMintToken:
    case Role::kInitMint: return {"POST", "/api/v2/tokens"};
    case Role::kProbe: return {"GET", "/api/v2/info"};
    case Role::kPickProject: return {"GET", "/api/v2/projects/*"};
    case Role::kListViews: return {"GET", "/api/v2/projects/*/views"};
    case Role::kListBuckets: return {"GET", "/api/v2/projects/*/views/*/buckets"};
    case Role::kCreateBucket: return {"POST", "/api/v2/projects/*/views/*/buckets"};
    case Role::kBotLookup: return {"GET", "/api/v2/user/bots"};
    case Role::kBotCreate: return {"POST", "/api/v2/user/bots"};
    case Role::kShare: return {"POST", "/api/v2/projects/*/users"};
    case Role::kInitRoutes: return {"GET", "/api/v2/routes"};
  }
  return {"", ""};
}

// Whether the operation decodes its answer (the others read and drop it).
bool Decodes(Role r) {
  switch (r) {
    case Role::kInitialMove:
    case Role::kMove:
    case Role::kAssign:
    case Role::kAttach:
    case Role::kDetach:
    case Role::kRaw: return false;
    default: return true;
  }
}

// One call of the clean run.
Outcome Expected(const Scenario& sc, const std::vector<Call>& calls, size_t i, Kind k, const std::string& server) {
  const Call& c = calls[i];
  if (c.role == Role::kRaw) {
    // The body is the answer whatever it holds; a status of 400 or more
    // shows the raw body, and a failed exchange is the client's own text.
    if (const int status = StatusOf(k)) {
      return Fails(CodeForStatus(status),
                   fmt::format("HTTP {} {} {}: {}{}", status, c.req.method, c.APIPath(), kFaultBody,
                               k == Kind::k429 ? kRetryAfterText : ""));
    }
    if (k == Kind::kReset || k == Kind::kStall) {
      Outcome o = Fails("UNKNOWN", "");
      o.bare_transport_text = true;
      return o;
    }
    return Succeeds(Flow::kStops, Printed::kRaw, k == Kind::kJunk ? kJunkBody : "");
  }
  if (c.role == Role::kProjectRead) {
    // Prime tolerates everything; an empty answer is a project with an empty title.
    return Succeeds(Flow::kStops, Printed::kPrompt, k == Kind::kEmpty ? "" : "(unknown)");
  }

  std::optional<Outcome> failure = TransportFailure(c, k);
  if (failure) {
    if (sc.conflicts_tolerated && k == Kind::k409 && (c.role == Role::kAssign || c.role == Role::kAttach)) {
      return Succeeds(Flow::kGoesOn, Printed::kTaskNow);
    }
    if (sc.closing_read_tolerated && c.role == Role::kClosingRead) return Succeeds(Flow::kStops, Printed::kEarlier);
    if (sc.rewraps_steps && c.role == Role::kInitialMove) return Rewrapped("set initial bucket: ", *failure);
    if (sc.rewraps_steps && (c.role == Role::kLabelSearch || c.role == Role::kLabelCreate)) {
      return Rewrapped(fmt::format("label \"{}\": ", sc.label), *failure);
    }
    if (c.role == Role::kRoutes || c.role == Role::kInitRoutes) return Rewrapped("fetch /routes: ", *failure);
    if (c.role == Role::kProbe) {
      // The other candidate, the same address over TLS, cannot answer either.
      std::string https = server;
      https.replace(0, 4, "https");
      return Fails("VALIDATION_ERROR", "",
                   fmt::format("couldn't find a Morvane instance reachable from \"{}\" \u2014 tried:\n  - "
                               "{}/api/v2/info\n  - {}/api/v2/info\nlast error: ",
                               server, server, https));
    }
    if (c.role == Role::kCreateBucket) {
      return Rewrapped(fmt::format("create bucket \"{}\": ", c.req.JSON().value("title", "")), *failure);
    }
    // A 404 from the bot-user endpoint, at the lookup or at the creation, means the server has none.
    if ((c.role == Role::kBotLookup || c.role == Role::kBotCreate) && k == Kind::k404) {
      return Fails("BOT_USERS_UNAVAILABLE", "this Morvane instance does not expose /user/bots \u2014 upgrade to a newer version");
    }
    if (c.role == Role::kBotLookup) return Rewrapped("look up existing bots: ", *failure);
    if (c.role == Role::kShare) {
      if (k == Kind::k409) return Succeeds(Flow::kGoesOn, Printed::kSummary);
      return Rewrapped("share project with bot: ", *failure);
    }
    if (c.role == Role::kInitMint) return Rewrapped("mint bot token: ", *failure);
    return *failure;
  }

  // The answer is a success: the operation goes on with what it decoded.
  const Printed done = sc.onboarding ? Printed::kSummary : Printed::kTaskNow;
  if (k == Kind::kJunk) return Succeeds(Flow::kGoesOn, done);
  switch (c.role) {
    case Role::kPickProject:
      // The project's ID is 0: its views are asked for under project 0.
      return NamesZero(Fails("NOT_FOUND", "GET /projects/0/views: 404 This project does not exist."));
    case Role::kListViews: return Fails("NOT_FOUND", "no Kanban views on this project \u2014 create one in the Morvane UI first");
    case Role::kCreateBucket:
      // Every other bucket is still made; then a status has the ID 0.
      return Through(Fails("VALIDATION_ERROR",
                           "canonical buckets missing \u2014 either re-run `tolvy init` and let tolvy bootstrap them, or "
                           "create the missing canonical buckets (Todo / In Progress / In Review / Done / Scrapped) "
                           "manually in Morvane's UI and re-run `tolvy init`"));
    case Role::kBotCreate:
      // The bot's name is empty; the share names nobody.
      return NamesZero(Fails("UNKNOWN", "", "share project with bot: POST " + calls.at(i + 1).APIPath() + ": "));
    case Role::kInitRoutes:
      return Fails("UNKNOWN", "no API token permissions available \u2014 Morvane /routes returned no matching groups");
    case Role::kInitMint: return Fails("UNKNOWN", "POST /tokens did not return a token plaintext \u2014 cannot continue");
    case Role::kResolve:
      return Fails("NOT_FOUND", fmt::format("task PROJ-{} not found in project {}",
                                            c.req.Query("filter").substr(std::string("index = ").size()),
                                            c.APIPath().substr(10, c.APIPath().find('/', 10) - 10)));
    case Role::kListing:
      // No total_pages: the listing ends with this page.
      return Succeeds(i + 1 == calls.size() ? Flow::kGoesOn : Flow::kStops, Printed::kArray);
    case Role::kShowRead:
    case Role::kClosingRead: return Succeeds(Flow::kGoesOn, Printed::kZeroTask);
    case Role::kPatch: return Succeeds(Flow::kSkipsRemovals, Printed::kTaskNow);
    case Role::kCreateTask:
      // The new task's ID is 0; the server knows no such task.
      EXPECT_EQ(calls.at(i + 1).role, Role::kInitialMove);
      return NamesZero(Fails("UNKNOWN", fmt::format("set initial bucket: PUT {}: 404 This task does not exist.",
                                                    calls.at(i + 1).APIPath())));
    case Role::kLabelCreate:
      // The label's ID is 0; the server knows no such label.
      EXPECT_EQ(calls.at(i + 1).role, Role::kAttach);
      return NamesZero(
          Fails("NOT_FOUND", fmt::format("POST {}: 404 This label does not exist.", calls.at(i + 1).APIPath())));
    case Role::kSignIn: return Fails("AUTH_ERROR", "login returned empty token");
    case Role::kRoutes: return Fails("UNKNOWN", "no API token permissions available");
    case Role::kMintToken: return Fails("UNKNOWN", "POST /tokens did not return token plaintext");
    default: return Succeeds(Flow::kGoesOn, done);
  }
}

testsupport::Fault FaultFor(const Call& c, Kind k) {
  testsupport::Fault f{.method = c.req.method, .path = c.req.path, .nth = c.nth};
  if (const int status = StatusOf(k)) {
    f.status = status;
    f.body = kFaultBody;
    if (k == Kind::k429) f.headers = {{"Retry-After", kRetryAfter}};
  } else if (k == Kind::kEmpty) {
    f.status = 200;
  } else if (k == Kind::kJunk) {
    f.status = 200;
    f.body = kJunkBody;
    f.content_type = "text/html";
  } else if (k == Kind::kReset) {
    f.reset = true;
  } else {
    // Refused when it finally answers, so the stalled call changes nothing.
    f.status = 503;
    f.delay = kStallDelay;
  }
  return f;
}

std::vector<const Call*> ExpectedCalls(const std::vector<Call>& calls, size_t i, Flow flow) {
  std::vector<const Call*> out;
  for (size_t j = 0; j < calls.size(); ++j) {
    size_t run_end = i;
    while (run_end + 1 < calls.size() && calls[run_end + 1].role == calls[i].role) ++run_end;
    const bool keep = flow == Flow::kGoesOn || (flow == Flow::kStops && j <= i) ||
                      (flow == Flow::kThroughRun && j <= run_end) ||
                      (flow == Flow::kNextNamesZero && j <= i + 1) ||
                      (flow == Flow::kSkipsRemovals && (j <= i || calls[j].role != Role::kDetach));
    if (keep) out.push_back(&calls[j]);
  }
  return out;
}

}  // namespace tolvy::e2e::faults
