// The workspace file .tolvy.yml: which server, project, Kanban view, status
// buckets and bot user a repository works with; how to find it, read it and
// write it; and two helpers of onboarding (the repository root, the default
// bot user name).
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/buckets.h"
#include "support/duration.h"
#include "support/error.h"
#include "support/process.h"

namespace tolvy::config {

// The bot user that agents act as.
struct Bot {
  std::string Username;
  int64_t UserID = 0;

  friend bool operator==(const Bot&, const Bot&) = default;
};

// The workspace record, fields in the order of the keys in the file. Nothing
// is validated: a missing key leaves its field empty or zero.
class Config {
 public:
  std::string Server;
  int64_t ProjectID = 0;
  std::string ProjectIdentifier;  // written only when not empty
  int64_t ViewID = 0;
  config::Buckets Buckets;
  config::Bot Bot;
  support::Duration HTTPTimeout{0};  // written only when not zero

  // Writes the record to `path` (parents made with mode 0755, a new file with
  // mode 0644) and remembers the path, even when writing fails. The file is
  // replaced as a whole and keeps its mode and owner; a failed write leaves
  // the old one as it was. A link to an existing file is written through;
  // a new file is never created where a link points.
  Error SaveAs(const std::string& path);
  // The file this record was loaded from or last saved to; empty otherwise.
  const std::string& Path() const { return path_; }
  // The displayed task ID: "PROJ-12" with an identifier, "#12" without.
  std::string FormatTaskID(int64_t index) const;

  // Every field but the remembered path.
  friend bool operator==(const Config& a, const Config& b) {
    return a.Server == b.Server && a.ProjectID == b.ProjectID && a.ProjectIdentifier == b.ProjectIdentifier &&
           a.ViewID == b.ViewID && a.Buckets == b.Buckets && a.Bot == b.Bot && a.HTTPTimeout == b.HTTPTimeout;
  }

 private:
  friend Expected<Config> Load(const std::string& path);
  std::string path_;
};

// ".tolvy.yml not found in any parent directory"; recognise it with .Is.
extern const Error& ErrNotFound;

inline constexpr std::string_view kFileName = ".tolvy.yml";

// Walks up from `start` (empty: the working directory) to the file-system root
// and returns the first "<dir>/.tolvy.yml" that exists, of whatever kind.
// Directories that cannot be examined are passed over.
Expected<std::string> Find(const std::string& start = {});

// Reads the workspace file at `path`. Anything but a regular file of at most
// a few MiB is refused unread (a read failure). A missing file is NOT_CONFIGURED, a
// file that does not parse (or holds a value of the wrong kind) is
// VALIDATION_ERROR, and any other read failure is an uncoded error naming the path.
// Unknown keys are ignored; an empty file gives an all-zero record.
Expected<Config> Load(const std::string& path);

// The file's exact text for `cfg` (what SaveAs writes).
std::string Serialize(const Config& cfg);

// The top directory of the git repository around `start` (empty: the working
// directory), from "git rev-parse --show-toplevel". When git cannot say, the
// start directory made absolute is the root; only a working directory that
// cannot be determined is an error. The child is killed when `stop` is
// requested. git runs through `run` (support::RunCommand when empty).
Expected<std::string> RepoRoot(std::stop_token stop = {}, const std::string& start = {},
                               const support::CommandRunner& run = {});

// "bot-" and the directory's last element lower-cased with every character
// but a-z and 0-9 dropped ("-", "_", " " and "." becoming single hyphens);
// "bot" when nothing survives.
std::string SuggestedBotUsername(std::string_view dir);

}  // namespace tolvy::config
