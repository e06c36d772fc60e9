#include <string>
#include <vector>

#include <utf8proc.h>

#include "config/config.h"
#include "support/filepath.h"
#include "support/process.h"
#include "support/utf8.h"

namespace tolvy::config {

namespace fp = support::filepath;

Expected<std::string> RepoRoot(std::stop_token stop, const std::string& start, const support::CommandRunner& run) {
  std::string dir = start;
  if (dir.empty()) {
    Expected<std::string> wd = fp::Getwd();
    if (!wd) return Fail(wd.error());
    dir = *wd;
  }
  const std::vector<std::string> argv{"git", "rev-parse", "--show-toplevel"};
  Expected<support::CommandResult> git =
      run ? run(argv, dir, nullptr, std::move(stop)) : support::RunCommand(argv, dir, nullptr, std::move(stop));
  if (!git || !git->Success()) {
    // Outside a repository, or without git: the start directory is the root.
    Expected<std::string> abs = fp::Abs(dir);
    return abs ? *abs : std::string();
  }
  // git ends the path with one line feed; only that is removed, so a directory
  // whose name begins or ends with a blank keeps it.
  std::string root = std::move(git->StdoutText);
  if (!root.empty() && root.back() == '\n') root.pop_back();
  return root;
}

std::string SuggestedBotUsername(std::string_view dir) {
  std::string base = fp::Base(dir);
  std::string name = "bot-";
  std::string_view rest = base;
  while (!rest.empty()) {
    support::DecodedRune d = support::DecodeRune(rest);
    rest.remove_prefix(d.Size == 0 ? 1 : d.Size);
    char32_t r = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.Rune)));
    if ((r >= U'a' && r <= U'z') || (r >= U'0' && r <= U'9')) {
      name.push_back(static_cast<char>(r));
    } else if (r == U'-' || r == U'_' || r == U' ' || r == U'.') {
      name.push_back('-');
    }
  }
  std::string collapsed;
  for (char c : name) {
    if (c == '-' && !collapsed.empty() && collapsed.back() == '-') continue;
    collapsed.push_back(c);
  }
  while (!collapsed.empty() && collapsed.back() == '-') collapsed.pop_back();
  return collapsed;
}

}  // namespace tolvy::config
