// Standard descriptors that the caller left closed (`>&-`, `2>&-`, `<&-`):
// what the tool meant for such a stream must fail there, as on a closed
// descriptor, never land in a file or socket of its own that took the number.
#include <vector>

#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;

class StdDescriptorsE2E : public TolvyE2E {
 protected:
  ProcessResult RunClosing(const std::vector<int>& closed, const std::vector<std::string>& args) {
    std::vector<std::string> argv{TOLVY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProcessWithClosed(closed, argv, Env(), repo.path());
  }
};

TEST_F(StdDescriptorsE2E, AClosedStandardOutputIsAFailedWrite) {
  AddTaskIn(buckets.Todo, "Write docs");
  const std::vector<std::vector<std::string>> commands = {
      {"show", "PROJ-1"}, {"list"}, {"prime"}, {"api", "GET", "/projects"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.at(0));
    server.ClearRequests();
    const ProcessResult r = RunClosing({1}, args);
    EXPECT_EQ(r.term_signal, 0);
    ExpectFailure(r, "UNKNOWN", "write /dev/stdout: bad file descriptor");
    // The command did its work; only the result had nowhere to go.
    EXPECT_THAT(RequestLines(), Not(IsEmpty()));
  }
}

TEST_F(StdDescriptorsE2E, AClosedStandardErrorLeavesOnlyTheStatus) {
  AddTaskIn(buckets.Todo, "Write docs");
  ProcessResult ok = RunClosing({2}, {"show", "PROJ-1"});
  EXPECT_EQ(ok.term_signal, 0);
  EXPECT_EQ(ExpectJSONLine(ok).value("title", ""), "Write docs");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "PROJ-99"}, std::vector<std::string>{"api", "GET", "/nowhere"}}) {
    SCOPED_TRACE(args.at(1));
    const ProcessResult failed = RunClosing({2}, args);
    EXPECT_EQ(failed.term_signal, 0);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.stdout_text, "");
    EXPECT_EQ(failed.stderr_text, "");
  }

  // Both closed: nothing to say it on, but the status still tells.
  const ProcessResult both = RunClosing({1, 2}, {"show", "PROJ-1"});
  EXPECT_EQ(both.term_signal, 0);
  EXPECT_EQ(both.exit_code, 1);
}

TEST_F(StdDescriptorsE2E, AClosedStandardInputOnlyFailsAReadOfIt) {
  AddTaskIn(buckets.Todo, "Write docs");
  EXPECT_EQ(ExpectJSONLine(RunClosing({0}, {"show", "PROJ-1"})).value("title", ""), "Write docs");
  EXPECT_EQ(ExpectJSONLine(RunClosing({0}, {"list"})).size(), 1u);

  server.ClearRequests();
  ExpectFailure(RunClosing({0}, {"api", "POST", "/tasks/1", "--data-file", "-"}), "UNKNOWN",
                "read /dev/stdin: bad file descriptor");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace tolvy::e2e
