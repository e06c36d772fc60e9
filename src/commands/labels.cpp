/*
 * Label titles and git access for the task commands: titles are put under the "tolvy:" namespace,
 * a label is found by exact title with one search call or else created with a second, and git runs
 * as a child with a scrubbed environment to report the current branch. Git failures are folded
 * into an empty branch by currentGitBranch, while runGit itself returns them.
 */
#include "commands/labels.h"

#include <unistd.h>

#include "support/process.h"
#include "support/unicode.h"

// The POSIX environment list, copied entry by entry at each runGit call.
extern char** environ;

namespace tolvy::commands {

std::string normalizeLabelTitle(std::string_view raw) {
  const std::string_view title = support::TrimSpace(raw);
  if (title.empty()) return {};
  // The prefix test is byte for byte; "  bug " becomes "tolvy:bug", while "tolvy:bug" is kept as
  // it is.
  if (title.starts_with(kLabelPrefix)) return std::string(title);
  return std::string(kLabelPrefix) + std::string(title);
}

std::string branchLabel(std::string_view branch) { return std::string(kBranchLabelPrefix) + std::string(branch); }

Expected<client::Label> getOrCreateLabelByTitle(client::Client& c, std::string_view title) {
  Expected<std::vector<client::Label>> labels = c.ListLabels(title);
  if (!labels) return Fail(labels.error());
  // The search matches substrings and may ignore case; only the exact title counts.
  for (client::Label& l : *labels) {
    // The first exact match wins, moved out of the search result.
    if (l.Title == title) return std::move(l);
  }
  client::Label wanted;
  wanted.Title = std::string(title);
  // The creation's answer, success or error, is returned unchanged.
  return c.CreateLabel(wanted);
}

std::vector<std::string> scrubGitEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  for (const std::string& entry : env) {
    // Inherited git variables are dropped so they cannot steer which repository or settings the
    // child uses.
    if (entry.starts_with("GIT_")) continue;
    out.push_back(entry);
  }
  // A read-only question must not take the index lock from a concurrent git.
  out.push_back("GIT_OPTIONAL_LOCKS=0");
  return out;
}

Expected<std::string> runGit(const support::CommandRunner& run, const std::vector<std::string>& args,
                             std::stop_token stop) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  env = scrubGitEnv(env);

  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  Expected<support::CommandResult> result = run(argv, {}, &env, stop);
  if (!result) return Fail(result.error());
  if (!result->Success()) {
    // A child ended by a signal is reported by its signal number, not its exit status.
    if (result->Signal != 0) return Fail(Errorf("signal: {}", result->Signal));
    return Fail(Errorf("exit status {}", result->ExitStatus));
  }
  std::string out = std::move(result->StdoutText);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string currentGitBranch(const support::CommandRunner& run, std::stop_token stop) {
  Expected<std::string> out = runGit(run, {"rev-parse", "--abbrev-ref", "HEAD"}, stop);
  if (!out) return {};
  const std::string_view branch = support::TrimSpace(*out);
  // A detached HEAD makes git print "HEAD", which counts as no branch.
  if (branch == "HEAD") return {};  // detached
  return std::string(branch);
}

}  // namespace tolvy::commands
