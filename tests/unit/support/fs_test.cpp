#include "support/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvy::support {
namespace {

using testsupport::TempDir;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadLocalFile, TheBoundIsFourMebibytesExactly) {
  TempDir dir;
  const std::string path = dir.Path("f");
  testsupport::WriteFile(path, std::string(kMaxLocalFileSize, 'a'));
  auto at = ReadLocalFile(path);
  ASSERT_TRUE(at.has_value()) << at.error().Err.Message();
  EXPECT_EQ(at->size(), static_cast<size_t>(kMaxLocalFileSize));

  testsupport::WriteFile(path, std::string(kMaxLocalFileSize + 1, 'a'));
  auto over = ReadLocalFile(path);
  ASSERT_FALSE(over.has_value());
  EXPECT_FALSE(over.error().NotExist);
  EXPECT_EQ(over.error().Err.Message(), "read " + path + ": file too large (over 4 MiB)");
}

TEST(ReadLocalFile, FailuresKeepTheirTexts) {
  TempDir dir;
  auto missing = ReadLocalFile(dir.Path("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().NotExist);
  EXPECT_EQ(missing.error().Err.Message(), "open " + dir.Path("none") + ": no such file or directory");

  // A dangling link is as good as absent to a reader.
  ASSERT_EQ(::symlink(dir.Path("none").c_str(), dir.Path("dangling").c_str()), 0);
  auto dangling = ReadLocalFile(dir.Path("dangling"));
  ASSERT_FALSE(dangling.has_value());
  EXPECT_TRUE(dangling.error().NotExist);

  auto directory = ReadLocalFile(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_FALSE(directory.error().NotExist);
  EXPECT_EQ(directory.error().Err.Message(), "read " + dir.path() + ": is a directory");

  auto device = ReadLocalFile("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().Err.Message(), "read /dev/null: not a regular file (character device)");
}

TEST(WriteFileSafely, KeepsModeAndOwnerOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir.Path("settings.json");
  testsupport::WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Another owner can only be given by root; as anyone else the owner is ours anyway.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }

  ASSERT_FALSE(WriteFileSafely(path, "new", 0600));
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileSafely, ADirectoryIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.Path("adir");
  std::filesystem::create_directories(path);
  Error err = WriteFileSafely(path, "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + path + ": is a directory");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"adir"});
}

TEST(ReplaceFile, AFailedCreationLeavesNothingBehind) {
  TempDir dir;
  Error err = ReplaceFile(dir.Path("missing/f"), "x", {.TempPattern = ".f-*.tmp"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("open " + dir.Path("missing/.f-"))) << err.Message();
  EXPECT_TRUE(err.Message().ends_with(".tmp: no such file or directory")) << err.Message();
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvy::support
