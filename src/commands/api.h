// `api <METHOD> <PATH>`: one raw request to the task server as the bot. A
// status below 400 prints the answer's body on standard output exactly as it
// came; 400 and above becomes a coded failure naming the status, the request
// and the start of the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/deps.h"
#include "commands/runtime.h"
#include "support/duration.h"
#include "support/error.h"
#include "support/query.h"

namespace tolvy::commands {

// The most bytes of an error answer's body that a failure message shows.
inline constexpr size_t maxAPIErrorSnippet = 512;

// The flags of one `api` call.
struct apiFlags {
  std::string data;                  // --data: the body as typed
  std::string dataFile;              // --data-file: a path, or "-" for standard input
  std::vector<std::string> queries;  // --query entries, in order

  // Defines api's flags on `f`, each filling its member here.
  void bind(cli::FlagSet& f);
};

cli::Command newAPICmd(Deps& d);
// Sends the request the two arguments (method, path) name; the body comes
// from d.InFD for "--data-file -".
Error runAPICommand(const apiFlags& flags, const cli::Args& args, Deps& d);

// Each entry split at its first "=" into key and value (both may be empty);
// repeated keys keep their values in the order given.
//   no "=":  VALIDATION_ERROR "--query must be key=value: \"entry\""
Expected<support::Query> parseAPIQuery(const std::vector<std::string>& entries);

// The request body: standard input (`stdinFD`) read to its end when
// --data-file is "-", else the named file, else --data; empty for none.
// A read failure is returned as a plain error ("open x: no such file or
// directory", "read /dev/stdin: ...").
Expected<std::string> apiRequestBody(const apiFlags& flags, int stdinFD);

// 401/403 AUTH_ERROR, 404 NOT_FOUND, 409 CONFLICT, 429 RATE_LIMITED, other
// statuses below 500 VALIDATION_ERROR, 500 and above UNKNOWN.
ErrorCode mapStatusToCode(int64_t status);

// The failure of an answer with status 400 or more:
// "HTTP <status> <METHOD> <path>[: <trimmed body, cut at 512 bytes>][ (retry-after <d>)]".
Error apiStatusError(int64_t status, std::string_view method, std::string_view path, std::string_view body,
                     support::Duration retryAfter);

// Everything after the runtime: normalises the method and path, builds the
// query and body, sends the request and prints or reports the answer on `out`.
Error runAPI(support::Writer& out, runtime& rt, std::string_view method, std::string_view path, const apiFlags& flags,
             int stdinFD);

}  // namespace tolvy::commands
