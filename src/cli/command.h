// The command tree: each command is a record built by one function, and the
// tree runs one call of the program in the steps and with the messages that
// users of Go command-line tools (cobra/pflag) know.
//
//   cli::Command cmd({
//       .Use = "show <id>",
//       .Short = "Show a task by PROJ-NN, #NN, or numeric ID",
//       .Args = cli::ExactArgs(1),
//       .Run = [](cli::Command& cmd, const cli::Args& args) -> Error { ... },
//   });
//   cmd.Flags().Bool(&json, "json", false, "...");   // flags, if any
//
//   root.Add(std::move(cmd));
//   Error err = root.Execute(args);   // args without the program name
//
// What one call goes through (Command::Execute):
//  1. Find the command from the leading words (names and aliases). A root
//     with subcommands refuses a first word that names none of them:
//     "unknown command %q for %q" plus "Did you mean this?" suggestions.
//  2. Add the built-in flags to the chosen command (-h/--help everywhere,
//     -v/--version on a root with a version) and parse its flags.
//  3. --help: print that command's help and succeed.
//  4. --version (root): print "<name> version <version>\n" and succeed.
//  5. No run handler: print the help and succeed.
//  6. Check the argument rule ("accepts %d arg(s), received %d").
//  7. Run the handler; its error is the call's error.
// Errors are returned, never printed. Help, version and completion output go
// to the command's output writer (standard output unless set).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::cli {

class Command;

// The positional arguments left after flag parsing.
using Args = std::vector<std::string>;
using RunFunc = std::function<Error(Command& cmd, const Args& args)>;

// How many positional arguments a command accepts.
class ArgRule {
 public:
  // Unset: any number, except that a root with subcommands refuses an
  // unknown first word (the framework's default).
  ArgRule() = default;
  static ArgRule None() { return ArgRule(Kind::kNone, 0); }
  static ArgRule Exact(int n) { return ArgRule(Kind::kExact, n); }

  bool IsSet() const { return kind_ != Kind::kUnset; }
  Error Check(const Command& cmd, const Args& args) const;

 private:
  enum class Kind { kUnset, kNone, kExact };
  ArgRule(Kind kind, int n) : kind_(kind), n_(n) {}
  Kind kind_ = Kind::kUnset;
  int n_ = 0;
};

inline ArgRule NoArgs() { return ArgRule::None(); }
inline ArgRule ExactArgs(int n) { return ArgRule::Exact(n); }

// The record a builder fills.
struct CommandRecord {
  std::string Use;                   // "show <id>": the name is the first word
  std::vector<std::string> Aliases;  // other names that select the command
  std::string Short;                 // one line, shown in lists
  std::string Long;                  // shown on the command's own help page
  std::string Version;               // root only: turns on -v/--version
  ArgRule Args;                      // positional argument rule
  RunFunc Run;                       // empty: the command only shows its help
};

class Command {
 public:
  explicit Command(CommandRecord record);
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a subcommand (kept in the order added) and returns it.
  Command& Add(Command child);
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }

  const CommandRecord& Record() const { return record_; }
  const std::string& Use() const { return record_.Use; }
  std::string Name() const;
  const std::vector<std::string>& Aliases() const { return record_.Aliases; }
  const std::string& Short() const { return record_.Short; }
  const std::string& Long() const { return record_.Long; }
  const std::string& Version() const { return record_.Version; }
  bool Runnable() const { return static_cast<bool>(record_.Run); }
  bool HasAlias(std::string_view name) const;

  Command* Parent() const { return parent_; }
  const Command& Root() const;
  Command& Root();
  // Subcommands in the order added.
  std::vector<Command*> Commands() const;
  bool HasSubCommands() const { return !children_.empty(); }
  // Shown in lists and suggested: runnable or holding such commands.
  bool IsAvailable() const;
  // A direct subcommand by name or alias, or null.
  Command* FindChild(std::string_view word) const;

  // "tolvy show"
  std::string CommandPath() const;
  // "tolvy show <id> [flags]"
  std::string UseLine() const;

  // Where help, version and completion output go; inherited from the parent
  // when unset, standard output / standard error at the root.
  void SetOut(support::Writer* w) { out_ = w; }
  void SetErr(support::Writer* w) { err_ = w; }
  support::Writer& OutOrStdout() const;
  support::Writer& OutOrStderr() const;

  // Runs one call with `args` (without the program name) from the root of
  // this command's tree. The built-in help and completion commands are added
  // to the root first.
  Error Execute(const std::vector<std::string>& args);

  // Finds the command that the leading words of `args` select, and the
  // words left for it. At the root an unknown first word is an error (with
  // the command reached so far).
  struct Found {
    Command* cmd;
    std::vector<std::string> args;
    Error err;
  };
  Found Find(const std::vector<std::string>& args);

  // Names of subcommands close to `typed` (Levenshtein distance at most 2
  // or a prefix, compared in lower case), in the order added.
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  // The full help page and the usage part of it.
  std::string HelpText() const;
  std::string UsageText() const;
  // Adds -h/--help ("help for <name>") and, with a version, -v/--version.
  void InitDefaultFlags();

 private:
  Error ExecuteFound(const std::vector<std::string>& args);
  void AddBuiltinCommands();

  CommandRecord record_;
  FlagSet flags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  support::Writer* out_ = nullptr;
  support::Writer* err_ = nullptr;
  // The built-in flags' storage, boxed so that it stays put when the command
  // is moved after they were bound.
  struct BuiltinFlags {
    bool help = false;
    bool version = false;
  };
  std::unique_ptr<BuiltinFlags> builtin_ = std::make_unique<BuiltinFlags>();
  bool isHelp_ = false;
};

// The built-in commands, added by Execute to a root with subcommands.
Command NewHelpCommand(std::string_view rootName);
Command NewCompletionCommand(std::string_view rootName);

}  // namespace tolvy::cli
