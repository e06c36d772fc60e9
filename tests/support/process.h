// Running a child program for end-to-end tests: fork/exec without a shell, with pipes for all three
// standard streams (read concurrently, so large output cannot deadlock) and a time limit.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tolvy::testsupport {

using Environment = std::map<std::string, std::string>;

struct ProcessResult {
  int exit_code = -1;  // the exit status; 128 + N when killed by signal N; 127 when exec failed
  int term_signal = 0;  // the signal that ended the child, 0 when it exited
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;  // the limit struck and the child's process group was killed
};

// Resource limits set in the child before exec; 0 leaves a limit as it is.
struct ChildLimits {
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: a write past it fails with EFBIG, as on a full disk.
  unsigned long long file_size = 0;
  // RLIMIT_AS in bytes: a child that reads without end fails to allocate instead of taking the machine.
  unsigned long long address_space = 0;
};

// Runs argv[0] (searched on the PATH of `env` when it has no "/") with exactly `env` as its
// environment, in `cwd` ("" keeps the current directory), feeding `stdin_text` and then closing the
// child's standard input. The child runs in a process group of its own, killed as a whole on time-out.
ProcessResult RunProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd = "",
                         const std::string& stdin_text = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(60), const ChildLimits& limits = {});

// The same, but the child starts with the standard descriptors in `closed` (any of 0, 1 and 2)
// closed, as a shell's `>&-` leaves them; nothing is captured from a closed one.
ProcessResult RunProcessWithClosed(const std::vector<int>& closed, const std::vector<std::string>& argv,
                                   const Environment& env, const std::string& cwd = "",
                                   const std::string& stdin_text = "",
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                   const ChildLimits& limits = {});

// A copy of this process's environment, to adjust for a child.
Environment CurrentEnvironment();

}  // namespace tolvy::testsupport
