// A credentials file holding bytes that are not UTF-8 is refused rather than
// read: rewritten after such a read, every entry with a stray byte would get
// other texts and its token could no longer be found.
#include <gtest/gtest.h>

#include "credentials/file_backend.h"
#include "credentials/file_format.h"
#include "helpers.h"

namespace tolvy::credentials {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(CredentialsUTF8, StrayByteFailsReadsAndWritesAndKeepsTheFile) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  const std::string text = "credentials:\n    - server: https://x\n      account: caf\xe9\n      token: tk\n";
  WriteFile(path, text);

  Expected<fileSchema> file = decodeFile(text);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Message(), "yaml: invalid trailing UTF-8 octet");

  FileBackend store(path);
  EXPECT_FALSE(store.Get("https://x", "caf\xe9").has_value());
  EXPECT_TRUE(store.Set("https://y", "bot", "tk2"));
  EXPECT_EQ(ReadFile(path), text);
}

// yaml-cpp reads the escapes \N and \_ as single bytes that are not UTF-8;
// written back so, the entry's key would change and its token be lost.
TEST(CredentialsUTF8, EscapedNextLineAndNoBreakSpaceSurviveARewrite) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  WriteFile(path, "credentials:\n    - server: \"https://x\"\n      account: \"b\\N\\_t\"\n      token: tk\n");
  FileBackend store(path);
  EXPECT_EQ(store.Get("https://x", "b\u0085\u00a0t").value_or("<none>"), "tk");
  ASSERT_FALSE(store.Set("https://y", "other", "tk2"));
  EXPECT_EQ(store.Get("https://x", "b\u0085\u00a0t").value_or("<lost>"), "tk");
}

}  // namespace
}  // namespace tolvy::credentials
