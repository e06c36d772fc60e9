#include "support/io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tolvy::support {

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write /dev/fd/{}: {}", fd_, std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Writer& Stdout() {
  static FdWriter w(1);
  return w;
}

Writer& Stderr() {
  static FdWriter w(2);
  return w;
}

}  // namespace tolvy::support
