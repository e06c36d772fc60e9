/*
 * Tests the pieces of the api command, each on its own and then together through runAPI. Query
 * entries are split, checked and encoded, HTTP statuses are mapped to error codes, and failed
 * answers become one-line messages. The request body is taken from --data, a file or a pipe that
 * plays standard input. runAPI runs against a FakeMorvane server whose injected faults choose the
 * answer, and writes into a StringWriter or a writer that always fails. The test ends by checking
 * the command's name, texts and flags.
 */
#include "commands/api.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/fake_morvane.h"
#include "../../support/files.h"

namespace tolvy::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::FakeMorvane;
using testsupport::TempDir;

// Codes are compared through CodeName, so a mismatch prints readable names. The ASSERTs return
// only from this helper, not from the calling test, which then goes on.
void ExpectCoded(const Error& err, ErrorCode code, const std::string& message) {
  ASSERT_TRUE(err) << "no error";
  ASSERT_TRUE(err.Code().has_value()) << err.Message();
  EXPECT_EQ(CodeName(*err.Code()), CodeName(code));
  EXPECT_EQ(err.Message(), message);
}

// Each entry is split at its first '=' only, so "x=y=z" keeps "y=z" as its value. An empty key
// ("=v") and an empty value ("k=") are both accepted. Keys come out sorted, while the values of a
// repeated key keep their order of arrival, so b gives "2" then "1". In the encoded form a space
// becomes '+' and '=' becomes %3D.
TEST(ParseAPIQuery, SplitsAtTheFirstEqualsAndKeepsOrder) {
  Expected<support::Query> q = parseAPIQuery({"b=2", "a=1", "b=1", "filter=done = true", "=v", "k=", "x=y=z"});
  ASSERT_TRUE(q) << q.error().Message();
  const support::Query want = {
      {"", {"v"}}, {"a", {"1"}}, {"b", {"2", "1"}}, {"filter", {"done = true"}}, {"k", {""}}, {"x", {"y=z"}},
  };
  EXPECT_EQ(*q, want);
  EXPECT_EQ(support::EncodeQuery(*q), "=v&a=1&b=2&b=1&filter=done+%3D+true&k=&x=y%3Dz");
}

// An entry with no '=' is refused as VALIDATION_ERROR, even when other entries are good. The entry
// is quoted in the message with escapes, so an empty entry shows as "" and a tab shows as \t.
TEST(ParseAPIQuery, EntryWithoutEqualsIsRefused) {
  for (const auto& [entries, quoted] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"flag"}, "\"flag\""}, {{"a=1", ""}, "\"\""}, {{"a=1", "tab\there"}, "\"tab\\there\""}}) {
    Expected<support::Query> q = parseAPIQuery(entries);
    ASSERT_FALSE(q);
    ExpectCoded(q.error(), ErrorCode::VALIDATION_ERROR, "--query must be key=value: " + quoted);
  }
}

// As checked here, 401 and 403 give AUTH_ERROR, 404 gives NOT_FOUND, 409 gives CONFLICT and 429
// gives RATE_LIMITED. Every other 4xx listed gives VALIDATION_ERROR, and every 5xx listed gives
// UNKNOWN.
TEST(MapStatusToCode, ByStatus) {
  const std::pair<int64_t, ErrorCode> cases[] = {
      {400, ErrorCode::VALIDATION_ERROR}, {401, ErrorCode::AUTH_ERROR},       {403, ErrorCode::AUTH_ERROR},
      {404, ErrorCode::NOT_FOUND},        {405, ErrorCode::VALIDATION_ERROR}, {409, ErrorCode::CONFLICT},
      {410, ErrorCode::VALIDATION_ERROR}, {422, ErrorCode::VALIDATION_ERROR}, {429, ErrorCode::RATE_LIMITED},
      {499, ErrorCode::VALIDATION_ERROR}, {500, ErrorCode::UNKNOWN},          {502, ErrorCode::UNKNOWN},
      {599, ErrorCode::UNKNOWN},
  };
  for (const auto& [status, code] : cases) {
    EXPECT_EQ(CodeName(mapStatusToCode(status)), CodeName(code)) << status;
  }
}

// The message is "HTTP <status> <method> <path>". The body is trimmed of surrounding blanks and,
// if anything is left, appended after ": ". A non-zero retry-after is added in parentheses in
// minutes-and-seconds form. The error never carries a cause.
TEST(APIStatusError, MessageLayout) {
  using std::chrono::seconds;
  const std::string exact(maxAPIErrorSnippet, 'x');
  struct Case {
    int64_t status;
    std::string body;
    support::Duration retryAfter;
    ErrorCode code;
    std::string want;
  };
  // The last case relies on a 512-byte limit. 511 'a' plus the two bytes of é make 513 bytes, so
  // the cut keeps only é's first byte, 0xC3, before the truncation mark.
  const Case cases[] = {
      {404, "", seconds(0), ErrorCode::NOT_FOUND, "HTTP 404 GET /tasks/1"},
      {422, "\n  {\"message\":\"bad\"} \r\n\n", seconds(0), ErrorCode::VALIDATION_ERROR,
       "HTTP 422 GET /tasks/1: {\"message\":\"bad\"}"},
      {400, " \t\n", seconds(0), ErrorCode::VALIDATION_ERROR, "HTTP 400 GET /tasks/1"},
      {429, "slow", seconds(30), ErrorCode::RATE_LIMITED, "HTTP 429 GET /tasks/1: slow (retry-after 30s)"},
      {503, "", seconds(90), ErrorCode::UNKNOWN, "HTTP 503 GET /tasks/1 (retry-after 1m30s)"},
      {500, exact, seconds(0), ErrorCode::UNKNOWN, "HTTP 500 GET /tasks/1: " + exact},
      // Trimming comes before the cut: surrounding blanks do not count.
      {500, "   " + exact + "   ", seconds(0), ErrorCode::UNKNOWN, "HTTP 500 GET /tasks/1: " + exact},
      {500, exact + "yz", seconds(0), ErrorCode::UNKNOWN, "HTTP 500 GET /tasks/1: " + exact + "…(truncated)"},
      // The cut counts bytes and may split a character.
      {500, std::string(511, 'a') + "é", seconds(0), ErrorCode::UNKNOWN,
       "HTTP 500 GET /tasks/1: " + std::string(511, 'a') + "\xC3…(truncated)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.substr(0, 50));
    ExpectCoded(apiStatusError(c.status, "GET", "/tasks/1", c.body, c.retryAfter), c.code, c.want);
    EXPECT_FALSE(apiStatusError(c.status, "GET", "/tasks/1", c.body, c.retryAfter).Cause());
  }
}

// A pipe standing in for standard input.
class Pipe {
 public:
  // The whole content is written and the write end closed before anyone reads. Readers therefore
  // see end-of-file after the content. The content must fit in the pipe's buffer, or the write
  // would block the constructor.
  explicit Pipe(const std::string& content) {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    if (::write(fds_[1], content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      throw std::runtime_error("write");
    }
    ::close(fds_[1]);
  }
  // Only the read end is left to close, because the constructor already closed the write end.
  ~Pipe() { ::close(fds_[0]); }
  int fd() const { return fds_[0]; }
  // What is still unread.
  std::string Rest() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A data file wins over --data, and "-" means standard input. File bytes pass unchanged, an
// embedded NUL included.
TEST(APIRequestBody, SourcesInOrder) {
  TempDir dir;
  testsupport::WriteFile(dir.Path("body.bin"), std::string("file\0body\n", 10));
  struct Case {
    const char* name;
    apiFlags flags;
    std::string stdin_text;
    std::string want;
    bool stdin_read;
  };
  const Case cases[] = {
      {"nothing", {}, "unused", "", false},
      {"--data", {.data = "{\"a\":1}"}, "unused", "{\"a\":1}", false},
      {"file wins over --data", {.data = "x", .dataFile = dir.Path("body.bin")}, "unused",
       std::string("file\0body\n", 10), false},
      {"standard input wins over --data", {.data = "x", .dataFile = "-"}, "from\nstdin", "from\nstdin", true},
      {"empty standard input", {.dataFile = "-"}, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe in(c.stdin_text);
    Expected<std::string> body = apiRequestBody(c.flags, in.fd());
    ASSERT_TRUE(body) << body.error().Message();
    EXPECT_EQ(*body, c.want);
    // Standard input must be drained exactly when it was the chosen source. An empty input leaves
    // nothing to read whether or not it was chosen.
    EXPECT_EQ(in.Rest().empty(), c.stdin_read || c.stdin_text.empty());
  }
}

// 200000 bytes can be more than a pipe holds at once. The writer therefore runs on its own thread
// while apiRequestBody reads to end-of-file.
TEST(APIRequestBody, LargeStandardInputReadWhole) {
  std::string big(200000, 'q');
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    (void)::write(fds[1], big.data(), big.size());
    ::close(fds[1]);
  });
  Expected<std::string> body = apiRequestBody({.dataFile = "-"}, fds[0]);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), big.size());
}

// Each read failure is an uncoded error whose text names the path. A missing file fails at open,
// while a directory opens and then fails at read. Descriptor -1 is reported under the name
// /dev/stdin.
TEST(APIRequestBody, ReadFailuresArePlainErrors) {
  TempDir dir;
  const std::string missing = dir.Path("missing.json");
  Expected<std::string> body = apiRequestBody({.dataFile = missing}, -1);
  ASSERT_FALSE(body);
  EXPECT_FALSE(body.error().Code().has_value());
  EXPECT_EQ(body.error().Message(), "open " + missing + ": no such file or directory");

  body = apiRequestBody({.dataFile = dir.path()}, -1);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "read " + dir.path() + ": is a directory");

  body = apiRequestBody({.dataFile = "-"}, -1);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "read /dev/stdin: bad file descriptor");
}

// A writer that refuses every write.
class BrokenWriter : public support::Writer {
 public:
  Error Write(std::string_view) override { return Errorf("write /dev/stdout: broken pipe"); }
};

// Every test gets its own fake server, which is started and given a user "bot" owning token "tok".
// Runtime() builds a client that sends that token.
class RunAPI : public ::testing::Test {
 protected:
  RunAPI() {
    server.Start();
    const int64_t bot = server.AddUser({.username = "bot"});
    server.AddToken("tok", bot);
  }
  runtime Runtime() { return runtime{config::Config{}, client::New(server.BaseURL(), "tok")}; }

  FakeMorvane server;
  support::StringWriter out;
};

// The query is checked before the body is read. Standard input still holds "body", no request is
// made and nothing is printed.
TEST_F(RunAPI, MalformedQueryStopsBeforeTheBodyIsRead) {
  runtime rt = Runtime();
  Pipe in("body");
  Error err = runAPI(out, rt, "post", "x", {.dataFile = "-", .queries = {"ok=1", "bad"}}, in.fd());
  ExpectCoded(err, ErrorCode::VALIDATION_ERROR, "--query must be key=value: \"bad\"");
  EXPECT_EQ(in.Rest(), "body");
  EXPECT_THAT(server.Requests(), IsEmpty());
  EXPECT_EQ(out.Str(), "");
}

// With descriptor -1 the body read fails, and nothing reaches the server.
TEST_F(RunAPI, BodyReadFailureSendsNothing) {
  runtime rt = Runtime();
  Error err = runAPI(out, rt, "post", "x", {.dataFile = "-"}, -1);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Code().has_value());
  EXPECT_THAT(server.Requests(), IsEmpty());
}

// A reset connection comes back as an uncoded error, and the output stays empty.
TEST_F(RunAPI, TransportFailureReturnedUnchangedAndNothingPrinted) {
  runtime rt = Runtime();
  server.InjectFault({.path = "/api/v2/x", .reset = true});
  Error err = runAPI(out, rt, "get", "/x", {}, -1);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Code().has_value()) << "reported as UNKNOWN with its own text: " << err.Message();
  EXPECT_EQ(out.Str(), "");
}

// The path "x" has no leading slash, yet the request still reaches /api/v2/x. The lower-case
// method goes out as PUT, and the 202 body is written out as it came.
TEST_F(RunAPI, SuccessWrittenToTheCommandsOutput) {
  runtime rt = Runtime();
  server.InjectFault({.path = "/api/v2/x", .status = 202, .body = "accepted"});
  EXPECT_FALSE(runAPI(out, rt, "put", "x", {.data = "{}"}, -1));
  EXPECT_EQ(out.Str(), "accepted");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "PUT");
  EXPECT_EQ(server.Requests()[0].body, "{}");
}

// When the answer has a body, the writer's failure is returned as the command's error.
TEST_F(RunAPI, FailedWriteIsTheError) {
  runtime rt = Runtime();
  BrokenWriter broken;
  server.InjectFault({.path = "/api/v2/x", .status = 200, .body = "data"});
  Error err = runAPI(broken, rt, "get", "x", {}, -1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write /dev/stdout: broken pipe");

  // An empty body writes nothing, so nothing can fail.
  server.ClearFaults();
  server.InjectFault({.path = "/api/v2/x", .status = 204});
  EXPECT_FALSE(runAPI(broken, rt, "get", "x", {}, -1));
}

// The long text must end in '0', not in a newline. The three flags come in this order and none has
// a shorthand. --query is a string list, so it can be given more than once.
TEST(NewAPICmd, Record) {
  Deps d;
  cli::Command cmd = newAPICmd(d);
  EXPECT_EQ(cmd.Use(), "api <METHOD> <PATH>");
  EXPECT_THAT(cmd.Aliases(), IsEmpty());
  EXPECT_EQ(cmd.Short(), "Raw REST passthrough — escape hatch for endpoints tolvy doesn't wrap");
  EXPECT_EQ(cmd.Long().back(), '0') << "no newline after the last line";
  std::vector<std::string> names, usages;
  for (const auto& f : cmd.Flags().All()) {
    names.push_back(f->Name());
    usages.push_back(f->Usage());
    EXPECT_EQ(f->Shorthand(), '\0');
  }
  EXPECT_THAT(names, ElementsAre("data", "data-file", "query"));
  EXPECT_THAT(usages, ElementsAre("request body (raw)", "read request body from file (`-` = stdin)",
                                  "query parameter, key=value (repeatable)"));
  EXPECT_EQ(cmd.Flags().Lookup("query")->Kind(), cli::FlagKind::kStringList);
}

}  // namespace
}  // namespace tolvy::commands
