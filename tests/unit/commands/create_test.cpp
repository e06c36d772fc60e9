/*
 * Tests two parts of the create command. newTaskRecord builds the task record to send from a
 * config, a raw title, createFlags, a status and a bucket. createFlags::bind registers its fields
 * on a cli::FlagSet so that Parse fills them in. Each record is compared as exact JSON, so field
 * order and omitted fields both matter.
 */
#include "commands/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/record.h"

namespace tolvy::commands {
namespace {

TEST(NewTaskRecord, AsItTravels) {
  config::Config cfg;
  cfg.ProjectID = 3;
  // Every expected record carries these two timestamps, so only the other fields differ between
  // cases.
  const std::string times = R"("created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z")";
  struct Case {
    const char* name;
    std::string title;
    createFlags flags;
    status::Status st;
    int64_t bucket;
    std::string want;
  };
  // The cases show several rules. The title is trimmed but the description is not, and "<" and ">"
  // are escaped. Completed and scrapped both set done. A zero bucket drops bucket_id, and a
  // negative priority is still written.
  const Case cases[] = {
      {"plain todo",
       "  Write docs\t",
       {},
       status::kTodo,
       11,
       R"({"id":0,"title":"Write docs","done":false,"project_id":3,)" + times + R"(,"bucket_id":11})"},
      {"blank title, no bucket",
       " \n ",
       {},
       status::kInReview,
       0,
       R"({"id":0,"title":"","done":false,"project_id":3,)" + times + "}"},
      {"finished with description and priority",
       "T",
       {.description = " <b>x</b> ", .priority = 5},
       status::kCompleted,
       14,
       R"({"id":0,"title":"T","description":" \u003cb\u003ex\u003c/b\u003e ","done":true,"priority":5,"project_id":3,)" +
           times + R"(,"bucket_id":14})"},
      {"scrapped is done",
       "T",
       {.priority = -1},
       status::kScrapped,
       15,
       R"({"id":0,"title":"T","done":true,"priority":-1,"project_id":3,)" + times + R"(,"bucket_id":15})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::ToJSON(newTaskRecord(cfg, c.title, c.flags, c.st, c.bucket)), c.want);
  }
}

TEST(CreateFlags, DefaultsAndLists) {
  cli::FlagSet flags;
  createFlags f;
  f.bind(flags);
  ASSERT_FALSE(flags.Parse({"title"}));
  EXPECT_EQ(f.statusName, "todo");
  EXPECT_EQ(f.priority, 0);
  EXPECT_TRUE(f.labels.empty());
  EXPECT_TRUE(f.blockedBy.empty());

  cli::FlagSet given;
  createFlags g;
  g.bind(given);
  // The positional "title" sits among the flags and still ends up in Args. An empty -s replaces
  // the default status. Comma lists split without trimming, repeated --blocked-by values add up,
  // and "0x5" is read as hexadecimal 5.
  ASSERT_FALSE(given.Parse({"-d", "<p>x</p>", "title", "-s", "", "--label", "a, b", "--blocked-by", "#2",
                            "--blocked-by", "PROJ-3,4", "--parent", "#1", "--priority", "0x5"}));
  EXPECT_EQ(g.description, "<p>x</p>");
  EXPECT_EQ(g.statusName, "");
  EXPECT_EQ(g.priority, 5);
  EXPECT_THAT(g.labels, ::testing::ElementsAre("a", " b"));
  EXPECT_THAT(g.blockedBy, ::testing::ElementsAre("#2", "PROJ-3", "4"));
  EXPECT_EQ(g.parent, "#1");
  EXPECT_THAT(given.Args(), ::testing::ElementsAre("title"));
}

}  // namespace
}  // namespace tolvy::commands
