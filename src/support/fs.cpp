#include "support/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/errno_text.h"
#include "support/filepath.h"

namespace tolvy::support {

namespace fp = filepath;

Error MkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Errorf("mkdir {}: {}", dir, ErrnoText(ENOTDIR));
  }
  std::string parent = fp::Dir(dir);
  if (parent != dir) {
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int saved = errno;
    // Another writer may have made it in the meantime.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Errorf("mkdir {}: {}", dir, ErrnoText(saved));
  }
  return {};
}

namespace {

const char* kindName(mode_t mode) {
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  return "unknown kind";
}

// Only a regular file of a sane size is read; a directory fails as reading it would.
Error checkReadable(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Errorf("read {}: {}", path, ErrnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Errorf("read {}: not a regular file ({})", path, kindName(st.st_mode));
  if (st.st_size > kMaxLocalFileSize) return Errorf("read {}: file too large (over 4 MiB)", path);
  return {};
}

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Error writeAll(int fd, std::string_view data, const std::string& name) {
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

uint32_t randomNumber() {
  uint32_t n = 0;
  if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n)) return n;
  // Only the name depends on it, and names are never reused: any spread will do.
  static uint32_t counter = 0;
  return (static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(::getpid()) * 2654435761u) + ++counter;
}

// A new file in `dir` named by `pattern` with "*" replaced by
// a random number, made exclusively so an existing name is never reused.
Expected<std::pair<int, std::string>> createTemp(const std::string& dir, std::string_view pattern, mode_t mode) {
  const size_t star = pattern.rfind('*');
  const std::string_view prefix = star == std::string_view::npos ? pattern : pattern.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? "" : pattern.substr(star + 1);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = fp::Join(dir, std::string(prefix) + std::to_string(randomNumber()) + std::string(suffix));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return Fail(Errorf("open {}: {}", name, ErrnoText(errno)));
  }
  return Fail(Errorf("createtemp {}: {}", fp::Join(dir, pattern), ErrnoText(EEXIST)));
}

// Makes a rename in `dir` durable. Some file systems cannot sync a directory;
// the new file is complete either way, so this is best effort.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// ".<name>-*.tmp" beside the file, the name's own leading dot not doubled.
std::string tempPatternFor(const std::string& path) {
  std::string base = fp::Base(path);
  if (!base.empty() && base.front() == '.') base.erase(0, 1);
  return "." + base + "-*.tmp";
}

}  // namespace

std::expected<std::string, ReadFileError> ReadLocalFile(const std::string& path) {
  auto failure = [](bool notExist, Error err) { return std::unexpected(ReadFileError{notExist, std::move(err)}); };
  // Looked at before it is opened: opening a device can do things of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int saved = errno;
    return failure(saved == ENOENT, Errorf("open {}: {}", path, ErrnoText(saved)));
  }
  if (Error err = checkReadable(path, st)) return failure(false, err);

  // Non-blocking, so that a pipe put there since the look cannot hold the call.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int saved = errno;
    return failure(saved == ENOENT, Errorf("open {}: {}", path, ErrnoText(saved)));
  }
  fdCloser closer{fd};
  if (::fstat(fd, &st) != 0) return failure(false, Errorf("read {}: {}", path, ErrnoText(errno)));
  if (Error err = checkReadable(path, st)) return failure(false, err);

  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<size_t>(n));
      // A file that grows while it is read is held to the same bound.
      if (static_cast<int64_t>(content.size()) > kMaxLocalFileSize) {
        return failure(false, Errorf("read {}: file too large (over 4 MiB)", path));
      }
      continue;
    }
    if (n == 0) return content;
    if (errno == EINTR) continue;
    return failure(false, Errorf("read {}: {}", path, ErrnoText(errno)));
  }
}

namespace {

// The first half of every safe write: `data` in a new temporary file beside
// `path`, flushed to stable storage and closed. Returns the temporary name;
// on failure nothing is left behind.
Expected<std::string> writeTemp(const std::string& dir, std::string_view data, const ReplaceOptions& opts) {
  Expected<std::pair<int, std::string>> temp = createTemp(dir, opts.TempPattern, opts.createMode);
  if (!temp) return Fail(temp.error());
  int fd = temp->first;
  std::string tempName = std::move(temp->second);

  auto fail = [&](Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempName.c_str());
    return Fail(std::move(err));
  };
  // The owner first: changing it may clear set-id bits that the mode then restores.
  if (opts.owner) (void)::fchown(fd, opts.owner->first, opts.owner->second);
  if (opts.Mode && ::fchmod(fd, *opts.Mode) != 0) return fail(Errorf("chmod {}: {}", tempName, ErrnoText(errno)));
  if (Error err = writeAll(fd, data, tempName)) return fail(err);
  // The content must be on disk before the name points at it, or a crash
  // could leave an empty or partial file behind.
  if (::fsync(fd) != 0) return fail(Errorf("sync {}: {}", tempName, ErrnoText(errno)));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(Errorf("close {}: {}", tempName, ErrnoText(errno)));
  return tempName;
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& opts) {
  const std::string dir = fp::Dir(path);
  Expected<std::string> temp = writeTemp(dir, data, opts);
  if (!temp) return temp.error();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp->c_str());
    return Errorf("rename {} {}: {}", *temp, path, ErrnoText(saved));
  }
  syncDir(dir);
  return {};
}

Error CreateFileSafely(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = fp::Dir(path);
  Expected<std::string> temp = writeTemp(dir, data, {.TempPattern = tempPatternFor(path), .createMode = mode});
  if (!temp) return temp.error();
  // Put in place only if nothing stands at the name, atomically; where the
  // file system cannot rename that way, a hard link gives the same promise.
  int rc = ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::link(temp->c_str(), path.c_str());
  const int saved = errno;
  ::unlink(temp->c_str());  // after a rename the name is gone already
  if (rc != 0) return Errorf("open {}: {}", path, ErrnoText(saved));
  syncDir(dir);
  return {};
}

Error WriteFileSafely(const std::string& path, std::string_view data, mode_t newMode) {
  std::string target = path;
  ReplaceOptions opts{.createMode = newMode};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Errorf("open {}: {}", path, ErrnoText(errno));
  } else if (S_ISDIR(st.st_mode)) {
    return Errorf("open {}: {}", path, ErrnoText(EISDIR));
  } else if (S_ISLNK(st.st_mode)) {
    // Only a link to a file that exists is written through; any other link
    // is replaced, so a new file never appears at the place it points to.
    struct stat to;
    if (::stat(path.c_str(), &to) == 0 && S_ISREG(to.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
      if (!real) return Errorf("open {}: {}", path, ErrnoText(errno));
      target = real.get();
      opts.Mode = to.st_mode & 07777;
      opts.owner = std::pair{to.st_uid, to.st_gid};
    }
  } else if (S_ISREG(st.st_mode)) {
    opts.Mode = st.st_mode & 07777;
    opts.owner = std::pair{st.st_uid, st.st_gid};
  }
  // Anything else at the name (a pipe, a device node) is replaced like a link.
  // A file we may not write stays refused, as writing it in place would be.
  if (opts.Mode && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Errorf("open {}: {}", target, ErrnoText(errno));
  }
  opts.TempPattern = tempPatternFor(target);
  return ReplaceFile(target, data, opts);
}

}  // namespace tolvy::support
