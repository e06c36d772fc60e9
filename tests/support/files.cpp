// Files and directories for tests.
#include "files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "process.h"

namespace tolvy::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions away inside; give them back so everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(const std::string& relative) const { return path_ + "/" + relative; }

void WriteFile(const std::string& path, const std::string& content) {
  const fs::path p(path);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> TryReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

std::string ReadFile(const std::string& path) {
  auto content = TryReadFile(path);
  if (!content) throw std::runtime_error("cannot read " + path);
  return *content;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void MakeGitRepo(const std::string& dir, const std::string& branch, bool initial_commit) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  Environment env = CurrentEnvironment();
  // Keep the user's and the system's git settings out of the test repository.
  // A std::string, not a literal: GCC 12 at -O3 misreads assigning "1" to the
  // new entry as an overlapping copy (-Wrestrict).
  env["GIT_CONFIG_NOSYSTEM"] = std::string("1");
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    const ProcessResult r = RunProcess(args, env, dir, "", std::chrono::seconds(30));
    if (r.exit_code != 0) {
      throw std::runtime_error("git " + args[1] + " failed in " + dir + ": " + r.stderr_text);
    }
  };
  git({"init", "-q", "-b", branch});
  // Written straight into the repository's config: three `git config` children per
  // repository were a large share of the end-to-end suite's time.
  {
    std::ofstream config(dir + "/.git/config", std::ios::app);
    config << "[user]\n\tname = Tolvy Test\n\temail = test@example.invalid\n[commit]\n\tgpgsign = false\n";
    if (!config) throw std::runtime_error("cannot write the git config in " + dir);
  }
  if (initial_commit) git({"commit", "-q", "--allow-empty", "-m", "initial"});
}

}  // namespace tolvy::testsupport
