/*
 * Checks the status vocabulary: the five canonical values, how Parse maps loose input onto them,
 * and how statuses meet the bucket configuration. Parse trims, folds case and takes one space or
 * underscore for a hyphen, plus a few aliases, and refuses anything else with a validation error
 * quoting the input. BucketID picks the bucket field for a canonical status, BucketTitle gives its
 * default title, and MatchBucketTitle compares a title against that status's alias list with
 * trimming and case folding only. Done holds just for completed and scrapped.
 */
#include "status/status.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/error.h"
#include "support/quote.h"

namespace tolvy::status {
namespace {

// The order of All is also the order of the Buckets fields used below.
TEST(All, TheFiveInOrder) {
  std::vector<std::string> values;
  for (const Status& s : All()) values.push_back(s.String());
  EXPECT_EQ(values, (std::vector<std::string>{"todo", "in-progress", "in-review", "completed", "scrapped"}));
}

// Blanks at the ends are trimmed, Unicode ones included, and case is folded beyond ASCII; doing,
// wip, review, done, cancelled and canceled are aliases.
TEST(Parse, AcceptedForms) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"todo", "todo"},
      {"TODO", "todo"},
      {"in-progress", "in-progress"},
      {"In Progress", "in-progress"},
      {"IN_PROGRESS", "in-progress"},
      {"doing", "in-progress"},
      {"  wip  ", "in-progress"},
      {"\twip\n", "in-progress"},
      {"\xc2\xa0wip\xe3\x80\x80", "in-progress"},  // Unicode blanks at the ends
      {"\xc4\xb0N PROGRESS", "in-progress"},         // İ lower-cases to i
      {"in-review", "in-review"},
      {"  In_Review  ", "in-review"},
      {"IN REVIEW", "in-review"},
      {"Review", "in-review"},
      {"completed", "completed"},
      {"Done", "completed"},
      {"scrapped", "scrapped"},
      {"Cancelled", "scrapped"},
      {"canceled", "scrapped"},
  };
  for (const Case& c : cases) {
    auto s = Parse(c.in);
    ASSERT_TRUE(s.has_value()) << c.in << ": " << s.error().Message();
    EXPECT_EQ(s->String(), c.want) << c.in;
  }
}

// Only single separators are taken, and some bucket-title aliases such as "Backlog" and "Complete"
// are no parse aliases. The message quotes the raw input, escaping tabs and invalid bytes, and
// carries the VALIDATION_ERROR code.
TEST(Parse, RefusedFormsShowTheInputAsGiven) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"   ", "\"   \""},
      {"To-Do", "\"To-Do\""},
      {"to do", "\"to do\""},
      {"Backlog", "\"Backlog\""},
      {"Complete", "\"Complete\""},
      {"Won't Do", "\"Won't Do\""},
      {"Wontfix", "\"Wontfix\""},
      {"cancel", "\"cancel\""},
      {"in  progress", "\"in  progress\""},
      {"in\tprogress", "\"in\\tprogress\""},
      {"in-progress!", "\"in-progress!\""},
      {"\xef\xbc\xa4ONE", "\"\xef\xbc\xa4ONE\""},  // fullwidth D is not d
      {"done\xff", "\"done\\xff\""},
  };
  for (const auto& [in, quoted] : cases) {
    auto s = Parse(in);
    ASSERT_FALSE(s.has_value()) << in;
    EXPECT_EQ(s.error().Code(), ErrorCode::VALIDATION_ERROR);
    EXPECT_EQ(s.error().Message(),
              "unknown status " + quoted + " (expected one of: todo, in-progress, in-review, completed, scrapped)");
  }
}

TEST(BucketID, EachStatusMapsToItsField) {
  // The five fields follow the order of All, so kTodo reads 101 and kScrapped 105.
  const config::Buckets b{101, 102, 103, 104, 105};
  const std::vector<std::pair<Status, int64_t>> cases = {
      {kTodo, 101}, {kInProgress, 102}, {kInReview, 103}, {kCompleted, 104}, {kScrapped, 105},
  };
  for (const auto& [s, want] : cases) {
    auto id = BucketID(s, b);
    ASSERT_TRUE(id.has_value()) << s.String();
    EXPECT_EQ(*id, want) << s.String();
  }
  // Every parsed form reaches a bucket; "done" is the file's done bucket.
  EXPECT_EQ(BucketID(*Parse("done"), b).value_or(0), 104);
}

// A zero bucket ID comes back as is, with no check. A Status built straight from text is not
// parsed, so Status("done") is unknown; that error has no code and quotes the value with
// support::Quote.
TEST(BucketID, ZeroIsReturnedUncheckedAndUnknownIsAPlainError) {
  config::Buckets b{1, 0, 3, 4, 5};
  auto zero = BucketID(kInProgress, b);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, 0);

  for (const std::string& v : {std::string("done"), std::string(""), std::string("To\"do")}) {
    auto bad = BucketID(Status(v), b);
    ASSERT_FALSE(bad.has_value()) << v;
    EXPECT_FALSE(bad.error().IsCoded());
    EXPECT_EQ(bad.error().Message(), "unknown status " + support::Quote(v));
  }
}

// Done compares the exact canonical value, so "Completed" and an empty status are not done.
TEST(Status, DoneOnlyForCompletedAndScrapped) {
  EXPECT_FALSE(kTodo.Done());
  EXPECT_FALSE(kInProgress.Done());
  EXPECT_FALSE(kInReview.Done());
  EXPECT_TRUE(kCompleted.Done());
  EXPECT_TRUE(kScrapped.Done());
  EXPECT_FALSE(Status("done").Done());
  EXPECT_FALSE(Status("Completed").Done());
  EXPECT_FALSE(Status().Done());
}

// Only canonical statuses have a default bucket title; anything else yields an empty string.
TEST(Status, BucketTitle) {
  const std::vector<std::pair<Status, std::string>> cases = {
      {kTodo, "Todo"},          {kInProgress, "In Progress"}, {kInReview, "In Review"},
      {kCompleted, "Done"},     {kScrapped, "Scrapped"},      {Status("done"), ""},
      {Status("backlog"), ""},  {Status(), ""},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(s.BucketTitle(), want) << s.String();
}

TEST(BucketTitleAliases, TheListsInFull) {
  const std::map<Status, std::vector<std::string>> want = {
      {kTodo, {"Todo", "To-Do", "ToDo", "To Do", "To do", "Backlog"}},
      {kInProgress, {"In Progress", "In-Progress", "Doing", "WIP", "In progress"}},
      {kInReview, {"In Review", "In-Review", "Review", "In review"}},
      {kCompleted, {"Done", "Completed", "Complete"}},
      {kScrapped, {"Scrapped", "Cancelled", "Canceled", "Won't Do", "Wontfix"}},
  };
  // The map is compared whole, so adding, dropping or reordering an alias fails here.
  EXPECT_EQ(BucketTitleAliases(), want);
}

TEST(MatchBucketTitle, TrimsAndIgnoresCaseOnly) {
  struct Case {
    Status status;
    std::string title;
    bool want;
  };
  // Titles are trimmed, Unicode blanks included, and compared without case against the status's
  // aliases, but no separator is folded: "To_Do" and "in_progress" miss, and a typographic
  // apostrophe does not stand for a plain one. Non-canonical statuses match nothing.
  const std::vector<Case> cases = {
      {kCompleted, "  done  ", true},
      {kCompleted, "COMPLETE", true},
      {kTodo, "TO-DO", true},
      {kTodo, "To Do", true},
      {kTodo, "to do", true},
      {kTodo, "backlog\n", true},
      {kTodo, "To  Do", false},
      {kTodo, "To_Do", false},
      {kScrapped, "won't do", true},
      {kScrapped, "won\xe2\x80\x99t do", false},  // typographic apostrophe
      {kScrapped, "wontfix", true},
      {kInProgress, "Progress", false},
      {kInProgress, "in_progress", false},
      {kInProgress, "wip", true},
      {kInProgress, "\xc2\xa0In Progress\xc2\xa0", true},
      {kInReview, "REVIEW", true},
      {kInReview, "Done", false},
      {Status("done"), "Done", false},
      {Status(), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchBucketTitle(c.status, c.title), c.want) << c.status.String() << " / " << c.title;
  }
}

}  // namespace
}  // namespace tolvy::status
