#include "bootstrap/buckets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/fake_morvane.h"
#include "client/client.h"
#include "options_scripted_prompter.h"
#include "support/error.h"

namespace tolvy::bootstrap {
namespace {

using testing::ScriptedPrompter;
using testsupport::FakeMorvane;

constexpr const char* kQuestion = "Bootstrap missing buckets? [Y/n/abort]: ";
const std::string kArrow = "  \u2192 ";

class BucketBootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t uid = fake_.AddUser({.username = "alice", .password = "pw"});
    fake_.AddToken("tok", uid);
    fake_.Start();
    client_ = client::New(fake_.BaseURL(), "tok");
    // The writer that receives every status line; NoWriterStillWorks sets it to null.
    opts_.Out = &out_;
  }

  // A project whose Kanban view holds buckets with these titles, in this order.
  void seed(const std::vector<std::string>& titles) {
    // The returned bucket ids follow the order of titles, so ids_[i] is the bucket titled
    // titles[i].
    auto s = fake_.SeedKanbanProject({.title = "Repo"}, titles);
    project_ = s.project_id;
    view_ = s.view_id;
    ids_ = s.bucket_ids;
  }

  Expected<config::Buckets> run() { return bootstrapBuckets(client_, project_, view_, opts_, prompter_); }

  // Titles of the buckets created through the API, in the order of the requests.
  std::vector<std::string> createdTitles() {
    std::vector<std::string> titles;
    // The wildcards match any project and view id.
    for (const auto& r : fake_.RequestsTo("POST", "/api/v2/projects/*/views/*/buckets")) {
      // "?" marks a creation request that carried no title.
      titles.push_back(r.JSON().value("title", "?"));
    }
    return titles;
  }

  FakeMorvane fake_;
  client::Client client_;
  support::StringWriter out_;
  Options opts_;
  ScriptedPrompter prompter_;
  int64_t project_ = 0, view_ = 0;
  std::vector<int64_t> ids_;
};

TEST_F(BucketBootstrapTest, CanonicalTitlesNeedNothing) {
  // Exact canonical titles print nothing and ask nothing, and only one listing request is made.
  seed({"Todo", "In Progress", "In Review", "Done", "Scrapped"});
  auto got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, (config::Buckets{ids_[0], ids_[1], ids_[2], ids_[3], ids_[4]}));
  EXPECT_EQ(out_.Str(), "");
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_EQ(fake_.RequestsTo("GET", "/api/v2/projects/*/views/*/buckets").size(), 1u);
}

TEST_F(BucketBootstrapTest, AliasesAreReusedInStatusOrder) {
  // Listed in another order than the statuses; the reuse lines still follow the statuses.
  seed({"Wontfix", "Complete", "  to DO ", "Review", "Doing"});
  auto got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, (config::Buckets{ids_[2], ids_[4], ids_[3], ids_[1], ids_[0]}));
  EXPECT_EQ(out_.Str(), fmt::format("{0}Reusing existing bucket \"  to DO \" as Todo (id={1})\n"
                                    "{0}Reusing existing bucket \"Doing\" as In Progress (id={2})\n"
                                    "{0}Reusing existing bucket \"Review\" as In Review (id={3})\n"
                                    "{0}Reusing existing bucket \"Complete\" as Done (id={4})\n"
                                    "{0}Reusing existing bucket \"Wontfix\" as Scrapped (id={5})\n",
                                    kArrow, ids_[2], ids_[4], ids_[3], ids_[1], ids_[0]));
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_TRUE(createdTitles().empty());
}

TEST_F(BucketBootstrapTest, FirstMatchWins) {
  seed({"Todo", "Backlog", "In Progress", "Review", "In Review", "Done", "Scrapped"});
  auto got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Todo, ids_[0]);
  EXPECT_EQ(got->InReview, ids_[3]);
  EXPECT_EQ(out_.Str(), fmt::format("{}Reusing existing bucket \"Review\" as In Review (id={})\n", kArrow, ids_[3]));
}

TEST_F(BucketBootstrapTest, MissingBucketsAreCreatedInStatusOrder) {
  seed({"Todo", "Doing", "Done"});
  // The answer " Y " is trimmed before it is judged.
  prompter_.answers = {std::string(" Y ")};
  auto got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(createdTitles(), (std::vector<std::string>{"In Review", "Scrapped"}));
  const auto buckets = fake_.Buckets(view_);
  ASSERT_EQ(buckets.size(), 5u);
  // The fake appends created buckets after the three seeded ones, so positions 3 and 4 hold In
  // Review and Scrapped.
  const int64_t review = buckets[3].id, scrapped = buckets[4].id;
  EXPECT_EQ(*got, (config::Buckets{ids_[0], ids_[1], review, ids_[2], scrapped}));
  EXPECT_EQ(prompter_.asked, std::vector<std::string>{kQuestion});
  // The creation lines come before the reuse line for "Doing", even though In Progress precedes In
  // Review in status order.
  EXPECT_EQ(out_.Str(), fmt::format("Missing canonical buckets: In Review, Scrapped\n"
                                    "{0}Created bucket \"In Review\" (id={1})\n"
                                    "{0}Created bucket \"Scrapped\" (id={2})\n"
                                    "{0}Reusing existing bucket \"Doing\" as In Progress (id={3})\n",
                                    kArrow, review, scrapped, ids_[1]));
}

TEST_F(BucketBootstrapTest, ApprovingAnswers) {
  // The empty answer, end of input and y/yes in any case all create.
  const std::vector<std::vector<std::string>> scripts = {{""}, {}, {"y"}, {"YES"}, {"\tyes\r"}};
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.empty() ? "<end of input>" : "answer=" + script[0]);
    seed({"Todo", "In Progress", "In Review", "Done"});
    prompter_ = ScriptedPrompter(script);
    auto got = run();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // A non-zero Scrapped id shows that the missing bucket was created.
    EXPECT_NE(got->Scrapped, 0);
    EXPECT_EQ(prompter_.asked.size(), 1u);
  }
}

TEST_F(BucketBootstrapTest, RefusingAnswers) {
  struct Case {
    const char* answer;
    const char* want;
  };
  // A null want means the same message as "n"; "a" and "ABORT" abort. Every refusal is a
  // VALIDATION_ERROR and leaves only the missing-buckets line in the output.
  const Case cases[] = {
      {"n",
       "canonical buckets missing — either re-run `tolvy init` and answer Y to let tolvy bootstrap them, or "
       "create the missing buckets (In Review, Scrapped) manually in Morvane's UI and re-run `tolvy init`"},
      {" NO ", nullptr},
      {"a", "user aborted bucket bootstrap"},
      {"ABORT", "user aborted bucket bootstrap"},
  };
  seed({"Todo", "In Progress", "Done"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    out_.Clear();
    prompter_ = ScriptedPrompter({c.answer});
    auto got = run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Code(), ErrorCode::VALIDATION_ERROR);
    EXPECT_EQ(got.error().Message(), c.want ? c.want : cases[0].want);
    EXPECT_EQ(out_.Str(), "Missing canonical buckets: In Review, Scrapped\n");
  }
  EXPECT_TRUE(createdTitles().empty());
}

TEST_F(BucketBootstrapTest, UnrecognisedAnswers) {
  seed({"Todo", "In Progress", "In Review", "Done"});
  // The notice quotes the answer with its tab escaped, so " Maybe\t" appears as " Maybe\\t".
  const std::string notice = "didn't understand \" Maybe\\t\", please answer y or n (or abort)\n";
  std::string fiveNotices;
  for (int i = 0; i < 5; ++i) fiveNotices += notice;

  // Five notices, then an answer that counts.
  prompter_ = ScriptedPrompter({" Maybe\t", " Maybe\t", " Maybe\t", " Maybe\t", " Maybe\t", "y"});
  auto got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(prompter_.asked.size(), 6u);
  EXPECT_EQ(createdTitles(), std::vector<std::string>{"Scrapped"});
  EXPECT_TRUE(out_.Str().starts_with("Missing canonical buckets: Scrapped\n" + fiveNotices + kArrow + "Created"))
      << out_.Str();

  // The sixth unrecognised answer ends it.
  seed({"Todo", "In Progress", "In Review", "Done"});
  fake_.ClearRequests();
  out_.Clear();
  // Seven answers are scripted, but only six questions are asked: the sixth unrecognised answer
  // stops the run without a notice of its own.
  prompter_ = ScriptedPrompter(std::vector<std::string>(7, " Maybe\t"));
  got = run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(got.error().Message(),
            "could not understand bucket bootstrap answer after 5 attempts — aborting; re-run `tolvy init` and "
            "answer y, n, or abort");
  EXPECT_EQ(prompter_.asked.size(), 6u);
  EXPECT_EQ(out_.Str(), "Missing canonical buckets: Scrapped\n" + fiveNotices);
  EXPECT_TRUE(createdTitles().empty());
}

TEST_F(BucketBootstrapTest, ReadFailureIsReturnedUnchanged) {
  seed({"Todo"});
  Error failure = Errorf("read /dev/stdin: bad file descriptor");
  // No answers are scripted, so the first read fails; the error comes back as the same object,
  // unwrapped.
  prompter_.failAtEnd = failure;
  auto got = run();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(failure));
}

TEST_F(BucketBootstrapTest, FlagsDecideWithoutAsking) {
  // --skip-buckets: no line, no question, no creation; it beats --yes-buckets.
  seed({"Todo", "Doing"});
  opts_.SkipBucketBootstrap = true;
  opts_.AutoApproveBuckets = true;
  auto got = run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(got.error().Message(),
            "canonical buckets missing — either re-run `tolvy init` and let tolvy bootstrap them, or create the "
            "missing canonical buckets (Todo / In Progress / In Review / Done / Scrapped) manually in Morvane's UI "
            "and re-run `tolvy init`");
  EXPECT_EQ(out_.Str(), fmt::format("{}Reusing existing bucket \"Doing\" as In Progress (id={})\n", kArrow, ids_[1]));
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_TRUE(createdTitles().empty());

  // --skip-buckets with nothing missing succeeds.
  seed({"Backlog", "In Progress", "In Review", "Done", "Scrapped"});
  out_.Clear();
  got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Todo, ids_[0]);

  // --yes-buckets alone: only the creation lines.
  seed({"Todo", "In Progress", "In Review"});
  opts_.SkipBucketBootstrap = false;
  out_.Clear();
  got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_EQ(out_.Str(), fmt::format("{0}Created bucket \"Done\" (id={1})\n{0}Created bucket \"Scrapped\" (id={2})\n",
                                    kArrow, got->Done, got->Scrapped));
}

TEST_F(BucketBootstrapTest, NoWriterStillWorks) {
  seed({"Backlog"});
  opts_.Out = nullptr;
  opts_.AutoApproveBuckets = true;
  auto got = run();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(createdTitles(), (std::vector<std::string>{"In Progress", "In Review", "Done", "Scrapped"}));
}

TEST_F(BucketBootstrapTest, FailedCreationKeepsEarlierBuckets) {
  seed({"Todo", "In Progress", "Done"});
  opts_.AutoApproveBuckets = true;
  // nth = 2 makes only the second POST fail, so In Review, created first, stays in the view and is
  // not removed.
  fake_.InjectFault({.method = "POST",
                     .path = "/api/v2/projects/*/views/*/buckets",
                     .status = 500,
                     .body = R"({"message":"boom"})",
                     .nth = 2});
  auto got = run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::UNKNOWN);
  EXPECT_TRUE(got.error().Message().starts_with("create bucket \"Scrapped\": ")) << got.error().Message();
  ASSERT_TRUE(got.error().Cause());
  EXPECT_EQ(got.error().Message(), "create bucket \"Scrapped\": " + got.error().Cause().Message());
  const auto buckets = fake_.Buckets(view_);
  ASSERT_EQ(buckets.size(), 4u);
  EXPECT_EQ(buckets[3].title, "In Review");
  EXPECT_EQ(out_.Str(), fmt::format("{}Created bucket \"In Review\" (id={})\n", kArrow, buckets[3].id));
}

TEST_F(BucketBootstrapTest, EmptyCreationAnswerFailsTheFinalCheck) {
  seed({"Todo", "In Progress", "In Review", "Done"});
  opts_.AutoApproveBuckets = true;
  // A 200 reply with an empty body: the expected output shows a creation line with id 0, followed
  // by a reuse line with an empty title. The run then fails the final check with the
  // non-interactive message.
  fake_.InjectFault({.method = "POST", .path = "/api/v2/projects/*/views/*/buckets", .status = 200, .body = ""});
  auto got = run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_TRUE(got.error().Message().starts_with("canonical buckets missing — either re-run `tolvy init` and let"));
  EXPECT_EQ(out_.Str(), kArrow + "Created bucket \"Scrapped\" (id=0)\n" + kArrow +
                            "Reusing existing bucket \"\" as Scrapped (id=0)\n");
}

TEST_F(BucketBootstrapTest, ListingFailureIsReturnedUnchanged) {
  seed({"Todo"});
  // A failed listing is returned with its NOT_FOUND code before anything is printed or asked.
  fake_.InjectFault({.method = "GET",
                     .path = "/api/v2/projects/*/views/*/buckets",
                     .status = 404,
                     .body = R"({"message":"The project view does not exist."})"});
  auto got = run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(AsCoded(got.error()).Code(), ErrorCode::NOT_FOUND);
  EXPECT_EQ(out_.Str(), "");
  EXPECT_TRUE(prompter_.asked.empty());
}

}  // namespace
}  // namespace tolvy::bootstrap
