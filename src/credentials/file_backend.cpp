#include "credentials/file_backend.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/errno_text.h"
#include "support/filepath.h"
#include "support/fs.h"

namespace tolvy::credentials {

namespace fp = support::filepath;
using support::ErrnoText;

std::string defaultCredsPath() {
  const char* home = std::getenv("HOME");
  // A relative HOME would put the tokens under the working directory, which
  // is a repository where `git add -A` commits them: it counts as unset.
  if (home == nullptr || *home != '/') return {};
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

Expected<fileSchema> FileBackend::load() const {
  auto text = support::ReadLocalFile(path_);
  if (!text) {
    if (text.error().NotExist) return fileSchema{};
    return Fail(text.error().Err);
  }
  Expected<fileSchema> file = decodeFile(*text);
  if (!file) return Fail(WrapErrorf(file.error(), "parse {}: {}", path_, file.error()));
  return file;
}

Expected<std::string> FileBackend::Get(std::string_view server, std::string_view account) {
  if (path_.empty()) return Fail(ErrNotFound);
  Expected<fileSchema> file = load();
  if (!file) return Fail(file.error());
  for (const fileEntry& e : file->Credentials) {
    if (e.Server == server && e.Account == account) return e.Token;
  }
  return Fail(ErrNotFound);
}

Error FileBackend::Set(std::string_view server, std::string_view account, std::string_view token) {
  if (path_.empty()) return Error::Plain("no credentials path: $HOME is unset and no explicit path was given");
  if (Error err = support::MkdirAll(fp::Dir(path_), 0700)) return err;

  const std::string lockPath = path_ + ".lock";
  int lockFD = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFD < 0) {
    Error err = Errorf("open {}: {}", lockPath, ErrnoText(errno));
    return WrapErrorf(err, "open lock file: {}", err);
  }
  if (Error err = flockExclusive(lockFD)) {
    ::close(lockFD);
    return WrapErrorf(err, "acquire lock: {}", err);
  }

  // Held from before the read until the new file is in place, so a
  // concurrent writer's entry cannot be lost between our read and our rename.
  Error result = [&]() -> Error {
    Expected<fileSchema> file = load();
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

  (void)flockUnlock(lockFD);
  ::close(lockFD);
  return result;
}

Error FileBackend::save(const fileSchema& file) const {
  const std::string dir = fp::Dir(path_);
  if (Error err = support::MkdirAll(dir, 0700)) return err;
  const std::string text = encodeFile(file);

  // A symbolic link at the path is replaced, not followed.
  if (Error err = support::ReplaceFile(path_, text, {.TempPattern = ".credentials-*.tmp", .Mode = 0600})) return err;
  if (::chmod(path_.c_str(), 0600) != 0) return Errorf("chmod {}: {}", path_, ErrnoText(errno));
  return {};
}

}  // namespace tolvy::credentials
