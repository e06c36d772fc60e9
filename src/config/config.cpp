/*
 * Locates, reads, writes and formats the workspace file. Find walks up the directories to the
 * first .tolvy.yml. Load reads it, hands the text to Decode and records the path only on success.
 * Serialize produces the fixed-order text that SaveAs writes back after making the parent
 * directories.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "config/decode.h"
#include "support/error.h"
#include "support/filepath.h"
#include "support/fs.h"
#include "support/yaml_text.h"

namespace tolvy::config {

namespace fp = support::filepath;

namespace {

const Error& makeErrNotFound() {
  // A function-local static, so ErrNotFound always binds to one object, made on first use.
  static const Error err = Error::Plain(".tolvy.yml not found in any parent directory");
  return err;
}

}  // namespace

const Error& ErrNotFound = makeErrNotFound();

Expected<std::string> Find(const std::string& start) {
  std::string dir = start;
  if (dir.empty()) {
    Expected<std::string> wd = fp::Getwd();
    if (!wd) return wd;
    dir = *wd;
  }
  for (;;) {
    std::string candidate = fp::Join(dir, kFileName);
    struct stat st;
    // stat follows links and accepts any file kind, so a directory named .tolvy.yml counts as
    // found.
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    // Any failure (absent, not searchable, a dangling link) means "not here".
    std::string parent = fp::Dir(dir);
    // Dir of the root is the root itself, which ends the walk.
    if (parent == dir) return Fail(ErrNotFound);
    dir = std::move(parent);
  }
}

Expected<Config> Load(const std::string& path) {
  auto content = support::ReadLocalFile(path);
  if (!content) {
    if (content.error().NotExist) {
      return Fail(WrapCoded(ErrorCode::NOT_CONFIGURED, content.error().Err, "no .tolvy.yml at {}", path));
    }
    return Fail(WrapErrorf(content.error().Err, "read {}: {}", path, content.error().Err));
  }
  Config cfg;
  if (Error err = Decode(*content, cfg)) {
    return Fail(WrapCoded(ErrorCode::VALIDATION_ERROR, err, "parse {}: {}", path, err));
  }
  // The path is recorded only once decoding succeeds.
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
  // Nested keys use a four-space indent and a fixed order, matching the key names the decoder
  // reads.
  out += fmt::format("    todo: {}\n", cfg.Buckets.Todo);
  out += fmt::format("    in_progress: {}\n", cfg.Buckets.InProgress);
  out += fmt::format("    in_review: {}\n", cfg.Buckets.InReview);
  out += fmt::format("    done: {}\n", cfg.Buckets.Done);
  out += fmt::format("    scrapped: {}\n", cfg.Buckets.Scrapped);
  out += "bot:\n";
  out += fmt::format("    username: {}\n", yaml::Scalar(cfg.Bot.Username));
  out += fmt::format("    user_id: {}\n", cfg.Bot.UserID);
  // A zero timeout is left out, and Load reads a missing key back as zero.
  if (cfg.HTTPTimeout.count() != 0) {
    out += fmt::format("http_timeout: {}\n", yaml::Scalar(support::FormatDuration(cfg.HTTPTimeout)));
  }
  return out;
}

Error Config::SaveAs(const std::string& path) {
  // Set before writing, so the path is remembered even when the write fails.
  path_ = path;
  std::string text = Serialize(*this);
  if (Error err = support::MkdirAll(fp::Dir(path), 0755)) return err;
  // An existing file keeps its mode, owner and other names; a full disk
  // fails before its old content is touched.
  return support::WriteFileSafely(path, text, 0644);
}

std::string Config::FormatTaskID(int64_t index) const {
  if (!ProjectIdentifier.empty()) return fmt::format("{}-{}", ProjectIdentifier, index);
  return fmt::format("#{}", index);
}

}  // namespace tolvy::config
