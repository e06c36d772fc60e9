#include "support/io.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "support/errno_text.h"

namespace tolvy::support {

// The standard streams by the names Go gives them, every other descriptor by
// its /dev/fd path.
std::string FDWriter::name() const {
  switch (fd_) {
    case 1: return "/dev/stdout";
    case 2: return "/dev/stderr";
    default: return "/dev/fd/" + std::to_string(fd_);
  }
}

Error FDWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write {}: {}", name(), ErrnoText(errno));
    }
    if (n > 0) lineOpen_ = data[static_cast<size_t>(n) - 1] != '\n';
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void FDWriter::AnswerEchoed() {
  if (lineOpen_ && ::isatty(fd_) == 1) lineOpen_ = false;
}

Writer& Stdout() {
  static FDWriter w(1);
  return w;
}

Writer& Stderr() {
  static FDWriter w(2);
  return w;
}

}  // namespace tolvy::support
