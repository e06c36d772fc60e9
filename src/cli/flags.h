// Flags of one command: definition, GNU-style parsing and typed reading.
//
// A command's builder defines its flags once, in the order they are shown:
//
//   auto& f = cmd.Flags();
//   f.String("description", 'd', "", "task description");
//   f.Int64("priority", 0, "priority (0=unset, 1=low, 5=DO_NOW)");
//   f.StringList("label", {}, "labels to attach (repeatable)");
//   f.String("branch", "", "only tasks of a branch").OptionalValue("__auto__");
//
// and its run handler reads the values after parsing:
//
//   cmd.Flags().GetString("description"), GetInt64("priority"),
//   GetStringList("label"), Changed("priority") ...
//
// Reading a flag that was never defined, or as the wrong kind, is a
// programming error and throws std::logic_error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace tolvy::cli {

enum class FlagKind { String, Bool, Int64, StringList };

class Flag {
 public:
  using Value = std::variant<std::string, bool, int64_t, std::vector<std::string>>;

  Flag(std::string name, char shorthand, FlagKind kind, Value def, std::string usage);

  // The flag takes a value only when written with "=" (--name=value); given
  // bare it takes `marker` (pflag's NoOptDefVal). Boolean flags always work
  // this way with the marker "true".
  Flag& OptionalValue(std::string marker);

  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }  // '\0' when none
  FlagKind Kind() const { return kind_; }
  const std::string& Usage() const { return usage_; }
  const std::string& NoOptDefVal() const { return no_opt_def_val_; }
  // Whether the flag was given on the command line (with any value).
  bool Changed() const { return changed_; }
  const Value& Get() const { return value_; }
  // The default as text ("", "false", "0", "[a,b]"), as pflag's DefValue.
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
  Value value_;
  std::string usage_;
  std::string no_opt_def_val_;
  bool changed_ = false;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Definitions; `shorthand` is one ASCII letter or digit. Defining a name or
  // shorthand twice throws std::logic_error.
  Flag& String(std::string name, char shorthand, std::string def, std::string usage);
  Flag& String(std::string name, std::string def, std::string usage) {
    return String(std::move(name), '\0', std::move(def), std::move(usage));
  }
  Flag& Bool(std::string name, char shorthand, bool def, std::string usage);
  Flag& Bool(std::string name, bool def, std::string usage) {
    return Bool(std::move(name), '\0', def, std::move(usage));
  }
  Flag& Int64(std::string name, char shorthand, int64_t def, std::string usage);
  Flag& Int64(std::string name, int64_t def, std::string usage) {
    return Int64(std::move(name), '\0', def, std::move(usage));
  }
  // A repeatable list: each occurrence holds comma-separated values (quoted
  // as in CSV when a value holds a comma); the first occurrence replaces the
  // default, later ones append.
  Flag& StringList(std::string name, char shorthand, std::vector<std::string> def, std::string usage);
  Flag& StringList(std::string name, std::vector<std::string> def, std::string usage) {
    return StringList(std::move(name), '\0', std::move(def), std::move(usage));
  }

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  // Flags in the order they were defined.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

  // Typed values (throw std::logic_error for an unknown name or wrong kind).
  const std::string& GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  int64_t GetInt64(std::string_view name) const;
  const std::vector<std::string>& GetStringList(std::string_view name) const;
  bool Changed(std::string_view name) const;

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
  const Flag& Require(std::string_view name, FlagKind kind) const;
  Error ParseLong(std::string_view arg, const std::vector<std::string>& args, size_t& next);
  Error ParseShort(std::string_view arg, const std::vector<std::string>& args, size_t& next);

  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

}  // namespace tolvy::cli
