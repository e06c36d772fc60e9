// The credentials file: tokens kept in a YAML file in the user's home when the
// keyring cannot take them.
//
// Writers serialise across processes on an exclusive flock of "<path>.lock"
// and replace the file as a whole through a temporary file in the same
// directory, so a reader (who takes no lock) always sees one complete version
// and two writers never lose each other's entries.
#pragma once

#include <string>
#include <string_view>

#include "credentials/file_format.h"
#include "credentials/store.h"

namespace tolvy::credentials {

class FileBackend final : public Store {
 public:
  // An empty path means that no path could be found: Get finds nothing and
  // Set fails without creating anything.
  explicit FileBackend(std::string path) : path_(std::move(path)) {}

  // The first entry with exactly this server and account; ErrNotFound when
  // there is none, the file is absent or the path is empty. A file that
  // cannot be read or parsed is an error.
  Expected<std::string> Get(std::string_view server, std::string_view account) override;
  std::string Name() const override { return "file"; }
  // Under the lock: reads the file, replaces the token of the first entry
  // with the key (or appends an entry) and replaces the file. A file that
  // cannot be read or parsed is never overwritten.
  Error Set(std::string_view server, std::string_view account, std::string_view token) override;

  const std::string& Path() const { return path_; }

 private:
  Expected<fileSchema> load() const;
  Error save(const fileSchema& file) const;

  std::string path_;
};

inline FileBackend NewFileBackend(std::string path) { return FileBackend(std::move(path)); }

// $HOME/.config/tolvy/credentials.yml, or "" when HOME is unset, empty or
// not an absolute path.
std::string defaultCredsPath();

// An exclusive advisory lock on the whole open file, waiting as long as
// another holder keeps it; and its release.
Error flockExclusive(int fd);
Error flockUnlock(int fd);

}  // namespace tolvy::credentials
