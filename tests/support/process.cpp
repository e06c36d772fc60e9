// Child processes for tests.
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tolvy::testsupport {
namespace {

// An empty PATH entry, including one left by a trailing colon since the loop runs while pos <=
// size, stands for the current directory; "/bin:" tries /bin/name and then ./name.
std::string FindOnPath(const std::string& name, const Environment& env) {
  if (name.find('/') != std::string::npos) return name;
  auto it = env.find("PATH");
  const std::string path = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t colon = path.find(':', pos);
    if (colon == std::string::npos) colon = path.size();
    const std::string dir = colon > pos ? path.substr(pos, colon - pos) : std::string(".");
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    pos = colon + 1;
  }
  return name;  // exec fails and reports it
}

void MakePipe(int fds[2]) {
  // O_CLOEXEC keeps every pipe end out of the exec'd program except the copies dup2 places on 0, 1
  // and 2. It is also how the status pipe reports a successful exec: by closing.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Writes to the child's stdin without letting a closed pipe raise SIGPIPE in this process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // Blocking rather than ignoring SIGPIPE affects only this thread and leaves a pending signal
  // that can be consumed below.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = write(fd, data, len);
  // sigtimedwait can change errno, so the write's errno is saved here and restored at the end.
  const int saved = errno;
  if (n < 0 && errno == EPIPE) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);  // drop the pending SIGPIPE
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

Environment CurrentEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first '=', so values may contain '='; entries without one are skipped.
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  return env;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
                         const std::string& stdin_text, std::chrono::milliseconds timeout,
                         const ChildLimits& limits) {
  return RunProcessWithClosed({}, argv, env, cwd, stdin_text, timeout, limits);
}

ProcessResult RunProcessWithClosed(const std::vector<int>& closed, const std::vector<std::string>& argv,
                                   const Environment& env, const std::string& cwd, const std::string& stdin_text,
                                   std::chrono::milliseconds timeout, const ChildLimits& limits) {
  if (argv.empty()) throw std::runtime_error("RunProcess: empty argv");
  // Everything the child needs is built before fork: after it only async-signal-safe calls are made.
  const std::string program = FindOnPath(argv[0], env);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : env_strings) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int in[2], out[2], err[2], status_pipe[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);
  MakePipe(status_pipe);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A group of its own lets a time-out kill the child and everything it started with one
    // kill(-pid).
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive exec, so the child resets what this process may
    // have changed.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (limits.file_size != 0) {
      signal(SIGXFSZ, SIG_IGN);  // kept across exec: the write fails instead of killing the child
      const rlimit lim{limits.file_size, limits.file_size};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (limits.address_space != 0) {
      const rlimit lim{limits.address_space, limits.address_space};
      setrlimit(RLIMIT_AS, &lim);
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Closing after dup2 leaves a listed standard descriptor closed even though a pipe was just
    // put there.
    for (int fd : closed) close(fd);
    int e = 0;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      e = errno;
    } else {
      execve(program.c_str(), cargv.data(), cenv.data());
      e = errno;
    }
    // Reached only when chdir or exec failed. errno goes through the status pipe so the parent can
    // report it, and _exit avoids running this process's exit handlers in the copy.
    ssize_t ignored = write(status_pipe[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so the group exists before any kill
  // Closing the child's ends here is what lets reads see end of file once the child and its
  // descendants have closed theirs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(status_pipe[1]);

  ProcessResult result;
  int exec_errno = 0;
  // Blocks until exec succeeds, when close-on-exec leaves zero bytes to read, or until the child
  // writes its errno. Anything but a full int counts as success.
  if (read(status_pipe[0], &exec_errno, sizeof exec_errno) != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
  close(status_pipe[0]);

  // Non-blocking, so a child that stops reading stdin cannot stall the loop while its output waits
  // to be drained.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int in_fd = in[1];
  if (stdin_text.empty() || exec_errno != 0) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  // stdin is served only while an output pipe is open; once both reach end of file, any unwritten
  // input is dropped.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    // The wait is capped at a second so the deadline is checked again even when nothing happens.
    const int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = WriteNoSigpipe(in_fd, stdin_text.data() + written, stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // EPIPE from a child that closed its input, or any error but EAGAIN, ends feeding stdin.
        if ((w < 0 && errno != EAGAIN) || written == stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? result.stdout_text : result.stderr_text).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
    // A time-out kill with SIGKILL (9) gives exit code 137.
    result.exit_code = 128 + result.term_signal;
  }
  // The exec message is appended after anything the child wrote to stderr.
  if (exec_errno != 0) {
    result.exit_code = 127;
    result.stderr_text += "exec " + program + ": " + std::strerror(exec_errno) + "\n";
  }
  return result;
}

}  // namespace tolvy::testsupport
