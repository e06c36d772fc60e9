#include "config/config.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/decode.h"
#include "output/output.h"
#include "support/errno_text.h"
#include "support/filepath.h"
#include "support/fs.h"
#include "support/yaml_text.h"

namespace tolvy::config {

namespace fp = support::filepath;
using support::ErrnoText;

namespace {

const Error& MakeErrNotFound() {
  static const Error err = Error::Plain(".tolvy.yml not found in any parent directory");
  return err;
}

// os.WriteFile: in place, truncating an existing file (which keeps its mode).
Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Errorf("open {}: {}", path, ErrnoText(errno));
  Error result;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Errorf("write {}: {}", path, ErrnoText(errno));
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && !result) result = Errorf("close {}: {}", path, ErrnoText(errno));
  return result;
}

struct ReadFailure {
  bool not_exist = false;
  Error err;
};

// os.ReadFile, telling "does not exist" apart from every other failure.
std::expected<std::string, ReadFailure> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int saved = errno;
    return std::unexpected(ReadFailure{saved == ENOENT, Errorf("open {}: {}", path, ErrnoText(saved))});
  }
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    return std::unexpected(ReadFailure{false, Errorf("read {}: {}", path, ErrnoText(saved))});
  }
  ::close(fd);
  return content;
}

}  // namespace

const Error& ErrNotFound = MakeErrNotFound();

Result<std::string> Find(const std::string& start) {
  std::string dir = start;
  if (dir.empty()) {
    Result<std::string> wd = fp::Getwd();
    if (!wd) return wd;
    dir = *wd;
  }
  for (;;) {
    std::string candidate = fp::Join(dir, kFileName);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    // Any failure (absent, not searchable, a dangling link) means "not here".
    std::string parent = fp::Dir(dir);
    if (parent == dir) return Fail(ErrNotFound);
    dir = std::move(parent);
  }
}

Result<Config> Load(const std::string& path) {
  auto content = ReadFile(path);
  if (!content) {
    if (content.error().not_exist) {
      return Fail(output::Wrap(output::Code::NOT_CONFIGURED, content.error().err, "no .tolvy.yml at {}", path));
    }
    return Fail(WrapErrorf(content.error().err, "read {}: {}", path, content.error().err));
  }
  Config cfg;
  if (Error err = Decode(*content, cfg)) {
    return Fail(output::Wrap(output::Code::VALIDATION_ERROR, err, "parse {}: {}", path, err));
  }
  cfg.path_ = path;
  return cfg;
}

std::string Serialize(const Config& cfg) {
  namespace yaml = support::yaml;
  std::string out;
  out += fmt::format("server: {}\n", yaml::Scalar(cfg.Server));
  out += fmt::format("project_id: {}\n", cfg.ProjectID);
  if (!cfg.ProjectIdentifier.empty()) {
    out += fmt::format("project_identifier: {}\n", yaml::Scalar(cfg.ProjectIdentifier));
  }
  out += fmt::format("view_id: {}\n", cfg.ViewID);
  out += "buckets:\n";
  out += fmt::format("    todo: {}\n", cfg.Buckets.Todo);
  out += fmt::format("    in_progress: {}\n", cfg.Buckets.InProgress);
  out += fmt::format("    in_review: {}\n", cfg.Buckets.InReview);
  out += fmt::format("    done: {}\n", cfg.Buckets.Done);
  out += fmt::format("    scrapped: {}\n", cfg.Buckets.Scrapped);
  out += "bot:\n";
  out += fmt::format("    username: {}\n", yaml::Scalar(cfg.Bot.Username));
  out += fmt::format("    user_id: {}\n", cfg.Bot.UserID);
  if (cfg.HTTPTimeout.count() != 0) {
    out += fmt::format("http_timeout: {}\n", yaml::Scalar(support::FormatDuration(cfg.HTTPTimeout)));
  }
  return out;
}

Error Config::SaveAs(const std::string& path) {
  path_ = path;
  std::string text = Serialize(*this);
  if (Error err = support::MkdirAll(fp::Dir(path), 0755)) return err;
  return WriteFile(path, text, 0644);
}

std::string Config::FormatTaskID(int64_t index) const {
  if (!ProjectIdentifier.empty()) return fmt::format("{}-{}", ProjectIdentifier, index);
  return fmt::format("#{}", index);
}

}  // namespace tolvy::config
