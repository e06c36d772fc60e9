/*
 * Tests printJSON. It encodes a value as one compact JSON document plus a newline and hands that
 * to the writer in a single Write. It writes nothing when encoding fails, and returns the writer's
 * error when the write fails. RecordingWriter keeps each Write separately, so the single-write
 * rule can be checked.
 */
#include "commands/print.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/task_records.h"

namespace tolvy::commands {
namespace {

// Records every write separately, and can refuse them.
class RecordingWriter : public support::Writer {
 public:
  // When fail is set, every write returns the error and nothing is recorded.
  Error Write(std::string_view data) override {
    if (fail) return Error::Plain("write /dev/stdout: broken pipe");
    writes.emplace_back(data);
    return {};
  }
  std::vector<std::string> writes;
  bool fail = false;
};

TEST(PrintJSON, OneCompactValueAndNewlineInOneWrite) {
  client::Task t;
  t.ID = 4;
  t.Title = "a <b> & \"c\"\n";
  t.ProjectID = 2;
  t.Labels = {std::nullopt};
  RecordingWriter w;
  ASSERT_FALSE(printJSON(w, t));
  EXPECT_THAT(w.writes, ::testing::ElementsAre(
                            "{\"id\":4,\"title\":\"a \\u003cb\\u003e \\u0026 \\\"c\\\"\\n\",\"done\":false,"
                            "\"project_id\":2,\"created\":\"0001-01-01T00:00:00Z\",\"updated\":\"0001-01-01T00:00:00Z\","
                            "\"labels\":[null]}\n"));
}

// An empty list encodes as "[]", not null, and each value goes out in its own write.
TEST(PrintJSON, ListsAreArraysEvenWhenEmpty) {
  RecordingWriter w;
  ASSERT_FALSE(printJSON(w, std::vector<client::Task>{}));
  client::Label a, b;
  a.ID = 1;
  b.ID = 2;
  b.Title = "x";
  ASSERT_FALSE(printJSON(w, std::vector<client::Label>{a, b}));
  const std::string zero = "\"created\":\"0001-01-01T00:00:00Z\",\"updated\":\"0001-01-01T00:00:00Z\"";
  EXPECT_THAT(w.writes, ::testing::ElementsAre("[]\n", "[{\"id\":1,\"title\":\"\"," + zero + "},{\"id\":2,\"title\":\"x\"," +
                                                           zero + "}]\n"));
}

// A NaN position fails encoding with no error code, and nothing is written, because encoding
// finishes before any write.
TEST(PrintJSON, EncodingFailureWritesNothing) {
  client::Task t;
  t.Position = std::nan("");
  RecordingWriter w;
  Error err = printJSON(w, t);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: unsupported value: NaN");
  EXPECT_FALSE(err.Code().has_value());
  EXPECT_TRUE(w.writes.empty());
}

TEST(PrintJSON, WriteFailureIsReturned) {
  RecordingWriter w;
  w.fail = true;
  Error err = printJSON(w, client::Task{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write /dev/stdout: broken pipe");
}

// The command overload writes to the command's own output writer.
TEST(PrintJSON, GoesToTheCommandsOutput) {
  cli::Command cmd({.use = "show"});
  support::StringWriter out;
  cmd.SetOut(&out);
  ASSERT_FALSE(printJSON(cmd, std::vector<client::Task>{}));
  EXPECT_EQ(out.Str(), "[]\n");
}

}  // namespace
}  // namespace tolvy::commands
