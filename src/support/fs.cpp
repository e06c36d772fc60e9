#include "support/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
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
// on failure nothing is left behind. With `keep`, the new file takes the
// owner, group and mode of that file; where it cannot have that owner and
// group, nothing is left behind and the result is empty.
Expected<std::optional<std::string>> writeTemp(const std::string& dir, std::string_view data,
                                               const ReplaceOptions& opts, const struct stat* keep = nullptr) {
  Expected<std::pair<int, std::string>> temp = createTemp(dir, opts.TempPattern, opts.createMode);
  if (!temp) return Fail(temp.error());
  int fd = temp->first;
  std::string tempName = std::move(temp->second);

  auto discard = [&] {
    if (fd >= 0) ::close(fd);
    ::unlink(tempName.c_str());
  };
  auto fail = [&](Error err) {
    discard();
    return Fail(std::move(err));
  };
  std::optional<mode_t> mode = opts.Mode;
  if (keep != nullptr) {
    // The owner first: changing it may clear set-id bits that the mode then restores.
    struct stat made;
    if (::fstat(fd, &made) != 0) return fail(Errorf("stat {}: {}", tempName, ErrnoText(errno)));
    if ((made.st_uid != keep->st_uid || made.st_gid != keep->st_gid) &&
        ::fchown(fd, keep->st_uid, keep->st_gid) != 0) {
      discard();
      return std::optional<std::string>{};
    }
    mode = keep->st_mode & 07777;
  }
  if (mode && ::fchmod(fd, *mode) != 0) return fail(Errorf("chmod {}: {}", tempName, ErrnoText(errno)));
  if (Error err = writeAll(fd, data, tempName)) return fail(err);
  // The content must be on disk before the name points at it, or a crash
  // could leave an empty or partial file behind.
  if (::fsync(fd) != 0) return fail(Errorf("sync {}: {}", tempName, ErrnoText(errno)));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(Errorf("close {}: {}", tempName, ErrnoText(errno)));
  return std::optional<std::string>{std::move(tempName)};
}

// The second half: the temporary file takes the place of `path`.
Error renameOver(const std::string& temp, const std::string& path, const std::string& dir) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return Errorf("rename {} {}: {}", temp, path, ErrnoText(saved));
  }
  syncDir(dir);
  return {};
}

// Rewrites the existing regular file at `path` through its own inode, so its
// mode, owner, group and other names stay as they are. The new length is
// reserved before a byte is changed, so a full disk fails with the old
// content whole; a file system that cannot reserve is written regardless.
Error writeInPlace(const std::string& path, std::string_view data) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errorf("open {}: {}", path, ErrnoText(errno));
  fdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Errorf("open {}: {}", path, ErrnoText(errno));
  // Something else put at the name since it was looked at is not written.
  if (!S_ISREG(st.st_mode)) return Errorf("open {}: not a regular file ({})", path, kindName(st.st_mode));

  const off_t size = static_cast<off_t>(data.size());
  if (size > 0) {
    int rc;
    do {
      rc = ::fallocate(fd, 0, 0, size);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      const int saved = errno;
      // A reservation that failed half way may have grown the file.
      if (size > st.st_size) (void)::ftruncate(fd, st.st_size);
      return Errorf("write {}: {}", path, ErrnoText(saved));
    }
  }
  // Freshly opened without O_APPEND, the descriptor writes from offset 0.
  if (Error err = writeAll(fd, data, path)) return err;
  if (::ftruncate(fd, size) != 0) return Errorf("truncate {}: {}", path, ErrnoText(errno));
  if (::fsync(fd) != 0) return Errorf("sync {}: {}", path, ErrnoText(errno));
  closer.fd = -1;
  if (::close(fd) != 0) return Errorf("close {}: {}", path, ErrnoText(errno));
  return {};
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& opts) {
  const std::string dir = fp::Dir(path);
  Expected<std::optional<std::string>> temp = writeTemp(dir, data, opts);
  if (!temp) return temp.error();
  return renameOver(**temp, path, dir);
}

Error CreateFileSafely(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = fp::Dir(path);
  Expected<std::optional<std::string>> made =
      writeTemp(dir, data, {.TempPattern = tempPatternFor(path), .createMode = mode});
  if (!made) return made.error();
  const std::string& temp = **made;
  // Put in place only if nothing stands at the name, atomically; where the
  // file system cannot rename that way, a hard link gives the same promise.
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::link(temp.c_str(), path.c_str());
  const int saved = errno;
  ::unlink(temp.c_str());  // after a rename the name is gone already
  if (rc != 0) return Errorf("open {}: {}", path, ErrnoText(saved));
  syncDir(dir);
  return {};
}

Error WriteFileSafely(const std::string& path, std::string_view data, mode_t newMode) {
  std::string target = path;
  std::optional<struct stat> existing;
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
      existing = to;
    }
  } else if (S_ISREG(st.st_mode)) {
    existing = st;
  }
  // Anything else at the name (a pipe, a device node) is replaced like a link.
  if (!existing) return ReplaceFile(target, data, {.TempPattern = tempPatternFor(target), .createMode = newMode});

  // A file we may not write stays refused, as writing it in place would be.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Errorf("open {}: {}", target, ErrnoText(errno));
  }
  // A new file put in its place is the safer write, but only where it keeps
  // all an in-place write would: the directory takes a new name, no other
  // name shares the file, and the new file can have the old owner and group.
  const std::string dir = fp::Dir(target);
  if (existing->st_nlink == 1 && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    Expected<std::optional<std::string>> temp =
        writeTemp(dir, data, {.TempPattern = tempPatternFor(target), .createMode = 0600}, &*existing);
    if (!temp) return temp.error();
    if (*temp) return renameOver(**temp, target, dir);
  }
  return writeInPlace(target, data);
}

}  // namespace tolvy::support
