// The rules of the fault matrix: the kinds of fault, the roles a server call
// plays in a command, and the end each fault must bring, derived from the
// transport's status table and from which step rewraps, tolerates or goes on
// with the zero record of an empty answer.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fault_world.h"

namespace tolvy::e2e::faults {

// ---- Fault kinds.

enum class Kind { k400, k401, k404, k409, k429, k500, kEmpty, kJunk, kReset, kStall };

inline constexpr const char* kFaultBody = R"({"message":"injected failure"})";
inline constexpr const char* kJunkBody = "<html><body>upstream hiccup</body></html>";

// A faulted run takes at most its time-out (a stall) and what a clean run
// takes, plus this allowance for a busy machine. The faults below that a run
// must not wait for take far longer: a stalled call is answered only after
// kStallDelay (unless the world stops first), and a 429 asks the client to
// come back after two minutes (kRetryAfter, printed as kRetryAfterText).
inline constexpr std::chrono::seconds kBusyAllowance{15};
inline constexpr std::chrono::seconds kStallDelay{45};
inline constexpr const char* kRetryAfter = "120";
inline constexpr const char* kRetryAfterText = " (retry-after 2m0s)";

int StatusOf(Kind k);  // 0 for the kinds that are no status
std::string KindName(Kind k);
inline void PrintTo(Kind k, std::ostream* os) { *os << KindName(k); }
// The transport's table from status to code.
std::string CodeForStatus(int status);

// ---- Calls.

enum class Role {
  kResolve, kListing, kShowRead, kFirstRead, kClosingRead, kCreateTask, kInitialMove, kMove, kAssign,
  kLabelSearch, kLabelCreate, kAttach, kDetach, kComment, kPatch, kRelation, kProjectRead, kRaw,
  kSignIn, kRoutes, kMintToken,
  // Onboarding.
  kProbe, kPickProject, kListViews, kListBuckets, kCreateBucket, kBotLookup, kBotCreate, kShare, kInitRoutes,
  kInitMint,
};

struct RoleShape {
  const char* method;
  const char* path;
};

RoleShape ShapeOf(Role r);
// Whether the operation decodes its answer (the others read and drop it).
bool Decodes(Role r);

// One call of the clean run.
struct Call {
  RecordedRequest req;
  Role role;
  int nth = 1;  // among the calls with the same method and path

  std::string APIPath() const { return req.path.substr(std::string("/api/v2").size()); }
  std::string Line() const { return req.method + " " + req.path + (req.raw_query.empty() ? "" : "?" + req.raw_query); }
};

// The fault that answers `c` (its method, path and occurrence) with `k`.
testsupport::Fault FaultFor(const Call& c, Kind k);

// ---- Scenarios: one command with arguments that make every call it knows.

struct Scenario {
  std::string name;
  // What the server holds before the run (the same in every world and stage).
  std::function<void(FakeMorvane&, const Ids&)> seed = [](FakeMorvane&, const Ids&) {};
  std::function<void(World&)> prepare_repo = [](World&) {};
  std::vector<std::string> args;
  std::vector<Role> roles;  // the calls, in the order the command makes them
  int stall_call = -1;      // the one call that stalls (-1: none)
  std::chrono::seconds timeout = kWorkspaceTimeout;
  int64_t subject_index = 0;  // the task the command prints, by its number
  bool conflicts_tolerated = false;  // claim: a 409 on the assignee or the label
  bool closing_read_tolerated = false;  // create, update
  bool rewraps_steps = false;  // create: initial move and label lookups get a step name
  std::string label;  // the namespaced label of a rewrapped lookup
  std::vector<std::string> earlier_labels;  // labels of the result printed when the closing read fails
  size_t page_size = 0;  // list: tasks per page
  bool onboarding = false;  // init: progress on standard error, a summary on standard output
};

// ---- The expected end of one faulted run.

enum class Flow {
  kStops,          // no call after the faulted one
  kGoesOn,         // every call of the clean run is made
  kSkipsRemovals,  // every call but the label detachments
  kNextNamesZero,  // the next call names the ID 0 of a zero record, and its refusal ends the run
  kThroughRun,     // the calls of the same kind that follow are made, then the run ends
};

enum class Printed { kNothing, kTaskNow, kZeroTask, kEarlier, kArray, kPrompt, kRaw, kSummary };

struct Outcome {
  bool ok = false;
  std::string code;
  std::string message;  // exact, when not empty
  std::string prefix;   // otherwise: how the message begins
  bool bare_transport_text = false;  // api: the client's own text, no request in front
  Flow flow = Flow::kStops;
  Printed printed = Printed::kNothing;
  std::string text;  // kPrompt: the title; kRaw: the body
};

// The end of the run whose call `i` is answered with `k`; `server` is the
// world's base address.
Outcome Expected(const Scenario& sc, const std::vector<Call>& calls, size_t i, Kind k, const std::string& server);
// The calls that run must make, in order.
std::vector<const Call*> ExpectedCalls(const std::vector<Call>& calls, size_t i, Flow flow);

}  // namespace tolvy::e2e::faults
