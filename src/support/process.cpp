#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/errno_text.h"

extern char** environ;

namespace tolvy::support {

namespace {

// A descriptor closed when it goes out of scope.
class ownedFD {
 public:
  ownedFD() = default;
  explicit ownedFD(int fd) : fd_(fd) {}
  ownedFD(const ownedFD&) = delete;
  ownedFD& operator=(const ownedFD&) = delete;
  ~ownedFD() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);  // not retried on EINTR: Linux has closed it anyway
    fd_ = -1;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error MakePipe(ownedFD& readEnd, ownedFD& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: {}", ErrnoText(errno));
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return {};
}

// Owns the spawn attributes and file actions for one start.
struct spawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  spawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Reads what is available on `fd` into `out`; returns false at end of file or
// on a read error other than an interruption.
bool drain(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Finds `name` on the search path as a shell would, but only in absolute
// directories: an empty or relative entry ("." included) would run a program
// from whatever directory the command is started in, such as a checked-out
// repository. A name with a slash is used as it is.
Expected<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      candidate += '/';
      candidate += name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Fail(Errorf("exec: \"{}\": executable file not found in $PATH", name));
}

}  // namespace

Expected<CommandResult> RunCommand(const std::vector<std::string>& argv, const std::string& cwd,
                                   const std::vector<std::string>* env, std::stop_token stop) {
  if (argv.empty()) return Fail(Errorf("exec: no command"));
  if (stop.stop_requested()) return Fail(Errorf("context canceled"));
  Expected<std::string> program = lookPath(argv[0]);
  if (!program) return Fail(program.error());

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  ownedFD outR, outW, errR, errW, wakeR, wakeW;
  if (Error e = MakePipe(outR, outW)) return Fail(e);
  if (Error e = MakePipe(errR, errW)) return Fail(e);
  if (Error e = MakePipe(wakeR, wakeW)) return Fail(e);

  spawnSetup setup;
  // Standard input last: in a process started with its standard descriptors
  // closed, a pipe may sit on descriptor 0 until it has been moved.
  posix_spawn_file_actions_adddup2(&setup.actions, outW.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errW.get(), 2);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing else the process has open (sockets, lock files) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
  // The child starts with no blocked signals and SIGPIPE at its default, whatever
  // the parent (or a library in it) has set.
  sigset_t emptyMask, defaultSignals;
  sigemptyset(&emptyMask);
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &emptyMask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaultSignals);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, args.data(),
                         env != nullptr ? envp.data() : environ);
  if (rc != 0) {
    if (!cwd.empty() && ::access(cwd.c_str(), X_OK) != 0) {
      return Fail(Errorf("chdir {}: {}", cwd, ErrnoText(errno)));
    }
    return Fail(Errorf("fork/exec {}: {}", *program, ErrnoText(rc)));
  }
  outW.Close();
  errW.Close();

  CommandResult result;
  {
    // A stop request wakes the poll below from whatever thread it comes.
    int wakeFD = wakeW.get();
    std::stop_callback onStop(stop, [wakeFD] {
      char b = 1;
      ssize_t ignored = ::write(wakeFD, &b, 1);
      (void)ignored;
    });
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
      pollfd fds[3] = {{outOpen ? outR.get() : -1, POLLIN, 0},
                       {errOpen ? errR.get() : -1, POLLIN, 0},
                       {wakeR.get(), POLLIN, 0}};
      int n = ::poll(fds, 3, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::kill(pid, SIGKILL);
        break;
      }
      if (fds[2].revents != 0) {
        ::kill(pid, SIGKILL);
        break;
      }
      if (outOpen && fds[0].revents != 0) outOpen = drain(outR.get(), result.StdoutText);
      if (errOpen && fds[1].revents != 0) errOpen = drain(errR.get(), result.StderrText);
    }
  }

  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, 0);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    return Fail(Errorf("wait: {}", ErrnoText(errno)));
  }
  if (WIFEXITED(status)) {
    result.ExitStatus = WEXITSTATUS(status);
    result.Signal = 0;
  } else if (WIFSIGNALED(status)) {
    result.ExitStatus = -1;
    result.Signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tolvy::support
