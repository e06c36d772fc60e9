/*
 * Defines flags bound to caller storage and parses a command line into them. Each Flag writes its
 * default into the bound target when it is built. Flag::Set parses one occurrence's text by kind,
 * stores it and marks the flag changed. FlagSet owns its flags in definition order, and Add
 * rejects nameless, duplicate or non-ASCII definitions. Parse walks the arguments and hands each
 * long or short form to ParseLong or ParseShort, which both end in FlagSet::Set so that a bad
 * value's error names the flag; Usages renders aligned help lines from the same flags.
 */
#include "cli/flags.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "cli/values.h"
#include "support/quote.h"

namespace tolvy::cli {

// kind_ comes from the target variant's index, so FlagKind's order must match Target's
// alternatives; Value has the same order, which the next check relies on.
Flag::Flag(Target target, std::string name, char shorthand, Value def, std::string usage)
    : name_(std::move(name)),
      shorthand_(shorthand),
      kind_(static_cast<FlagKind>(target.index())),
      default_(std::move(def)),
      target_(target),
      usage_(std::move(usage)) {
  // A default of another alternative than the target, such as an int64_t default for a
  // std::string* target, is a programming error and throws instead of being reported to the user.
  if (target_.index() != default_.index()) throw std::logic_error("flag default of the wrong kind: " + name_);
  // The visitor copies the default into the bound storage at once, so the caller's member holds
  // the default even when the flag is never given.
  std::visit(
      [&](auto* into) {
        if (into == nullptr) throw std::logic_error("flag bound to nothing: " + name_);
        *into = std::get<std::remove_pointer_t<decltype(into)>>(default_);
      },
      target_);
  // A boolean written bare takes the marker "true", so --verbose needs no value; OptionalValue can
  // replace this marker.
  if (kind_ == FlagKind::kBool) noOptDefVal_ = "true";
}

Flag& Flag::OptionalValue(std::string marker) {
  noOptDefVal_ = std::move(marker);
  return *this;
}

Flag& Flag::Given(bool* given) {
  given_ = given;
  // The current state is written at once, so binding after a parse still reports whether the flag
  // was given.
  if (given_ != nullptr) *given_ = changed_;
  return *this;
}

std::string Flag::DefValue() const {
  switch (kind_) {
    case FlagKind::kString: return std::get<std::string>(default_);
    case FlagKind::kBool: return std::get<bool>(default_) ? "true" : "false";
    case FlagKind::kInt64: return std::to_string(std::get<int64_t>(default_));
    // A list shows through the CSV writer, so an item holding a comma appears quoted: {"a,b","c"}
    // gives ["a,b",c].
    case FlagKind::kStringList: return fmt::format("[{}]", WriteCSVRecord(std::get<std::vector<std::string>>(default_)));
  }
  return {};
}

// Usages leaves out "(default ...)" when this is true: an empty string, false, 0 or an empty list.
bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::kString: return std::get<std::string>(default_).empty();
    case FlagKind::kBool: return !std::get<bool>(default_);
    case FlagKind::kInt64: return std::get<int64_t>(default_) == 0;
    case FlagKind::kStringList: return std::get<std::vector<std::string>>(default_).empty();
  }
  return true;
}

Error Flag::Set(std::string_view text) {
  switch (kind_) {
    case FlagKind::kString:
      *std::get<std::string*>(target_) = std::string(text);
      break;
    case FlagKind::kBool: {
      // Each failing parse returns before changed_ and given_ are set, so a rejected value leaves
      // the flag and its bound storage as they were.
      auto b = ParseBool(text);
      if (!b) return b.error();
      *std::get<bool*>(target_) = *b;
      break;
    }
    case FlagKind::kInt64: {
      auto n = ParseInt64(text);
      if (!n) return n.error();
      *std::get<int64_t*>(target_) = *n;
      break;
    }
    case FlagKind::kStringList: {
      std::vector<std::string> items;
      // An empty text gives an empty list without going through the CSV reader, which would report
      // EOF for it.
      if (!text.empty()) {
        auto rec = ReadCSVRecord(text);
        if (!rec) return rec.error();
        items = std::move(*rec);
      }
      auto& list = *std::get<std::vector<std::string>*>(target_);
      // The first occurrence replaces the default and later ones append: with default [x], --label
      // a,b --label c gives [a,b,c].
      if (!changed_) {
        list = std::move(items);
      } else {
        list.insert(list.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
      }
      break;
    }
  }
  changed_ = true;
  if (given_ != nullptr) *given_ = true;
  return {};
}

// Flags are held by unique_ptr, so the Flag& returned here stays valid when flags_ grows.
Flag& FlagSet::Add(std::unique_ptr<Flag> flag) {
  if (flag->Name().empty()) throw std::logic_error("flag without a name");
  if (Lookup(flag->Name())) throw std::logic_error("flag redefined: " + flag->Name());
  if (char c = flag->Shorthand(); c != '\0') {
    // Bytes of 0x80 and above are refused because a single char could be only part of a UTF-8
    // character.
    if (static_cast<unsigned char>(c) >= 0x80) throw std::logic_error("shorthand is not ASCII: " + flag->Name());
    if (ShorthandLookup(c)) throw std::logic_error(fmt::format("shorthand -{} redefined by {}", c, flag->Name()));
  }
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* into, std::string name, char shorthand, std::string def, std::string usage) {
  return Add(std::make_unique<Flag>(into, std::move(name), shorthand, std::move(def), std::move(usage)));
}

Flag& FlagSet::Bool(bool* into, std::string name, char shorthand, bool def, std::string usage) {
  return Add(std::make_unique<Flag>(into, std::move(name), shorthand, def, std::move(usage)));
}

Flag& FlagSet::Int64(int64_t* into, std::string name, char shorthand, int64_t def, std::string usage) {
  return Add(std::make_unique<Flag>(into, std::move(name), shorthand, def, std::move(usage)));
}

Flag& FlagSet::StringList(std::vector<std::string>* into, std::string name, char shorthand,
                          std::vector<std::string> def, std::string usage) {
  return Add(std::make_unique<Flag>(into, std::move(name), shorthand, std::move(def), std::move(usage)));
}

// A linear scan in definition order; names are unique because Add checks them before storing.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char c) const {
  // '\0' means no shorthand, so it must not match the flags defined without one.
  if (c == '\0') return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand() == c) return f.get();
  }
  return nullptr;
}

Error FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("no such flag -{}", name);
  if (Error err = f->Set(value)) {
    // A flag with a shorthand is named in both forms, e.g. invalid argument "x" for "-p,
    // --priority" flag: followed by the parser's error.
    std::string shown = f->Shorthand() != '\0' ? fmt::format("-{}, --{}", f->Shorthand(), f->Name())
                                               : fmt::format("--{}", f->Name());
    return Errorf("invalid argument {} for {} flag: {}", support::Quote(value), support::Quote(shown), err);
  }
  return {};
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  // args_ is reset on each call, so positional arguments from an earlier parse do not pile up.
  // next is shared with ParseLong and ParseShort, which advance it when they take the following
  // argument as a value.
  args_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& s = args[next++];
    // A lone "-" and anything not starting with '-' is positional, and flags may still follow it.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        // Everything after "--" is positional, even arguments that look like flags.
        args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
        break;
      }
      if (Error err = ParseLong(s, args, next)) return err;
    } else {
      if (Error err = ParseShort(s, args, next)) return err;
    }
  }
  return {};
}

Error FlagSet::ParseLong(std::string_view s, const std::vector<std::string>& args, size_t& next) {
  std::string_view name = s.substr(2);
  // Rejects forms such as "---x" and "--=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') return Errorf("bad flag syntax: {}", s);
  std::string_view value;
  bool hasValue = false;
  // Only the first '=' splits, so --name=a=b gives the value a=b, and --name= gives an empty value
  // that still counts as given.
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  Flag* f = Lookup(name);
  if (!f) return Errorf("unknown flag: --{}", name);
  // Without '=', a flag with an optional-value marker takes the marker and never consumes the next
  // argument; otherwise the next argument is taken as the value even when it starts with '-'.
  if (!hasValue) {
    if (!f->NoOptDefVal().empty()) {
      value = f->NoOptDefVal();
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return Errorf("flag needs an argument: {}", s);
    }
  }
  return Set(f->Name(), value);
}

// Walks a cluster of shorthands left to right: each flag either takes the rest of the cluster as
// its value or leaves the remainder for the next round. With -v boolean and -o taking a value,
// -vofile sets v to true and o to "file".
Error FlagSet::ParseShort(std::string_view s, const std::vector<std::string>& args, size_t& next) {
  std::string_view shorthands = s.substr(1);
  while (!shorthands.empty()) {
    const char c = shorthands[0];
    // A byte that is not a whole character still shows as a quoted character,
    // as Go prints a byte with %q.
    const std::string quoted = support::QuoteRune(static_cast<unsigned char>(c));
    Flag* f = ShorthandLookup(c);
    if (!f) return Errorf("unknown shorthand flag: {} in -{}", quoted, shorthands);
    std::string_view value;
    std::string_view rest = shorthands.substr(1);
    // The size check needs at least one character after '=', so a bare "-f=" falls through to the
    // later cases.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);  // -f=value
      rest = {};
    } else if (!f->NoOptDefVal().empty()) {
      value = f->NoOptDefVal();  // -f, value optional
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);  // -fvalue
      rest = {};
    } else if (next < args.size()) {
      value = args[next++];  // -f value
    } else {
      return Errorf("flag needs an argument: {} in -{}", quoted, shorthands);
    }
    if (Error err = Set(f->Name(), value)) return err;
    shorthands = rest;
  }
  return {};
}

// Two passes: the first builds each head and finds the widest, the second pads every head to that
// width plus three spaces so the usages line up.
std::string FlagSet::Usages() const {
  struct Line {
    std::string head;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const auto& f : flags_) {
    Line line;
    line.head = f->Shorthand() != '\0' ? fmt::format("  -{}, --{}", f->Shorthand(), f->Name())
                                       : fmt::format("      --{}", f->Name());
    switch (f->Kind()) {
      case FlagKind::kString: line.head += " string"; break;
      case FlagKind::kInt64: line.head += " int"; break;
      case FlagKind::kStringList: line.head += " strings"; break;
      case FlagKind::kBool: break;
    }
    // An optional value is shown as [=marker], quoted for strings; a boolean's own "true" marker
    // is left out.
    if (!f->NoOptDefVal().empty()) {
      if (f->Kind() == FlagKind::kString) {
        line.head += fmt::format("[=\"{}\"]", f->NoOptDefVal());
      } else if (f->Kind() != FlagKind::kBool || f->NoOptDefVal() != "true") {
        line.head += fmt::format("[={}]", f->NoOptDefVal());
      }
    }
    width = std::max(width, line.head.size());
    line.usage = f->Usage();
    if (!f->DefaultIsZero()) {
      line.usage += f->Kind() == FlagKind::kString ? fmt::format(" (default {})", support::Quote(f->DefValue()))
                                                  : fmt::format(" (default {})", f->DefValue());
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  const std::string indent(width + 3, ' ');
  for (const auto& line : lines) {
    out += line.head;
    out.append(width + 3 - line.head.size(), ' ');
    for (char c : line.usage) {
      out.push_back(c);
      // A usage running over several lines continues each line at the usage column.
      if (c == '\n') out += indent;
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace tolvy::cli
