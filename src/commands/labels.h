// The label namespace of the task commands ("tolvy:"), the branch label
// ("tolvy:branch:<branch>"), finding or creating a label by its exact title,
// and the one question asked of git: the current branch.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "support/error.h"
#include "support/process.h"

namespace tolvy::commands {

// The namespace every label an agent names is kept under.
inline constexpr std::string_view kLabelPrefix = "tolvy:";
// The prefix of the label that ties a task to a git branch.
inline constexpr std::string_view kBranchLabelPrefix = "tolvy:branch:";

// `raw` trimmed; empty when nothing is left (callers skip it); unchanged
// when it already begins with "tolvy:" (case-sensitive); else "tolvy:" + it.
std::string normalizeLabelTitle(std::string_view raw);

// "tolvy:branch:" followed by `branch`, unchanged (never normalised).
std::string branchLabel(std::string_view branch);

// The first label (in the order the server's search returns them) whose
// title is byte for byte `title`; when none, a new label with only that
// title set, as the server answers its creation. `title` is taken as given
// (already namespaced). Listing or creation failures are returned unchanged.
Expected<client::Label> getOrCreateLabelByTitle(client::Client& c, std::string_view title);

// The process's environment without every entry beginning with "GIT_"
// (case-sensitive), in order, then "GIT_OPTIONAL_LOCKS=0" as the last entry.
std::vector<std::string> scrubGitEnv(const std::vector<std::string>& env);

// Runs "git" through `run` (found on the PATH, no shell) with `args` in the process's
// working directory and the scrubbed environment; standard error is captured
// and never shown. The captured standard output without its trailing run of
// "\r" and "\n"; an error when git cannot start or exits non-zero.
Expected<std::string> runGit(const support::CommandRunner& run, const std::vector<std::string>& args,
                             std::stop_token stop = {});

// The current branch of the repository around the working directory
// ("git rev-parse --abbrev-ref HEAD", trimmed); empty when there is none:
// no git, no repository, a detached HEAD ("HEAD") or any git failure.
std::string currentGitBranch(const support::CommandRunner& run, std::stop_token stop = {});

}  // namespace tolvy::commands
