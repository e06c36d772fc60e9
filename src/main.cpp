// The process entry: sets the User-Agent and runs the command tree.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/useragent.h"
#include "commands/root.h"

namespace tolvy {
extern const char* const kVersion;
}

namespace {

// The processor architecture of the build target, named as Go names it.
constexpr const char* kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    "ppc64le";
#elif defined(__powerpc64__)
    "ppc64";
#elif defined(__s390x__)
    "s390x";
#elif defined(__loongarch64)
    "loong64";
#elif defined(__mips__) && defined(__LP64__) && defined(__MIPSEL__)
    "mips64le";
#elif defined(__mips__) && defined(__LP64__)
    "mips64";
#elif defined(__mips__) && defined(__MIPSEL__)
    "mipsle";
#elif defined(__mips__)
    "mips";
#else
#error "unknown target architecture"
#endif

// A standard descriptor that the caller left closed (`>&-`) would go to the
// first file or socket the process opens, and what is meant for the stream
// would land there. Each one is held with /dev/null opened the other way
// round, so a read or write on it still fails with EBADF as on a closed
// descriptor, and the failure is reported. Children inherit the same.
void holdClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so this takes `fd` itself.
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held < 0) return;  // nothing better to hold it with
    if (held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardDescriptors();
  const std::string version = tolvy::kVersion;
  tolvy::client::SetUserAgent(fmt::format("tolvy/{} ({}/{})", version, "linux", kArch));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tolvy::commands::Execute(version, args);
}
