#include "credentials/file_backend.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/errno_text.h"
#include "support/filepath.h"
#include "support/fs.h"

namespace tolvy::credentials {

namespace fp = support::filepath;
using support::ErrnoText;

namespace {

Error WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write {}: {}", name, ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> ReadAll(int fd, const std::string& name) {
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read {}: {}", name, ErrnoText(errno)));
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

uint32_t RandomNumber() {
  uint32_t n = 0;
  if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n)) return n;
  // Only the name depends on it, and names are never reused: any spread will do.
  static uint32_t counter = 0;
  return (static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(::getpid()) * 2654435761u) + ++counter;
}

// A new file named ".credentials-<random>.tmp" in `dir`, made exclusively so
// an existing name is never reused. Returns the descriptor and the name.
Result<std::pair<int, std::string>> CreateTemp(const std::string& dir) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = fp::Join(dir, ".credentials-" + std::to_string(RandomNumber()) + ".tmp");
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return Fail(Errorf("open {}: {}", name, ErrnoText(errno)));
  }
  return Fail(Errorf("createtemp {}: {}", fp::Join(dir, ".credentials-*.tmp"), ErrnoText(EEXIST)));
}

// Makes a rename in `dir` durable. Some file systems cannot sync a directory;
// the new file is complete either way, so this is best effort.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string defaultCredsPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return fp::Join(fp::Join(fp::Join(home, ".config"), "tolvy"), "credentials.yml");
}

Error flockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Error::Plain(ErrnoText(errno));
  }
  return {};
}

Error flockUnlock(int fd) {
  if (::flock(fd, LOCK_UN) != 0) return Error::Plain(ErrnoText(errno));
  return {};
}

Result<fileSchema> FileBackend::load() const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fileSchema{};
    return Fail(Errorf("open {}: {}", path_, ErrnoText(errno)));
  }
  Result<std::string> text = ReadAll(fd, path_);
  ::close(fd);
  if (!text) return Fail(text.error());
  Result<fileSchema> file = decodeFile(*text);
  if (!file) return Fail(WrapErrorf(file.error(), "parse {}: {}", path_, file.error()));
  return file;
}

Result<std::string> FileBackend::Get(std::string_view server, std::string_view account) {
  if (path_.empty()) return Fail(ErrNotFound);
  Result<fileSchema> file = load();
  if (!file) return Fail(file.error());
  for (const fileEntry& e : file->Credentials) {
    if (e.Server == server && e.Account == account) return e.Token;
  }
  return Fail(ErrNotFound);
}

Error FileBackend::Set(std::string_view server, std::string_view account, std::string_view token) {
  if (path_.empty()) return Error::Plain("no credentials path: $HOME is unset and no explicit path was given");
  if (Error err = support::MkdirAll(fp::Dir(path_), 0700)) return err;

  const std::string lock_path = path_ + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    Error err = Errorf("open {}: {}", lock_path, ErrnoText(errno));
    return WrapErrorf(err, "open lock file: {}", err);
  }
  if (Error err = flockExclusive(lock_fd)) {
    ::close(lock_fd);
    return WrapErrorf(err, "acquire lock: {}", err);
  }

  // Held from before the read until the new file is in place, so a
  // concurrent writer's entry cannot be lost between our read and our rename.
  Error result = [&]() -> Error {
    Result<fileSchema> file = load();
    if (!file) return file.error();
    bool replaced = false;
    for (fileEntry& e : file->Credentials) {
      if (e.Server == server && e.Account == account) {
        e.Token = token;
        replaced = true;
        break;
      }
    }
    if (!replaced) file->Credentials.push_back({std::string(server), std::string(account), std::string(token)});
    return save(*file);
  }();

  (void)flockUnlock(lock_fd);
  ::close(lock_fd);
  return result;
}

Error FileBackend::save(const fileSchema& file) const {
  const std::string dir = fp::Dir(path_);
  if (Error err = support::MkdirAll(dir, 0700)) return err;
  const std::string text = encodeFile(file);

  Result<std::pair<int, std::string>> temp = CreateTemp(dir);
  if (!temp) return temp.error();
  int fd = temp->first;
  const std::string& temp_name = temp->second;

  auto fail = [&](Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp_name.c_str());
    return err;
  };
  if (::fchmod(fd, 0600) != 0) return fail(Errorf("chmod {}: {}", temp_name, ErrnoText(errno)));
  if (Error err = WriteAll(fd, text, temp_name)) return fail(err);
  // The content must be on disk before the name points at it, or a crash
  // could leave an empty or partial credentials file behind.
  if (::fsync(fd) != 0) return fail(Errorf("sync {}: {}", temp_name, ErrnoText(errno)));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(Errorf("close {}: {}", temp_name, ErrnoText(errno)));
  if (::rename(temp_name.c_str(), path_.c_str()) != 0) {
    return fail(Errorf("rename {} {}: {}", temp_name, path_, ErrnoText(errno)));
  }
  SyncDir(dir);
  if (::chmod(path_.c_str(), 0600) != 0) return Errorf("chmod {}: {}", path_, ErrnoText(errno));
  return {};
}

}  // namespace tolvy::credentials
