// `api`, the raw passthrough, through the real binary against the stand-in
// server: what is sent (method, path, query, body, headers) and what comes
// out (the body byte for byte, or one envelope line).
#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Answer injects a fixed response that the server gives on a path, and RunStdin runs the binary in
// the repo with the given text on standard input.
class APIE2E : public TolvyE2E {
 protected:
  // Answers every method on `path` (under /api/v2) with `status` and `body`.
  void Answer(const std::string& path, int status, std::string body, std::string type = "application/json",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Paths are given without the /api/v2 prefix, which is added here.
    server.InjectFault({.path = "/api/v2" + path,
                        .status = status,
                        .body = std::move(body),
                        .content_type = std::move(type),
                        .headers = std::move(headers)});
  }
  ProcessResult RunStdin(const std::vector<std::string>& args, const std::string& input) {
    return RunWith(args, Env(), repo.path(), input);
  }
};

TEST_F(APIE2E, MethodUpperCasedAndPathGivenLeadingSlash) {
  // Tasks are created through the server, so the requests are cleared before the command runs and
  // only its own requests are checked.
  const int64_t id = AddTaskIn(buckets.Todo, "Write docs");
  server.ClearRequests();

  // A lower-case method and a path without a leading slash check both normalisations.
  ProcessResult r = Run({"api", "get", "tasks/" + std::to_string(id)});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  const nlohmann::json task = nlohmann::json::parse(r.stdout_text);
  EXPECT_EQ(task["id"], id);
  EXPECT_EQ(task["title"], "Write docs");
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/tasks/" + std::to_string(id)));
  const RecordedRequest req = server.Requests().at(0);
  EXPECT_EQ(req.authorization, std::string("Bearer ") + kBotToken);
  // A request with no body carries no Content-Type header.
  EXPECT_FALSE(req.has_content_type) << "no body, so no content type";
  EXPECT_EQ(req.body, "");

  // A path that already starts with "/" is used as given; mixed case is upper-cased too.
  server.ClearRequests();
  r = Run({"api", "dELete", "/labels/999"});
  EXPECT_THAT(RequestLines(), ElementsAre("DELETE /api/v2/labels/999"));
}

TEST_F(APIE2E, BodyPrintedVerbatimWithNothingAdded) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // The body is printed as received, whatever its newline, its bytes or whether it is empty, and
  // any 2xx or 3xx status exits 0.
  const Case cases[] = {
      {"no newline of its own", 200, R"({"a":1})"},
      {"its own newline kept, not doubled", 200, "{\"a\":1}\n"},
      {"white space and bytes that are not UTF-8", 201, "  \xff\xfe<&>\r\n\n"},
      {"a 3xx status is success too", 304, ""},
      {"no content", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared per case, so the previous case's answer on /echo does not linger.
    server.ClearFaults();
    Answer("/echo", c.status, c.body, "text/plain");
    ProcessResult r = Run({"api", "GET", "/echo"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.stdout_text, c.body);
  }
}

TEST_F(APIE2E, DotSegmentsInThePathTravelAsWritten) {
  // Behind a path prefix, "../" must not climb out of the API: the path is
  // sent as built and the server decides what it means.
  config::Config cfg = DefaultConfig();
  // The server is reached under a path prefix, and WriteWorkspace writes that config for the
  // binary.
  cfg.Server = server.BaseURL() + "/morvane";
  WriteWorkspace(cfg);
  struct Case {
    std::string path;
    std::string sent;
  };
  // Dot segments are not normalised before sending. An encoded "%2e%2e" reaches the server as
  // sent, and the recorded path shows it decoded.
  const Case cases[] = {
      {"/../../../outside", "/morvane/api/v2/../../../outside"},
      {"./tasks/./1", "/morvane/api/v2/./tasks/./1"},
      {"/tasks/%2e%2e/1", "/morvane/api/v2/tasks/../1"},  // the log shows the path decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server.ClearRequests();
    Run({"api", "GET", c.path});
    ASSERT_EQ(server.Requests().size(), 1u);
    const RecordedRequest req = server.Requests().at(0);
    EXPECT_EQ(req.path, c.sent);
    EXPECT_EQ(req.authorization, std::string("Bearer ") + kBotToken);
  }
}

TEST_F(APIE2E, OnlyTheRedirectStatusesAreFollowed) {
  // A 300, 304, 305 or 306 is an answer even when it names a Location: it is
  // printed as it came, and nothing goes to the address it names.
  for (int status : {300, 304, 305, 306}) {
    SCOPED_TRACE(status);
    server.ClearFaults();
    server.ClearRequests();
    // A 304 answer gets an empty body.
    const std::string body = status == 304 ? "" : "choose one";
    Answer("/moved", status, body, "text/plain", {{"Location", "/api/v2/elsewhere"}});
    ProcessResult r = Run({"api", "GET", "/moved"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.stdout_text, body);
    EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/moved"));
  }
  // For these statuses the Location is followed, so two requests are made and the final body is
  // printed.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server.ClearFaults();
    server.ClearRequests();
    Answer("/moved", status, "", "text/plain", {{"Location", "/api/v2/landed"}});
    Answer("/landed", 200, "here");
    ProcessResult r = Run({"api", "GET", "/moved"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "here");
    EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/moved", "GET /api/v2/landed"));
  }
}

TEST_F(APIE2E, QueryForms) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string raw_query;  // as sent: keys in byte order, values of one key in the order given
  };
  // Entries are split on commas outside quotes and sorted by key: "z=1,b=2" gives "b=2&z=1".
  // Spaces become "+", a second "=" becomes %3D, and a quoted comma becomes %2C.
  const Case cases[] = {
      {"repeated key keeps its order", {"--query", "a=2", "--query", "a=1"}, "a=2&a=1"},
      {"comma-separated entries", {"--query", "z=1,b=2"}, "b=2&z=1"},
      {"only the first = splits", {"--query", "filter=done = true"}, "filter=done+%3D+true"},
      {"empty key and empty value", {"--query", "=v", "--query", "k="}, "=v&k="},
      {"a quoted entry keeps its comma", {"--query", "\"in=1,2\""}, "in=1%2C2"},
      {"flag written with =", {"--query=expand=reactions", "--query", "per_page=100"},
       "expand=reactions&per_page=100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    std::vector<std::string> args{"api", "GET", "/projects"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/projects?" + c.raw_query));
  }
}

TEST_F(APIE2E, MalformedQueryFailsBeforeAnythingIsReadOrSent) {
  // Standard input is offered; a read of it would be harmless, but nothing is sent.
  ProcessResult r = RunStdin({"api", "POST", "/tasks/1/comments", "--query", "a=1", "--query", "flag",
                              "--data-file", "-"},
                             R"({"comment":"x"})");
  // The entry without "=" fails validation before standard input is read or any request is made.
  ExpectFailure(r, "VALIDATION_ERROR", "--query must be key=value: \"flag\"");
  EXPECT_THAT(RequestLines(), IsEmpty());

  // The body file is not opened either: a missing one would be a different failure.
  r = Run({"api", "GET", "/x", "--query", "bad", "--data-file", repo.Path("missing.json")});
  // The validation error is reported rather than a missing-file error, so the body file is not
  // opened first.
  ExpectFailure(r, "VALIDATION_ERROR", "--query must be key=value: \"bad\"");
}

TEST_F(APIE2E, BodySources) {
  testsupport::WriteFile(repo.Path("body.json"), "{\"from\":\"file\"}\n");
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string stdin_text;
    std::string want_body;
  };
  // --data-file wins over --data whichever comes first, and "-" reads standard input.
  const Case cases[] = {
      {"--data", {"--data", R"({"comment":"<p>note</p>"})"}, "", R"({"comment":"<p>note</p>"})"},
      {"--data-file", {"--data-file", "body.json"}, "", "{\"from\":\"file\"}\n"},
      {"--data-file wins over --data", {"--data", "ignored", "--data-file", "body.json"}, "",
       "{\"from\":\"file\"}\n"},
      {"standard input wins over --data", {"--data-file", "-", "--data", "ignored"}, "{\"from\":\"stdin\"}",
       "{\"from\":\"stdin\"}"},
  };
  // Set once outside the loop: only requests are cleared per case, so this answer stays in place.
  Answer("/sink", 201, "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    std::vector<std::string> args{"api", "post", "sink"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessResult r = RunStdin(args, c.stdin_text);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    const RecordedRequest req = server.Requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/v2/sink");
    EXPECT_EQ(req.body, c.want_body);
    // Any body is sent as application/json.
    EXPECT_EQ(req.content_type, "application/json");
  }

  // Empty standard input: no body at all.
  server.ClearRequests();
  // Empty input sends no body and no Content-Type.
  RunStdin({"api", "POST", "/sink", "--data-file", "-"}, "");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests().at(0).body, "");
  EXPECT_FALSE(server.Requests().at(0).has_content_type);
}

TEST_F(APIE2E, UnreadableBodyFileFailsWithoutSending) {
  ProcessResult r = Run({"api", "POST", "/sink", "--data-file", "missing.json", "--data", "{}"});
  // The file error wins even when --data is also given.
  ExpectFailure(r, "UNKNOWN", "open missing.json: no such file or directory");

  testsupport::WriteFile(repo.Path("dir/keep"), "");
  r = Run({"api", "POST", "/sink", "--data-file", "dir"});
  ExpectFailure(r, "UNKNOWN", "read dir: is a directory");
  // Requests are not cleared between the two runs, so this covers both.
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(APIE2E, FailureStatusesBecomeCodedMessages) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* code;
    std::string message;
  };
  // The message keeps at most 512 bytes of the body. The 512-x body, once its spaces and newline
  // are trimmed, stays whole, while 513 bytes are cut to 512 plus "…(truncated)".
  const std::string exact(512, 'x');
  const std::string over = exact + "y";
  // 404 gives NOT_FOUND, 401 and 403 give AUTH_ERROR, 409 gives CONFLICT, 429 gives RATE_LIMITED,
  // and other 4xx give VALIDATION_ERROR, while 5xx give UNKNOWN. A body that is only white space
  // adds no colon part. Retry-After seconds print as a duration, so 90 becomes 1m30s.
  const Case cases[] = {
      {404, "", {}, "NOT_FOUND", "HTTP 404 PATCH /fail"},
      {401, R"({"message":"missing token"})", {}, "AUTH_ERROR", R"(HTTP 401 PATCH /fail: {"message":"missing token"})"},
      {403, "nope", {}, "AUTH_ERROR", "HTTP 403 PATCH /fail: nope"},
      {409, "taken", {}, "CONFLICT", "HTTP 409 PATCH /fail: taken"},
      {422, "\n\n  {\"message\":\"bad\"}\t\n\n", {}, "VALIDATION_ERROR", R"(HTTP 422 PATCH /fail: {"message":"bad"})"},
      {418, " \n", {}, "VALIDATION_ERROR", "HTTP 418 PATCH /fail"},
      {429, "slow down", {{"Retry-After", "30"}}, "RATE_LIMITED", "HTTP 429 PATCH /fail: slow down (retry-after 30s)"},
      {503, "", {{"Retry-After", "90"}}, "UNKNOWN", "HTTP 503 PATCH /fail (retry-after 1m30s)"},
      {502, "<html>bad gateway</html>", {}, "UNKNOWN", "HTTP 502 PATCH /fail: <html>bad gateway</html>"},
      {500, "  " + exact + "\n", {}, "UNKNOWN", "HTTP 500 PATCH /fail: " + exact},
      {500, over, {}, "UNKNOWN", "HTTP 500 PATCH /fail: " + exact + "…(truncated)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.message.substr(0, 40));
    server.ClearFaults();
    server.ClearRequests();
    Answer("/fail", c.status, c.body, "text/plain", c.headers);
    // The request line carries the query, but the message shows only the method and path.
    ProcessResult r = Run({"api", "patch", "fail", "--query", "x=1", "--data", "{}"});
    ExpectFailure(r, c.code, c.message);
    EXPECT_THAT(RequestLines(), ElementsAre("PATCH /api/v2/fail?x=1"));
  }
}

TEST_F(APIE2E, CutInsideACharacterStillOneEnvelopeLine) {
  // 511 ASCII bytes and a two-byte character: the cut falls between its bytes.
  Answer("/fail", 400, std::string(511, 'a') + "é", "text/plain");
  ProcessResult r = Run({"api", "GET", "/fail"});
  const std::string message = ExpectFailureCode(r, "VALIDATION_ERROR");
  EXPECT_EQ(message, "HTTP 400 GET /fail: " + std::string(511, 'a') + "\xEF\xBF\xBD…(truncated)")
      << "the lone lead byte is shown as U+FFFD by the envelope";
}

TEST_F(APIE2E, TransportFailureIsUnknownAndPrintsNothing) {
  config::Config cfg = DefaultConfig();
  FakeMorvane other;
  other.Start();
  cfg.Server = other.BaseURL();
  // Starting and then stopping the server leaves an address that refuses connections. The error
  // then has no HTTP status, and its message does not start with "HTTP ".
  other.Stop();  // nobody listens there any more
  WriteWorkspace(cfg);
  ProcessResult r = Run({"api", "GET", "/projects"});
  const std::string message = ExpectFailureCode(r, "UNKNOWN");
  EXPECT_FALSE(message.empty());
  EXPECT_THAT(message, ::testing::Not(StartsWith("HTTP ")));
}

TEST_F(APIE2E, RuntimeErrorsComeFirst) {
  TempDir elsewhere{"tolvy-e2e-bare"};
  // The query "bad" is invalid, but the missing config is reported first.
  ProcessResult r = RunWith({"api", "GET", "/x", "--query", "bad"}, Env(), elsewhere.path());
  ExpectFailure(r, "NOT_CONFIGURED", "no .tolvy.yml found — run `tolvy init` in your repo first");

  Environment env = Env();
  env.erase("TOLVY_TOKEN");
  // With TOLVY_TOKEN unset, the missing token is reported before the query is checked, and nothing
  // is sent.
  r = RunWith({"api", "GET", "/x", "--query", "bad"}, env, repo.path());
  ExpectFailure(r, "AUTH_ERROR",
                "no token for bot-repo on " + server.BaseURL() + " — run `tolvy login` to mint a fresh one");
  EXPECT_THAT(RequestLines(), IsEmpty());

  r = Run({"api", "GET"});
  // A missing path argument fails with code UNKNOWN.
  ExpectFailure(r, "UNKNOWN", "accepts 2 arg(s), received 1");
}

TEST_F(APIE2E, HelpTextAndFlags) {
  ProcessResult r = Run({"api", "--help"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  const std::string& help = r.stdout_text;
  EXPECT_THAT(help, StartsWith("Sends a request to /api/v2<PATH> as the bot. Use this when curated\n"
                               "commands don't shape the data the way you need. The response body is\n"
                               "written to stdout verbatim.\n"
                               "\n"
                               "Examples:\n"
                               "  tolvy api GET /projects\n"
                               "  tolvy api GET /tasks/123\n"
                               "  tolvy api POST /tasks/123/comments --data '{\"comment\":\"<p>note</p>\"}'\n"
                               "  tolvy api GET /tasks --query expand=reactions --query per_page=100\n"));
  const size_t data = help.find("--data string");
  const size_t file = help.find("--data-file string");
  const size_t query = help.find("--query strings");
  ASSERT_NE(data, std::string::npos) << help;
  ASSERT_NE(file, std::string::npos) << help;
  ASSERT_NE(query, std::string::npos) << help;
  // The flags are listed in the order --data, --data-file, --query.
  EXPECT_LT(data, file);
  EXPECT_LT(file, query);
  EXPECT_NE(help.find("request body (raw)"), std::string::npos);
  EXPECT_NE(help.find("read request body from file (`-` = stdin)"), std::string::npos);
  EXPECT_NE(help.find("query parameter, key=value (repeatable)"), std::string::npos);
}

}  // namespace
}  // namespace tolvy::e2e
