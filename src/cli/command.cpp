/*
 * Implements the command tree. Execute always starts from the root: it appends the built-in help
 * and completion commands, then Find walks the leading non-flag words through FindChild. Each step
 * strips flags with that command's own flag set, so a flag's value is never taken for a subcommand
 * name. The chosen command then gets its default flags and parses the remaining words. It either
 * prints help or its version, or checks its ArgRule and runs its handler. Children are owned
 * through unique_ptr and point back through parent_. The move operations re-aim parent_, so Root,
 * CommandPath and writer lookup keep working after a move.
 */
#include "cli/command.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::cli {

namespace {

// Edit distance counted in bytes (a multi-byte character is several edits).
size_t Levenshtein(std::string_view s, std::string_view t) {
  // Two-row dynamic programming: before row i, prev[j] is the distance from the first i-1 bytes of
  // s to the first j bytes of t. Example: "lst" against "list" gives 1 (one insertion).
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= s.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); j++) {
      // Equal bytes carry the diagonal over unchanged; otherwise one edit is added to the cheapest
      // of deletion, insertion or substitution.
      cur[j] = s[i - 1] == t[j - 1] ? prev[j - 1] : 1 + std::min({prev[j], cur[j - 1], prev[j - 1]});
    }
    // After the swap prev holds the finished row, which is why the result is read from prev. With
    // an empty s no row runs and the result is t.size().
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

bool TakesSeparateValue(const FlagSet& flags, std::string_view arg) {
  // "--name" or "-n" (no "=") whose flag needs a value, or that is unknown:
  // the next word is taken as its value while looking for subcommands.
  if (arg.find('=') != std::string_view::npos) return false;
  if (arg.starts_with("--")) {
    const Flag* f = flags.Lookup(arg.substr(2));
    // An unknown long flag counts as taking a value, so in "--foo bar" the word "bar" is hidden
    // from subcommand lookup. A known flag needs the next word only when it has no NoOptDefVal to
    // use when given bare.
    return f == nullptr || f->NoOptDefVal().empty();
  }
  // Only the two-character form "-n" is checked; a grouped word such as "-abc" never consumes the
  // next word here.
  if (arg.starts_with("-") && arg.size() == 2) {
    const Flag* f = flags.ShorthandLookup(arg[1]);
    return f == nullptr || f->NoOptDefVal().empty();
  }
  return false;
}

// The words of `args` that may name subcommands: not flags, not flag values.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesSeparateValue(flags, s)) {
      // When the value is the last word, or is missing, nothing after it can name a subcommand, so
      // the scan stops there.
      if (args.size() - (i + 1) <= 1) break;
      i++;
      continue;
    }
    // Empty words and words starting with '-' are dropped; every other word, positional arguments
    // included, is a candidate.
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// `args` without the first occurrence of the subcommand word `x`.
std::vector<std::string> ArgsMinusFirstX(const std::vector<std::string>& args, const FlagSet& flags,
                                         const std::string& x) {
  for (size_t pos = 0; pos < args.size(); pos++) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (TakesSeparateValue(flags, s)) {
      pos++;
      continue;
    }
    // Only the first match is removed. Example: -s takes a value and args are
    // {"-s","show","show","7"}. The first "show" is skipped as the value, so the result is
    // {"-s","show","7"}.
    if (!s.starts_with("-") && s == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(pos));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(pos) + 1, args.end());
      return out;
    }
  }
  // When x is not found (only after "--" or inside flag values), args come back unchanged.
  return args;
}

}  // namespace

Error ArgRule::Check(const Command& cmd, const Args& args) const {
  switch (kind_) {
    case Kind::kUnset:
      return {};
    case Kind::kNone:
      // A "none" rule reports the first extra word the same way Find reports an unknown command at
      // the root.
      if (!args.empty()) {
        return Errorf("unknown command {} for {}", support::Quote(args[0]), support::Quote(cmd.CommandPath()));
      }
      return {};
    case Kind::kExact:
      // The count is compared as int against n_; example: ExactArgs(1) with {"a","b"} gives
      // "accepts 1 arg(s), received 2".
      if (static_cast<int>(args.size()) != n_) return Errorf("accepts {} arg(s), received {}", n_, args.size());
      return {};
  }
  return {};
}

Command::Command(CommandRecord record) : record_(std::move(record)) {}

Command::Command(Command&& other) noexcept
    : record_(std::move(other.record_)),
      flags_(std::move(other.flags_)),
      children_(std::move(other.children_)),
      parent_(other.parent_),
      out_(other.out_),
      err_(other.err_),
      builtin_(std::move(other.builtin_)),
      isHelp_(other.isHelp_) {
  // The children still point at the moved-from object; without this loop Root and CommandPath
  // would follow a stale pointer.
  for (auto& child : children_) child->parent_ = this;
}

Command& Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    record_ = std::move(other.record_);
    flags_ = std::move(other.flags_);
    children_ = std::move(other.children_);
    parent_ = other.parent_;
    out_ = other.out_;
    err_ = other.err_;
    builtin_ = std::move(other.builtin_);
    isHelp_ = other.isHelp_;
    for (auto& child : children_) child->parent_ = this;
  }
  return *this;
}

Command& Command::Add(Command child) {
  children_.push_back(std::make_unique<Command>(std::move(child)));
  // The child lives on the heap, so the returned reference and the parent_ links stay valid when
  // later Add calls reallocate the vector.
  children_.back()->parent_ = this;
  return *children_.back();
}

std::string Command::Name() const {
  // "show <id>" gives "show"; a Use with no space is the whole name.
  size_t sp = record_.Use.find(' ');
  return sp == std::string::npos ? record_.Use : record_.Use.substr(0, sp);
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(record_.Aliases.begin(), record_.Aliases.end(), name) != record_.Aliases.end();
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

bool Command::IsAvailable() const {
  // The help command is never available: it is left out of suggestions and IsAvailable results. A
  // command without Run counts only if some descendant runs.
  if (isHelp_) return false;
  if (Runnable()) return true;
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });
}

Command* Command::FindChild(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  // Unlike CommandPath, this keeps this command's whole Use. "[flags]" is added only when flags
  // exist at call time, and the default flags are not added until execution.
  std::string line = parent_ ? parent_->CommandPath() + " " + record_.Use : record_.Use;
  if (!flags_.Empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

support::Writer& Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return support::Stdout();
}

support::Writer& Command::OutOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return support::Stderr();
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  // The prefix rule catches long names that the distance would miss: "comp" is 6 edits from
  // "completion" but still suggested. "shwo" against "show" is 2 edits.
  const std::string lowerTyped = support::ToLowerSimple(typed);
  for (const auto& c : children_) {
    if (!c->IsAvailable()) continue;
    const std::string lowerName = support::ToLowerSimple(c->Name());
    if (Levenshtein(lowerTyped, lowerName) <= 2 || lowerName.starts_with(lowerTyped)) {
      out.push_back(c->Name());
    }
  }
  return out;
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    // Words are recomputed from rest on each step with the current command's flags, because each
    // level may declare different flags that take values.
    std::vector<std::string> words = StripFlags(rest, c->flags_);
    if (words.empty()) break;
    Command* next = c->FindChild(words[0]);
    // The first word that names no child ends the walk; it and the rest become arguments for c.
    if (!next) break;
    // Flags before and after the removed word stay in rest and are parsed later by the chosen
    // command's flag set.
    rest = ArgsMinusFirstX(rest, c->flags_, words[0]);
    c = next;
  }
  Found found{c, rest, {}};
  // Only an unset rule on a root with subcommands rejects leftover words; a nested command with
  // children and an unset rule receives them as arguments. found.cmd still names the command
  // reached.
  if (!c->record_.Args.IsSet() && c->HasSubCommands() && !c->parent_) {
    // A root with subcommands takes no words of its own.
    std::vector<std::string> words = StripFlags(rest, c->flags_);
    if (!words.empty()) {
      std::string msg = fmt::format("unknown command {} for {}", support::Quote(words[0]),
                                    support::Quote(c->CommandPath()));
      if (auto suggestions = c->SuggestionsFor(words[0]); !suggestions.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (const auto& s : suggestions) msg += "\t" + s + "\n";
      }
      found.err = Error::Plain(std::move(msg));
    }
  }
  return found;
}

void Command::InitDefaultFlags() {
  if (!flags_.Lookup("help")) {
    // The h shorthand is used only if no program flag already has it; otherwise help is long-only.
    // The bool sits in builtin_ so the bound address survives moves.
    flags_.Bool(&builtin_->help, "help", flags_.ShorthandLookup('h') ? '\0' : 'h', false, "help for " + Name());
  }
  if (!record_.Version.empty() && !flags_.Lookup("version")) {
    flags_.Bool(&builtin_->version, "version", flags_.ShorthandLookup('v') ? '\0' : 'v', false,
                "version for " + Name());
  }
}

void Command::AddBuiltinCommands() {
  // A command without children gets neither help nor completion commands.
  if (children_.empty()) return;
  auto help = std::find_if(children_.begin(), children_.end(), [](const auto& c) { return c->isHelp_; });
  // Execute calls this on every run. Finding help by isHelp_ and completion by name keeps repeated
  // calls from adding duplicates.
  if (help != children_.end()) {
    // Keep the help command last among what the program added, as it was.
    std::unique_ptr<Command> moved = std::move(*help);
    children_.erase(help);
    children_.push_back(std::move(moved));
  } else {
    Command& added = Add(NewHelpCommand(Name()));
    added.isHelp_ = true;
  }
  if (!FindChild("completion")) Add(NewCompletionCommand(Name()));
}

Error Command::Execute(const std::vector<std::string>& args) {
  // Execute works from the root even when called on a subcommand.
  Command& root = Root();
  root.AddBuiltinCommands();
  Found found = root.Find(args);
  if (found.err) return found.err;
  return found.cmd->ExecuteFound(found.args);
}

Error Command::ExecuteFound(const std::vector<std::string>& args) {
  // Default flags are added only to the command that runs, right before its flags are parsed.
  InitDefaultFlags();
  if (Error err = flags_.Parse(args)) return err;
  // Help takes precedence over version, a missing handler and the argument rule; a failed write is
  // ignored here.
  if (builtin_->help) {
    (void)OutOrStdout().Write(HelpText());
    return {};
  }
  if (!record_.Version.empty() && builtin_->version) {
    // Unlike help, a failed version write is returned as the call's error.
    return OutOrStdout().Write(fmt::format("{} version {}\n", Name(), record_.Version));
  }
  if (!Runnable()) {
    (void)OutOrStdout().Write(HelpText());
    return {};
  }
  // The rule and the handler see the same positional words left after flag parsing.
  if (Error err = record_.Args.Check(*this, flags_.Args())) return err;
  return record_.Run(*this, flags_.Args());
}

}  // namespace tolvy::cli
