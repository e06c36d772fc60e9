// File-system operations with Go's os package semantics and texts, and the
// one way this program reads and replaces its own small files (the workspace
// file, the credentials file, the agent settings).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/error.h"

namespace tolvy::support {

// Creates `dir` and its missing ancestors with `mode` (less the
// umask); existing directories keep their modes. A concurrent creator of the
// same directory is not a failure.
Error MkdirAll(const std::string& dir, mode_t mode);

// The most a file of ours may hold. Each is a few hundred bytes in practice;
// anything near this bound is not one of them.
inline constexpr int64_t kMaxLocalFileSize = int64_t{4} << 20;

// Why a local file could not be read: whether it does not exist (which
// callers treat apart from every other failure), and the error.
struct ReadFileError {
  bool NotExist = false;
  Error Err;
};

// Reads the whole of a small local file that may come from anywhere (a cloned
// repository can carry a symbolic link to a device or a named pipe). Refuses,
// before opening it, anything but a regular file, so a pipe cannot block the
// call, a device cannot feed it without end and opening one has no side
// effect; the open itself never blocks and is checked again on the open file.
// Refuses a file larger than kMaxLocalFileSize. Texts as Go's os.ReadFile
// gives them where it has one: "open <path>: ...", "read <path>: is a
// directory"; otherwise "read <path>: not a regular file (<kind>)" and
// "read <path>: file too large (over 4 MiB)".
std::expected<std::string, ReadFileError> ReadLocalFile(const std::string& path);

// How ReplaceFile makes the new file.
struct ReplaceOptions {
  // The temporary file's name in the target's directory, with "*" standing for
  // a random decimal number (".credentials-*.tmp").
  std::string TempPattern;
  // The temporary file is created with this mode, less the umask.
  mode_t createMode = 0600;
  // When set, the temporary file's mode is then set to exactly this.
  std::optional<mode_t> Mode;
};

// Replaces the file at `path` as a whole: writes `data` to a new temporary
// file in the same directory (created exclusively, never reusing a name),
// flushes it to stable storage and renames it over `path`, which replaces
// whatever entry stands there (a symbolic link included, which is not
// followed). Any failure before the rename leaves the old file untouched and
// no temporary file behind.
Error ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& opts);

// Creates `path` with `data` only if nothing stands at that name, never
// changing an existing entry: the whole content is written to a temporary
// file first and then put in place in one step, so a failed write (a full
// disk) leaves no cut file behind. An existing entry is "open <path>: file
// exists". The new file gets `mode` less the umask.
Error CreateFileSafely(const std::string& path, std::string_view data, mode_t mode);

// Writes one of our files so that an existing one keeps its mode, owner,
// group and any other names it has, and a failed write (a full disk) does not
// leave it cut where that can be helped. Where the directory takes new names,
// the file has no other name and a new file can have its owner and group, it
// is replaced through ReplaceFile; otherwise it is rewritten in place, with
// the new length reserved first so that a full disk fails before the old
// content is changed (where the file system cannot reserve, it is rewritten
// regardless). A symbolic link to an existing regular file is written through
// (the file it leads to is written); any other symbolic link, dangling or
// not, and anything else that is not a regular file (a pipe, a device node)
// is itself replaced by a new regular file, so nothing is ever created where
// a link points. A new file gets `newMode` less the umask. A directory at
// `path` is "open <path>: is a directory"; a file the process may not write
// is "open <path>: permission denied".
Error WriteFileSafely(const std::string& path, std::string_view data, mode_t newMode);

}  // namespace tolvy::support
