// api <METHOD> <PATH>: the escape hatch. Nothing about the request is
// checked beyond what it takes to send it; the server decides.
#include "commands/api.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "client/http_error.h"
#include "commands/command.h"
#include "support/errno_text.h"
#include "support/error.h"
#include "support/io.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::commands {

namespace {

constexpr const char* kAPILong =
    "Sends a request to /api/v2<PATH> as the bot. Use this when curated\n"
    "commands don't shape the data the way you need. The response body is\n"
    "written to stdout verbatim.\n"
    "\n"
    "Examples:\n"
    "  tolvy api GET /projects\n"
    "  tolvy api GET /tasks/123\n"
    "  tolvy api POST /tasks/123/comments --data '{\"comment\":\"<p>note</p>\"}'\n"
    "  tolvy api GET /tasks --query expand=reactions --query per_page=100";

// Reads `fd` to its end; `name` is what a failure calls the stream.
Expected<std::string> readAll(int fd, std::string_view name) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    // A zero return means end of stream; on a negative one, the bytes read so far are dropped
    // along with the errno text.
    const ssize_t n = support::ReadWaiting(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) return Fail(Errorf("read {}: {}", name, support::ErrnoText(errno)));
    out.append(buf, static_cast<size_t>(n));
  }
}

Expected<std::string> readWholeFile(const std::string& path) {
  int fd;
  do {
    // The open is tried again while a signal interrupts it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, support::ErrnoText(errno)));
  Expected<std::string> content = readAll(fd, path);
  ::close(fd);
  return content;
}

}  // namespace

void apiFlags::bind(cli::FlagSet& f) {
  f.String(&data, "data", "", "request body (raw)");
  f.String(&dataFile, "data-file", "", "read request body from file (`-` = stdin)");
  f.StringList(&queries, "query", {}, "query parameter, key=value (repeatable)");
}

cli::Command newAPICmd(Deps& d) {
  return newCommand<apiFlags>(
      {
          .Use = "api <METHOD> <PATH>",
          .Short = "Raw REST passthrough — escape hatch for endpoints tolvy doesn't wrap",
          .Long = kAPILong,
          .Args = cli::ExactArgs(2),
      },
      d, runAPICommand);
}

Error runAPICommand(const apiFlags& flags, const cli::Args& args, Deps& d) {
  // The workspace and the token come first: outside a workspace that is the
  // error, whatever else is wrong with the call.
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return rt.error();
  // ExactArgs(2) guarantees both arguments: the method first, then the path.
  return runAPI(*d.Out, *rt, args.at(0), args.at(1), flags, d.InFD);
}

Expected<support::Query> parseAPIQuery(const std::vector<std::string>& entries) {
  support::Query q;
  for (const std::string& entry : entries) {
    // The split is at the first '=': "a=b=c" gives key "a" and value "b=c", and "k=" gives an
    // empty value. A repeated key appends its values in order.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "--query must be key=value: {}", support::Quote(entry)));
    }
    q[entry.substr(0, eq)].push_back(entry.substr(eq + 1));
  }
  return q;
}

Expected<std::string> apiRequestBody(const apiFlags& flags, int stdinFD) {
  // --data-file takes precedence over --data; with neither flag the body is --data's default, so
  // DoRaw always receives a body, possibly empty.
  if (flags.dataFile == "-") return readAll(stdinFD, "/dev/stdin");
  if (!flags.dataFile.empty()) return readWholeFile(flags.dataFile);
  return flags.data;
}

ErrorCode mapStatusToCode(int64_t status) { return client::CodeForStatus(static_cast<long>(status)); }

Error apiStatusError(int64_t status, std::string_view method, std::string_view path, std::string_view body,
                     support::Duration retryAfter) {
  // The body is trimmed and then cut to maxAPIErrorSnippet bytes, and the marker is added only
  // when a cut happened.
  std::string snippet(support::TrimSpace(body));
  if (snippet.size() > maxAPIErrorSnippet) {
    // Counted in bytes: the cut may split a multi-byte character.
    snippet.resize(maxAPIErrorSnippet);
    snippet += "…(truncated)";
  }
  std::string message = fmt::format("HTTP {} {} {}", status, method, path);
  if (!snippet.empty()) message = fmt::format("{}: {}", message, snippet);
  // Retry-After goes into the message only when it is positive.
  if (retryAfter > support::Duration::zero()) {
    message = fmt::format("{} (retry-after {})", message, support::FormatDuration(retryAfter));
  }
  return NewCoded(mapStatusToCode(status), std::move(message));
}

Error runAPI(support::Writer& out, runtime& rt, std::string_view method, std::string_view path, const apiFlags& flags,
             int stdinFD) {
  // Lowercase methods are accepted: "get" is sent as GET.
  const std::string verb = support::ToUpperSimple(method);
  std::string target(path);
  // A leading slash is added when missing: "tasks/1" becomes "/tasks/1", and an empty path becomes
  // "/".
  if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');

  Expected<support::Query> query = parseAPIQuery(flags.queries);
  if (!query) return query.error();
  Expected<std::string> body = apiRequestBody(flags, stdinFD);
  if (!body) return body.error();

  client::RawResponse resp = rt.client.DoRaw(verb, target, *query, *body);
  if (resp.Err) return resp.Err;
  // Any status of 400 or above is an error carrying the body's start. Below that, an empty body
  // writes nothing and any other body is written unchanged.
  if (resp.Status >= 400) return apiStatusError(resp.Status, verb, target, resp.RespBody, resp.RetryAfter);
  if (resp.RespBody.empty()) return {};
  return out.Write(resp.RespBody);
}

}  // namespace tolvy::commands
