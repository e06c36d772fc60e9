// Flags of one command: definition and GNU-style parsing.
//
// A command's builder defines each flag once, in the order they are shown,
// bound to the member of its options record that parsing fills:
//
//   auto& f = cmd.Flags();
//   f.String(&o.description, "description", 'd', "", "task description");
//   f.Int64(&o.priority, "priority", 0, "priority (0=unset, 1=low, 5=DO_NOW)").Given(&o.priorityGiven);
//   f.StringList(&o.labels, "label", {}, "labels to attach (repeatable)");
//
// so the run handler reads plain members, and a flag cannot be read by a
// name that was never defined. The bound storage must outlive the flag set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace tolvy::cli {

enum class FlagKind { kString, kBool, kInt64, kStringList };

class Flag {
 public:
  using Value = std::variant<std::string, bool, int64_t, std::vector<std::string>>;

  // Where parsing puts the value: the bound member of the caller's record.
  using Target = std::variant<std::string*, bool*, int64_t*, std::vector<std::string>*>;

  // Stores `def` in `target` at once. A null target throws std::logic_error.
  Flag(Target target, std::string name, char shorthand, Value def, std::string usage);

  // The flag takes a value only when written with "=" (--name=value); given
  // bare it takes `marker` (a value of its own). Boolean flags always work
  // this way with the marker "true".
  Flag& OptionalValue(std::string marker);
  // `*given` becomes true when the flag is given on the command line, with
  // any value: for flags whose zero value is also a meaningful choice.
  Flag& Given(bool* given);

  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }  // '\0' when none
  FlagKind Kind() const { return kind_; }
  const std::string& Usage() const { return usage_; }
  const std::string& NoOptDefVal() const { return noOptDefVal_; }
  // Whether the flag was given on the command line (with any value).
  bool Changed() const { return changed_; }
  const Value& Default() const { return default_; }
  // The default as text ("", "false", "0", "[a,b]"), as Go's flag packages show it.
  std::string DefValue() const;
  bool DefaultIsZero() const;

  // Parses and stores one occurrence's value. The error is the value parser's
  // own ("strconv.ParseInt: parsing ..."); FlagSet::Set adds the flag's name.
  Error Set(std::string_view text);

 private:
  std::string name_;
  char shorthand_;
  FlagKind kind_;
  Value default_;
  Target target_;
  bool* given_ = nullptr;
  std::string usage_;
  std::string noOptDefVal_;
  bool changed_ = false;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Definitions, each bound to the storage `into` that parsing fills;
  // `shorthand` is one ASCII letter or digit. Defining a name or shorthand
  // twice throws std::logic_error.
  Flag& String(std::string* into, std::string name, char shorthand, std::string def, std::string usage);
  Flag& String(std::string* into, std::string name, std::string def, std::string usage) {
    return String(into, std::move(name), '\0', std::move(def), std::move(usage));
  }
  Flag& Bool(bool* into, std::string name, char shorthand, bool def, std::string usage);
  Flag& Bool(bool* into, std::string name, bool def, std::string usage) {
    return Bool(into, std::move(name), '\0', def, std::move(usage));
  }
  Flag& Int64(int64_t* into, std::string name, char shorthand, int64_t def, std::string usage);
  Flag& Int64(int64_t* into, std::string name, int64_t def, std::string usage) {
    return Int64(into, std::move(name), '\0', def, std::move(usage));
  }
  // A repeatable list: each occurrence holds comma-separated values (quoted
  // as in CSV when a value holds a comma); the first occurrence replaces the
  // default, later ones append.
  Flag& StringList(std::vector<std::string>* into, std::string name, char shorthand, std::vector<std::string> def,
                   std::string usage);
  Flag& StringList(std::vector<std::string>* into, std::string name, std::vector<std::string> def, std::string usage) {
    return StringList(into, std::move(name), '\0', std::move(def), std::move(usage));
  }

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  // Flags in the order they were defined.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

  // Sets a flag as if given on the command line; a bad value gives
  // "invalid argument %q for %q flag: %v".
  Error Set(std::string_view name, std::string_view value);

  // GNU-style parsing: flags anywhere, "--" ends them, "-abc" combined
  // shorthands, "-ovalue", "-o value", "--name value", "--name=value".
  // Positional arguments are kept in Args().
  Error Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // The flag lines of a help text (each ends with a newline).
  std::string Usages() const;

 private:
  Flag& Add(std::unique_ptr<Flag> flag);
  Error ParseLong(std::string_view arg, const std::vector<std::string>& args, size_t& next);
  Error ParseShort(std::string_view arg, const std::vector<std::string>& args, size_t& next);

  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

}  // namespace tolvy::cli
