/*
 * Opens a URL in the desktop browser. It looks for the first program of kURLOpenerNames on a
 * search path and runs it with the URL as its only argument. lookPath does the search, and a
 * processStarter runs the program. The POSIX starter spawns it without a shell, gives it /dev/null
 * as standard input and no descriptors above 2, and waits for it to exit. Open ignores both a
 * missing opener and a failed run.
 */
#include "auth/url_opener.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvy::auth {
namespace {

class posixProcessStarter : public processStarter {
 public:
  Expected<int> runAndWait(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argvText, which stays alive until after posix_spawn returns.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 0 is reopened on /dev/null, so the opener does not read from this
    // process's standard input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The opener may start a long-lived browser: it must not inherit the
    // callback listener or any other descriptor of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail(Errorf("fork/exec {}: {}", program, std::strerror(rc)));

    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure is returned as an error.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Fail(Errorf("wait {}: {}", program, std::strerror(errno)));
    }
    // A child ended by a signal, rather than by exiting, is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace

processStarter& systemProcessStarter() {
  static posixProcessStarter starter;
  return starter;
}

std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  while (true) {
    auto colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    // Only absolute entries are tried; for example "::/usr/bin" skips the two empty entries and
    // checks only /usr/bin/<name>.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      struct stat st {};
      // Accepted only if it is a regular file with any execute bit set (owner, group or other).
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

void desktopURLOpener::Open(const std::string& url) {
  std::string searchPath;
  // A search path given at construction takes precedence over PATH; with neither, the empty path
  // finds nothing and Open returns without running anything.
  if (searchPath_) {
    searchPath = *searchPath_;
  } else if (const char* env = std::getenv("PATH")) {
    searchPath = env;
  }
  for (auto name : kURLOpenerNames) {
    if (auto program = lookPath(name, searchPath)) {
      (void)starter_->runAndWait(*program, {url});
      return;
    }
  }
}

URLOpener& defaultURLOpener() {
  static desktopURLOpener opener;
  return opener;
}

}  // namespace tolvy::auth
