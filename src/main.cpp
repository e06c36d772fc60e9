// The process entry: sets the User-Agent and runs the command tree.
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

}  // namespace

int main(int argc, char** argv) {
  const std::string version = tolvy::kVersion;
  tolvy::client::SetUserAgent(fmt::format("tolvy/{} ({}/{})", version, "linux", kArch));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tolvy::commands::Execute(version, args);
}
