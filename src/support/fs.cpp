#include "support/fs.h"

#include <cerrno>
#include <sys/stat.h>

#include "support/errno_text.h"
#include "support/filepath.h"

namespace tolvy::support {

Error MkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Errorf("mkdir {}: {}", dir, ErrnoText(ENOTDIR));
  }
  std::string parent = filepath::Dir(dir);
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

}  // namespace tolvy::support
