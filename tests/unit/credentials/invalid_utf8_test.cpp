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

  Result<fileSchema> file = decodeFile(text);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Message(), "yaml: invalid trailing UTF-8 octet");

  FileBackend store(path);
  EXPECT_FALSE(store.Get("https://x", "caf\xe9").has_value());
  EXPECT_TRUE(store.Set("https://y", "bot", "tk2"));
  EXPECT_EQ(ReadFile(path), text);
}

}  // namespace
}  // namespace tolvy::credentials
