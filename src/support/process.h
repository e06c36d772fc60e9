// Running a child program (git) without a shell and capturing what it prints.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "support/error.h"

namespace tolvy::support {

struct CommandResult {
  // The exit status when the child exited; -1 when a signal ended it.
  int ExitStatus = -1;
  // The signal that ended the child, or 0 when it exited.
  int Signal = 0;
  std::string StdoutText;
  std::string StderrText;

  bool Success() const { return Signal == 0 && ExitStatus == 0; }
};

// Runs argv[0] with the arguments argv[1..]. A name without a slash is looked
// up in the absolute directories of the process's PATH (relative entries such
// as "." are skipped, so a program lying in the working directory is never
// picked up by accident). No shell is involved. `cwd` is the child's working
// directory (empty: the caller's). `env` is the child's whole environment as
// "NAME=value" entries, or null to pass the process's environment on unchanged.
// Standard input is /dev/null; standard output and standard error are captured
// in full. When `stop` is requested while the child runs, the child is killed
// (SIGKILL) and its result reports that signal.
//
// An error means the child could not be started (no such program, bad working
// directory, no pipes); a child that runs and fails is a result, not an error.
Expected<CommandResult> RunCommand(const std::vector<std::string>& argv, const std::string& cwd = {},
                                   const std::vector<std::string>* env = nullptr, std::stop_token stop = {});

// What runs a child for a caller that lets tests stand in for the real
// children: RunCommand's signature.
using CommandRunner = std::function<Expected<CommandResult>(
    const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>* env,
    std::stop_token stop)>;

}  // namespace tolvy::support
