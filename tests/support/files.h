// Files and directories for tests. Failures throw std::runtime_error, which a test reports as failed.
#pragma once

#include <optional>
#include <string>

namespace tolvy::testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the object dies.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tolvy-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories; replaces an existing file.
void WriteFile(const std::string& path, const std::string& content);
// The whole content of `path`; throws when it cannot be read.
std::string ReadFile(const std::string& path);
// The content, or nullopt when the file does not exist or cannot be read.
std::optional<std::string> TryReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Removes a file or a directory tree; a missing path is fine.
void RemoveAll(const std::string& path);

// Makes `dir` (created when missing) a git repository on `branch` ("git init -q -b <branch>"), with
// one empty commit unless `initial_commit` is false (then the branch is unborn).
void MakeGitRepo(const std::string& dir, const std::string& branch = "main", bool initial_commit = true);

}  // namespace tolvy::testsupport
