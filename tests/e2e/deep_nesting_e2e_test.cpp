// Outside JSON nested as deep as the syntax check admits, read by the real
// binary with a stack of one mebibyte (`prlimit --stack=1048576`): a settings
// file that `init` merges and a listing answer. Neither may take stack per
// level; one level more is the failure any other bad input of the kind gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "init_e2e_fixture.h"
#include "support/json_syntax.h"

namespace tolvy::e2e {
namespace {

using ::testing::EndsWith;

constexpr const char* kSmallStack = "--stack=1048576";
constexpr size_t kLimit = support::kMaxJSONNestingDepth;

std::string nested(size_t levels, const std::string& bottom = "") {
  return std::string(levels, '[') + bottom + std::string(levels, ']');
}

ProcessResult RunOnSmallStack(const std::vector<std::string>& args, const Environment& env, const std::string& cwd,
                              const std::string& input = "") {
  std::vector<std::string> argv{"prlimit", kSmallStack, "--", TOLVY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv, env, cwd, input);
}

// The settings writer's text with its line feeds and indentation taken out.
std::string withoutLayout(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
  return text;
}

class DeepSettingsE2E : public InitE2E {
 protected:
  ProcessResult InitOnSmallStack() {
    std::vector<std::string> args{"init"};
    for (const std::string& a : BaseArgs()) args.push_back(a);
    args.insert(args.end(), {"--yes-buckets", "--install-claude"});
    return RunOnSmallStack(args, InitEnv(), app);  // end of input at the OpenCode question: no
  }
  std::string Settings() const { return app + "/.claude/settings.json"; }
};

TEST_F(DeepSettingsE2E, DeepestSettingsFileIsMergedAndWrittenBackIntact) {
  // The file's object is the first level and the innermost {} the last.
  const std::string content = R"j({"permissions":{"allow":["Bash(ls)"]},"zz":)j" + nested(kLimit - 2, "{}") + "}";
  ASSERT_EQ(support::JSONSyntaxError(content), "");
  testsupport::WriteFile(Settings(), content);

  ProcessResult r = InitOnSmallStack();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text.substr(0, 2000);
  EXPECT_THAT(r.stderr_text, EndsWith(Progress("Updated Claude Code hook in " + Settings())));
  const std::string hook = R"({"hooks":[{"command":"tolvyprime","type":"command"}]})";
  EXPECT_EQ(withoutLayout(testsupport::ReadFile(Settings())),
            R"({"hooks":{"PreCompact":[)" + hook + R"(],"SessionStart":[)" + hook +
                R"j(]},"permissions":{"allow":["Bash(ls)"]},"zz":)j" + nested(kLimit - 2, "{}") + "}");
}

TEST_F(DeepSettingsE2E, OneLevelPastTheLimitIsTheParseWarning) {
  const std::string content = R"({"zz":)" + nested(kLimit) + "}";
  testsupport::WriteFile(Settings(), content);

  ProcessResult r = InitOnSmallStack();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text.substr(0, 2000);
  EXPECT_THAT(r.stderr_text, EndsWith("  ! hook install failed: install Claude Code hook: parse " + Settings() +
                                      ": invalid character '[' exceeded max depth (you can paste the snippets "
                                      "manually)\n"));
  EXPECT_EQ(testsupport::ReadFile(Settings()), content);
}

class DeepListingE2E : public TolvyE2E {};

// Tasks carrying deep values under keys no field takes list as if the values
// were not there; a value one level deeper fails the listing as any answer
// that is not JSON does.
TEST_F(DeepListingE2E, DeepestUnknownValuesInAListing) {
  const std::string tasks = "/api/v2/projects/" + std::to_string(project_id) + "/tasks";
  const std::string todo = std::to_string(buckets.Todo);
  auto task = [&](int id, const std::string& unknown) {
    return R"({"id":)" + std::to_string(id) + R"(,"x":)" + unknown + R"(,"title":"t)" + std::to_string(id) +
           R"(","bucket_id":)" + todo + "}";
  };
  auto printed = [&](int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"title":"t)" + std::to_string(id) +
           R"(","done":false,"project_id":0,"created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z",)"
           R"("bucket_id":)" + todo + "}";
  };
  // The body's object, "items" and the task take three levels.
  const std::string atLimit = R"({"items":[)" + task(1, nested(kLimit - 3)) + "," +
                              task(2, nested(kLimit - 4, R"({"y":1e400})")) +
                              R"(],"total_pages":1})";
  ASSERT_EQ(support::JSONSyntaxError(atLimit), "");
  server.InjectFault({.method = "GET", .path = tasks, .status = 200, .body = atLimit});
  ProcessResult r = RunOnSmallStack({"list"}, Env(), repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "[" + printed(1) + "," + printed(2) + "]\n");
  EXPECT_EQ(r.stderr_text, "");

  const std::string past = R"({"items":[)" + task(1, nested(kLimit - 2)) + R"(],"total_pages":1})";
  server.ClearFaults();
  server.InjectFault({.method = "GET", .path = tasks, .status = 200, .body = past});
  ExpectFailure(RunOnSmallStack({"list"}, Env(), repo.path()), "UNKNOWN",
                "decode GET /projects/" + std::to_string(project_id) +
                    "/tasks: invalid character '[' exceeded max depth");
}

// Tasks hold tasks under related_tasks. A chain of them a server could send
// lists whole; a chain as deep as the syntax check admits is refused with the
// decoder's text, on the small stack, instead of exhausting it.
TEST_F(DeepListingE2E, TasksNestedInRelatedTasks) {
  const std::string tasks = "/api/v2/projects/" + std::to_string(project_id) + "/tasks";
  auto chain = [](int links) {
    std::string out;
    for (int i = 0; i < links; ++i) out += R"({"id":)" + std::to_string(i + 1) + R"(,"related_tasks":{"blocked":[)";
    for (int i = 0; i < links; ++i) out += "]}}";
    return out;
  };
  auto listing = [&](int links) { return R"({"items":[)" + chain(links) + R"(],"total_pages":1})"; };

  server.InjectFault({.method = "GET", .path = tasks, .status = 200, .body = listing(50)});
  ProcessResult r = RunOnSmallStack({"list"}, Env(), repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stdout_text, ::testing::HasSubstr(R"({"id":50,"title":"")"));
  EXPECT_EQ(r.stderr_text, "");

  const std::string deepest = listing(static_cast<int>((kLimit - 2) / 3));
  ASSERT_EQ(support::JSONSyntaxError(deepest), "");
  server.ClearFaults();
  server.InjectFault({.method = "GET", .path = tasks, .status = 200, .body = deepest});
  ExpectFailure(RunOnSmallStack({"list"}, Env(), repo.path()), "UNKNOWN",
                "decode GET /projects/" + std::to_string(project_id) +
                    "/tasks: exceeded max depth of 100 nested records");
}

}  // namespace
}  // namespace tolvy::e2e
