// Texts of the workspace file survive a read and a save unchanged: a file
// holding bytes that are not UTF-8 is refused (read as they were, such texts
// would come back changed the next time the file is saved).
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/error.h"
#include "temp_dir.h"

namespace tolvy::config {
namespace {

using testing::TempDir;

TEST(ConfigUTF8, StrayByteMakesTheFileUnparsable) {
  TempDir dir;
  const std::string path = dir.Write(".tolvy.yml", "server: https://x\nproject_identifier: \xbfROJ\n");
  Expected<Config> cfg = Load(path);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(AsCoded(cfg.error()).Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(cfg.error().Message(), "parse " + path + ": yaml: invalid leading UTF-8 octet");
}

TEST(ConfigUTF8, EveryLoadedTextSurvivesASave) {
  TempDir dir;
  const std::string path =
      dir.Write(".tolvy.yml", "server: \"https://t\\xe9st\"\nproject_identifier: T\xc3\x96L\nbot:\n  username: \"b\\u0001\"\n");
  Expected<Config> cfg = Load(path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  Config copy = *cfg;
  ASSERT_FALSE(copy.SaveAs(dir / "again/.tolvy.yml"));
  Expected<Config> back = Load(dir / "again/.tolvy.yml");
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, *cfg);
  EXPECT_EQ(back->ProjectIdentifier, "T\xc3\x96L");
}

// yaml-cpp reads the escapes \N and \_ as single bytes that are not UTF-8.
TEST(ConfigUTF8, EscapedNextLineAndNoBreakSpaceReadAsCharacters) {
  TempDir dir;
  const std::string path = dir.Write(".tolvy.yml", "project_identifier: \"a\\N\\_b\\L\"\n");
  Expected<Config> cfg = Load(path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->ProjectIdentifier, "a\u0085\u00a0b\u2028");
  Config copy = *cfg;
  ASSERT_FALSE(copy.SaveAs(dir / "again/.tolvy.yml"));
  Expected<Config> back = Load(dir / "again/.tolvy.yml");
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->ProjectIdentifier, cfg->ProjectIdentifier);
}

}  // namespace
}  // namespace tolvy::config
