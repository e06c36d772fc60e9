/*
 * Tests the update command's pure helpers. composeDescription merges the description flags into
 * new text. planUpdate turns flags plus the current task into a JSON patch, a target bucket and an
 * optional scrap note. checkUnchangedSince guards against stale edits, and findLabelOnTask looks
 * up labels; flag binding is tested too. Table tests build the same workspace and task through
 * Workspace and Current, call the helper, and compare results or error codes (read via CodeOf).
 * ChecksInOrder fixes the order planUpdate validates in: staleness and time parsing first, then
 * status and reason, then description.
 */
#include "commands/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error.h"
#include "support/record.h"

namespace tolvy::commands {
namespace {

// Renders an error's code as its name, so tables can hold strings such as "VALIDATION_ERROR". It
// dereferences the code unchecked, so it is only called on errors the tests expect to be coded.
std::string CodeOf(const Error& err) { return std::string(CodeName(*AsCoded(err).Code())); }

// ---- composeDescription

TEST(ComposeDescription, Table) {
  // When error is non-empty, want and changed are ignored and the loop checks only the failure
  // message and its code.
  struct Case {
    const char* name;
    std::string current;
    updateFlags flags;
    std::string want;
    bool changed;
    std::string error;  // non-empty: the VALIDATION_ERROR message expected
  };
  // Replacement runs before appending, so in the last case "a\nTAIL" first becomes "a\n". Because
  // that already ends in a newline, the append adds none and gives "a\nb". A newline is added only
  // to non-empty text not ending in '\n'; a trailing '\r' alone still gets one.
  const Case cases[] = {
      {"nothing asked", "<p>a</p>", {}, "<p>a</p>", false, ""},
      {"replace whole", "<p>a</p>", {.description = "<p>b</p>", .descriptionIsSet = true}, "<p>b</p>", true, ""},
      {"explicit empty clears", "<p>a</p>", {.descriptionIsSet = true}, "", true, ""},
      {"whole replacement ignores the other three unchecked",
       "x",
       {.description = "y", .descriptionIsSet = true, .replaceOld = "absent", .replaceNew = "z", .descriptionApp = "w"},
       "y",
       true,
       ""},
      {"empty value without the flag given is no change", "x", {.description = ""}, "x", false, ""},
      {"unique replace", "<p>old text</p>", {.replaceOld = "old", .replaceNew = "new"}, "<p>new text</p>", true, ""},
      {"replace with empty deletes", "keep DROP keep", {.replaceOld = " DROP"}, "keep keep", true, ""},
      {"replace is case-sensitive", "Old", {.replaceOld = "old", .replaceNew = "x"}, "", false,
       "--description-replace-old not found in description"},
      {"replace in empty description", "", {.replaceOld = "a"}, "", false,
       "--description-replace-old not found in description"},
      {"two matches", "ab ab", {.replaceOld = "ab", .replaceNew = "x"}, "", false,
       "--description-replace-old matched 2 times — make it unique"},
      // Occurrences are counted without overlap: "aa" occurs twice in "aaaa", once in "aaa".
      {"overlapping counts once", "aaa", {.replaceOld = "aa", .replaceNew = "b"}, "ba", true, ""},
      {"non-overlapping count", "aaaa", {.replaceOld = "aa"}, "", false,
       "--description-replace-old matched 2 times — make it unique"},
      {"replace-new alone", "x", {.replaceNew = "y"}, "", false,
       "--description-replace-new requires --description-replace-old"},
      {"append adds a newline", "Y", {.descriptionApp = "X"}, "Y\nX", true, ""},
      {"append after newline adds none", "Y\n", {.descriptionApp = "X"}, "Y\nX", true, ""},
      {"append to empty", "", {.descriptionApp = "X"}, "X", true, ""},
      {"append after carriage return still adds one", "Y\r", {.descriptionApp = "X"}, "Y\r\nX", true, ""},
      {"replace then append", "<p>a</p>", {.replaceOld = "a", .replaceNew = "b", .descriptionApp = "<p>c</p>"},
       "<p>b</p>\n<p>c</p>", true, ""},
      {"replace failure wins over append", "abc", {.replaceOld = "z", .descriptionApp = "d"}, "", false,
       "--description-replace-old not found in description"},
      {"replacement leaves text ending in newline", "a\nTAIL", {.replaceOld = "TAIL", .descriptionApp = "b"},
       "a\nb", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<composedDescription> got = composeDescription(c.current, c.flags);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_EQ(CodeOf(got.error()), "VALIDATION_ERROR");
      continue;
    }
    // Streams the unexpected error's message so a wrongly failing case shows why.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->text, c.want);
    EXPECT_EQ(got->changed, c.changed);
  }
}

// ---- planUpdate: the patch, the bucket and the order of the checks.

config::Config Workspace(std::string identifier = "PROJ") {
  // InReview is 0, which is how a status with no bucket is modelled: "status without bucket"
  // expects bucket 0. The identifier names tasks in messages, as in PROJ-7 here or #7 when it is
  // empty.
  config::Config cfg;
  cfg.ProjectID = 3;
  cfg.ProjectIdentifier = std::move(identifier);
  cfg.ViewID = 8;
  cfg.Buckets = {.Todo = 11, .InProgress = 12, .InReview = 0, .Done = 14, .Scrapped = 15};
  return cfg;
}

// Updated at 12:00:00 UTC is the instant every --if-unchanged-since limit is compared to. Index 7
// is the number in task names. "<p>a</p>" is the text the "everything" case appends to.
client::Task Current() {
  client::Task t;
  t.ID = 57;
  t.Index = 7;
  t.Description = "<p>a</p>";
  t.Updated = support::Time::Date(2024, 3, 1, 12, 0, 0, 0);
  return t;
}

TEST(PlanUpdate, PatchAndBucket) {
  struct Case {
    const char* name;
    updateFlags flags;
    std::string patch;  // the patch as it travels
    int64_t bucket;
    std::string scrapNote;
  };
  // Priority travels only with priorityIsSet, so 0 is sent while an unmarked 4 is dropped. Titles
  // are sent untrimmed, but reasons are trimmed: "\t dup  " becomes "dup" behind the Scrapped
  // prefix. "cancelled" sets done true and bucket 15, while "doing" reopens with done false and
  // bucket 12.
  const Case cases[] = {
      {"nothing", {}, "{}", 0, ""},
      {"priority zero given", {.priorityIsSet = true}, R"({"priority":0})", 0, ""},
      {"priority not given", {.priority = 4}, "{}", 0, ""},
      {"title untrimmed", {.title = " T "}, R"({"title":" T "})", 0, ""},
      {"status reopens", {.statusName = "doing"}, R"({"done":false})", 12, ""},
      {"done status", {.statusName = "Done"}, R"({"done":true})", 14, ""},
      {"status without bucket", {.statusName = "review"}, R"({"done":false})", 0, ""},
      {"scrap note trimmed", {.statusName = "cancelled", .reason = "\t dup  "}, R"({"done":true})", 15,
       "<strong>Scrapped:</strong> dup"},
      {"reason alone", {.reason = "why"}, "{}", 0, ""},
      {"everything",
       {.statusName = "completed", .title = "T", .priority = 2, .priorityIsSet = true, .descriptionApp = "b"},
       R"({"title":"T","description":"\u003cp\u003ea\u003c/p\u003e\nb","done":true,"priority":2})", 14, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<updatePlan> plan = planUpdate(Workspace(), Current(), c.flags);
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(support::ToJSON(plan->patch), c.patch);
    // HasPatch is expected to be true exactly when the serialized patch is something other than
    // "{}".
    EXPECT_EQ(plan->HasPatch(), c.patch != "{}");
    EXPECT_EQ(plan->bucket, c.bucket);
    EXPECT_EQ(plan->scrapNote, c.scrapNote);
  }
}

TEST(PlanUpdate, ChecksInOrder) {
  struct Case {
    const char* name;
    updateFlags flags;
    const char* code;
    std::string message;
  };
  const std::string bad_status =
      "unknown status \"later\" (expected one of: todo, in-progress, in-review, completed, scrapped)";
  // Each case has two faults, so only the check planUpdate runs first can be reported. A limit of
  // 11:00 lies before Updated at 12:00, so CONFLICT wins over the unknown status.
  const Case cases[] = {
      {"stale before a bad status",
       {.statusName = "later", .ifUnchangedSince = "2024-03-01T11:00:00Z"},
       "CONFLICT",
       "task PROJ-7 changed at 2024-03-01T12:00:00Z, after --if-unchanged-since 2024-03-01T11:00:00Z"},
      {"bad time before a bad status", {.statusName = "later", .ifUnchangedSince = "yesterday"}, "VALIDATION_ERROR",
       "parse --if-unchanged-since: parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
       "\"yesterday\" as \"2006\""},
      {"bad status before the description", {.statusName = "later", .replaceNew = "x"}, "VALIDATION_ERROR",
       bad_status},
      {"missing reason before the description", {.statusName = "scrapped", .replaceNew = "x"}, "VALIDATION_ERROR",
       "--reason is required when --status scrapped"},
      {"description checked last", {.statusName = "done", .replaceOld = "zzz"}, "VALIDATION_ERROR",
       "--description-replace-old not found in description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<updatePlan> plan = planUpdate(Workspace(), Current(), c.flags);
    ASSERT_FALSE(plan);
    EXPECT_EQ(CodeOf(plan.error()), c.code);
    EXPECT_EQ(plan.error().Message(), c.message);
  }
}

// The check fails only when Updated is strictly after the limit. An equal instant passes, and so
// does 07:00 at -05:00, which is 12:00Z. One nanosecond earlier fails. An empty limit skips the
// check.
TEST(CheckUnchangedSince, Boundaries) {
  const config::Config cfg = Workspace();
  client::Task t = Current();
  EXPECT_FALSE(checkUnchangedSince(cfg, t, ""));
  EXPECT_FALSE(checkUnchangedSince(cfg, t, "2024-03-01T12:00:00Z"));
  EXPECT_FALSE(checkUnchangedSince(cfg, t, "2024-03-01T07:00:00-05:00"));
  EXPECT_TRUE(checkUnchangedSince(cfg, t, "2024-03-01T11:59:59.999999999Z"));

  // No `updated` from the server: the zero time, which passes.
  EXPECT_FALSE(checkUnchangedSince(cfg, client::Task{}, "1970-01-01T00:00:00Z"));

  // Without an identifier the task is named by its number sign form; a
  // limit before 1970 still prints to the second.
  t.Updated = support::Time::Date(2024, 3, 1, 12, 0, 0, 500'000'000, 3600);
  // The limit 23:29:58.75 at -00:30 is 23:59:58.75Z on the last day of 1969, before the task's
  // time. The message truncates it to whole seconds in its own offset. The task time keeps its
  // +01:00 offset and drops the half second.
  Error err = checkUnchangedSince(Workspace(""), t, "1969-12-31T23:29:58.75-00:30");
  ASSERT_TRUE(err);
  EXPECT_EQ(CodeOf(err), "CONFLICT");
  EXPECT_EQ(err.Message(),
            "task #7 changed at 2024-03-01T12:00:00+01:00, after --if-unchanged-since 1969-12-31T23:29:58-00:30");
}

// Null slots are skipped and titles must match exactly, including case. ID 1 ("tolvy:UI")
// therefore loses, and the first exact match, ID 2, wins over its duplicate ID 3. Partial or empty
// titles find nothing.
TEST(FindLabelOnTask, FirstExactPresentTitle) {
  client::Task t;
  t.Labels = {std::nullopt, client::Label{.ID = 1, .Title = "tolvy:UI"}, client::Label{.ID = 2, .Title = "tolvy:ui"},
              client::Label{.ID = 3, .Title = "tolvy:ui"}};
  const client::Label* found = findLabelOnTask(t, "tolvy:ui");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ID, 2);
  EXPECT_EQ(findLabelOnTask(t, "ui"), nullptr);
  EXPECT_EQ(findLabelOnTask(t, ""), nullptr);
}

// "--priority=0" and "--description=" still set the IsSet markers, which lets zero or empty values
// be told apart from absent flags. Repeated --label-add values accumulate and split on commas. The
// comment keeps its spaces.
TEST(UpdateFlags, GivenMarkersAndLists) {
  cli::FlagSet flags;
  updateFlags f;
  f.bind(flags);
  ASSERT_FALSE(flags.Parse({"1", "--priority=0", "--description=", "--label-add", "a,b", "--label-add", "c", "-c",
                            " note ", "-s", "wip", "-t", "T"}));
  EXPECT_TRUE(f.priorityIsSet);
  EXPECT_EQ(f.priority, 0);
  EXPECT_TRUE(f.descriptionIsSet);
  EXPECT_EQ(f.description, "");
  EXPECT_THAT(f.addLabels, ::testing::ElementsAre("a", "b", "c"));
  EXPECT_EQ(f.comment, " note ");
  EXPECT_EQ(f.statusName, "wip");
  EXPECT_EQ(f.title, "T");

  // A fresh FlagSet and flags struct show that the markers stay false when nothing is given.
  cli::FlagSet bare;
  updateFlags none;
  none.bind(bare);
  ASSERT_FALSE(bare.Parse({"1"}));
  EXPECT_FALSE(none.priorityIsSet);
  EXPECT_FALSE(none.descriptionIsSet);
  EXPECT_TRUE(none.statusName.empty());
}

}  // namespace
}  // namespace tolvy::commands
