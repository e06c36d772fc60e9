// The HTTP transport underneath every command, through the real binary:
// which response encodings are undone, and what happens when the HTTP
// library itself cannot be loaded.

#include "e2e_fixture.h"
#include "support/gzip.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;

using testsupport::Gzip;

// TransportE2E adds nothing to the base fixture; it only groups the HTTP-layer tests under one
// name.
class TransportE2E : public TolvyE2E {};

TEST_F(TransportE2E, OnlyTheOfferedCompressionIsUndone) {
  // This body is neither JSON nor gzip, so any attempt to decode it would change what is printed.
  const std::string raw = "\x1f\x9d\x90{\"not\":\"unpacked\"}\xff";
  const std::string json = R"({"id":1,"title":"packed"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string sent;
    std::string printed;
  };
  // Only gzip is offered, so only a gzip Content-Encoding is undone, matched in any letter case.
  // Two concatenated gzip members inflate into one continuous body.
  const Case cases[] = {
      {"compress was not offered", {{"Content-Encoding", "compress"}}, raw, raw},
      {"nor anything else", {{"Content-Encoding", "x-squeeze"}}, raw, raw},
      {"nor deflate", {{"Content-Encoding", "deflate"}}, raw, raw},
      {"gzip was, and is undone", {{"Content-Encoding", "gzip"}}, Gzip(json), json},
      {"in any letter case", {{"Content-Encoding", "GZip"}}, Gzip(json), json},
      {"two gzip members read as one body", {{"Content-Encoding", "gzip"}}, Gzip("{\"a\":") + Gzip("1}"), "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    server.ClearRequests();
    // The fault serves the body at a path with no real handler, and octet-stream keeps the api
    // command printing it unchanged.
    server.InjectFault({.path = "/api/v2/packed", .status = 200, .body = c.sent,
                        .content_type = "application/octet-stream", .headers = c.headers});
    ProcessResult r = Run({"api", "GET", "/packed"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.stdout_text, c.printed);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::multimap<std::string, std::string> headers = server.Requests().at(0).headers;
    // In every case the request must carry Accept-Encoding, offering gzip alone.
    auto offered = headers.find("Accept-Encoding");
    ASSERT_NE(offered, headers.end());
    EXPECT_EQ(offered->second, "gzip");
  }
}

// A body labelled gzip that fails to inflate makes the command fail as UNKNOWN, with the
// decompressor's message.
TEST_F(TransportE2E, ABodyThatDoesNotInflateIsAFailedRead) {
  const std::string whole = Gzip(R"({"id":1,"title":"packed"})");
  struct Case {
    const char* name;
    std::string sent;
    std::string message;
  };
  // Dropping the last 6 bytes cuts into the gzip trailer, so the reader hits the end early. Bytes
  // after a complete member are read as a second member and fail its header check.
  const Case cases[] = {
      {"not gzip at all", "plain text", "gzip: invalid header"},
      {"cut short", whole.substr(0, whole.size() - 6), "unexpected EOF"},
      {"garbage after the member", whole + "xyz", "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    server.InjectFault({.path = "/api/v2/packed", .status = 200, .body = c.sent,
                        .content_type = "application/octet-stream", .headers = {{"Content-Encoding", "gzip"}}});
    ExpectFailure(Run({"api", "GET", "/packed"}), "UNKNOWN", c.message);
  }
}

// The read is labelled with compress, which was never offered, so the task JSON is decoded as
// plain text.
TEST_F(TransportE2E, TaskCommandsDecodeABodyInAnEncodingNotOffered) {
  const int64_t id = AddTaskIn(buckets.Todo, "Plain all along");
  const int64_t index = server.GetTask(id)->index;
  // The labelled encoding was not negotiated: the body is read as it is.
  server.InjectFault({.method = "GET", .path = "/api/v2/tasks/" + std::to_string(id), .status = 200,
                      .body = server.TaskJSON(id).dump(), .content_type = "application/octet-stream",
                      .headers = {{"Content-Encoding", "compress"}}});
  // show resolves by index through the unfaulted list request, then gets the labelled read.
  ProcessResult r = Run({"show", "PROJ-" + std::to_string(index)});
  const nlohmann::json task = ExpectJSONLine(r);
  EXPECT_EQ(task["title"], "Plain all along");
}

// A redirect after a DELETE (or a PUT or PATCH) asks for the target to be
// read, not for it to be deleted too; 307 and 308 ask for the same request.
TEST_F(TransportE2E, RedirectsTurnOtherMethodsIntoGETAsHTTPClientsDo) {
  // Each case fixes the redirect status, the original method and body, and what the follow-up
  // request must be.
  struct Case {
    int status;
    const char* method;
    std::string data;
    std::string landed;  // the method of the second request, and its body
    std::string landedBody;
  };
  // 301, 302 and 303 turn DELETE, PATCH and PUT into a GET with no body. 307 and 308 repeat the
  // method and, for POST, the body.
  const Case cases[] = {
      {303, "DELETE", "", "GET", ""},
      {301, "PATCH", R"({"title":"x"})", "GET", ""},
      {302, "PUT", R"({"title":"x"})", "GET", ""},
      {307, "DELETE", "", "DELETE", ""},
      {308, "POST", R"({"comment":"x"})", "POST", R"({"comment":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    server.ClearFaults();
    server.ClearRequests();
    // The Location is a bare path, resolved against the same server.
    server.InjectFault({.path = "/api/v2/moving", .status = c.status, .body = "",
                        .headers = {{"Location", "/api/v2/landing"}}});
    server.InjectFault({.path = "/api/v2/landing", .status = 200, .body = R"({"landed":true})"});
    std::vector<std::string> args = {"api", c.method, "/moving"};
    // --data is passed only when the case has a body.
    if (!c.data.empty()) args.insert(args.end(), {"--data", c.data});
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, R"({"landed":true})");
    const std::vector<RecordedRequest> seen = server.Requests();
    // Exactly one redirect is followed: one request to each path.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, std::string(c.method) + " /api/v2/moving");
    EXPECT_EQ(seen[1].method + " " + seen[1].path, c.landed + " /api/v2/landing");
    EXPECT_EQ(seen[1].body, c.landedBody);
    // The follow-up request carries a Content-Type only when it carries a body.
    EXPECT_EQ(seen[1].has_content_type, !c.landedBody.empty());
    // The token is still sent on the follow-up request, whose target is on the same server.
    EXPECT_EQ(seen[1].authorization, std::string("Bearer ") + kBotToken);
  }
}

// A directory whose libcurl.so.4 is no library at all, searched first.
class BrokenCurlE2E : public TolvyE2E {
 protected:
  // The fake library is written in the constructor, before any test body runs.
  BrokenCurlE2E() { testsupport::WriteFile(libs.Path("libcurl.so.4"), "not a shared library\n"); }
  // LD_LIBRARY_PATH is searched before the default paths, so the loader finds the fake
  // libcurl.so.4 first and fails on it.
  Environment BrokenEnv() const {
    Environment env = Env();
    env["LD_LIBRARY_PATH"] = libs.path();
    return env;
  }
  TempDir libs{"tolvy-e2e-libs"};
};

TEST_F(BrokenCurlE2E, ARequestFailsWithTheCodedEnvelope) {
  const int64_t id = AddTaskIn(buckets.Todo, "Unreachable");
  const int64_t index = server.GetTask(id)->index;
  // The failure names the list request, the first one show makes, along with the loader's error
  // and the fake file's path.
  ProcessResult r = RunWith({"show", std::to_string(index)}, BrokenEnv(), repo.path());
  const std::string message = ExpectFailureCode(r, "UNKNOWN");
  EXPECT_THAT(message, ::testing::StartsWith("GET /projects/" + std::to_string(project_id) +
                                             "/tasks: could not load the HTTP library: load libcurl.so.4: "));
  EXPECT_THAT(message, ::testing::HasSubstr(libs.Path("libcurl.so.4")));

  // The api command reports the same load failure without a request prefix, and neither run
  // reaches the server.
  r = RunWith({"api", "GET", "/info"}, BrokenEnv(), repo.path());
  EXPECT_THAT(ExpectFailureCode(r, "UNKNOWN"), ::testing::StartsWith("could not load the HTTP library: "));
  EXPECT_TRUE(server.Requests().empty());
}

// Commands that send no request run normally even though the HTTP library cannot load.
TEST_F(BrokenCurlE2E, CommandsThatSendNothingNeverLoadIt) {
  TempDir elsewhere{"tolvy-e2e-bare"};
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
  };
  const Case cases[] = {
      {{"version"}, repo.path()},
      {{"--help"}, repo.path()},
      {{"completion", "bash"}, repo.path()},
      {{"prime"}, elsewhere.path()},
      {{"list", "--help"}, repo.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProcessResult r = RunWith(c.args, BrokenEnv(), c.cwd);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
  }
  // prime in a workspace asks the server for the title; without the library
  // it still prints the prompt, with the title unknown.
  ProcessResult r = RunWith({"prime"}, BrokenEnv(), repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  // Without the library the title cannot be fetched, yet prime still succeeds and prints it as
  // unknown.
  EXPECT_THAT(r.stdout_text, ::testing::HasSubstr("(unknown)"));
}

}  // namespace
}  // namespace tolvy::e2e
