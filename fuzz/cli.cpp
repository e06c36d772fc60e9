// The command line: any argv against the real command tree, through the
// framework's whole path (command lookup, suggestions, flag parsing, help,
// version, completion scripts, argument counts). The tree is copied with every
// run handler replaced by one that only records its call, so no command
// touches the network, the keyring or the files; the built-in help and
// completion commands are the framework's own and do run.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/root.h"
#include "fuzz_check.h"
#include "output/output.h"
#include "support/io.h"
#include "support/json_value.h"

namespace {

using namespace tolvy;

struct Call {
  std::string path;
  cli::Args args;
};

// Storage for the copied flags; a deque keeps every element in place as it grows.
struct FlagStorage {
  std::deque<std::string> texts;
  std::deque<bool> bools;
  std::deque<int64_t> numbers;
  std::deque<std::vector<std::string>> lists;
};

void CopyFlags(const cli::FlagSet& from, cli::FlagSet& to, FlagStorage& store) {
  for (const auto& f : from.All()) {
    cli::Flag* added = nullptr;
    switch (f->Kind()) {
      case cli::FlagKind::kString:
        added = &to.String(&store.texts.emplace_back(), f->Name(), f->Shorthand(), std::get<std::string>(f->Default()),
                           f->Usage());
        break;
      case cli::FlagKind::kBool:
        added =
            &to.Bool(&store.bools.emplace_back(), f->Name(), f->Shorthand(), std::get<bool>(f->Default()), f->Usage());
        break;
      case cli::FlagKind::kInt64:
        added = &to.Int64(&store.numbers.emplace_back(), f->Name(), f->Shorthand(), std::get<int64_t>(f->Default()),
                          f->Usage());
        break;
      case cli::FlagKind::kStringList:
        added = &to.StringList(&store.lists.emplace_back(), f->Name(), f->Shorthand(),
                               std::get<std::vector<std::string>>(f->Default()), f->Usage());
        break;
    }
    if (f->Kind() != cli::FlagKind::kBool && !f->NoOptDefVal().empty()) added->OptionalValue(f->NoOptDefVal());
  }
}

cli::Command Copy(const cli::Command& real, Call* call, FlagStorage& store) {
  cli::CommandRecord rec = real.Record();
  if (rec.Run) {
    rec.Run = [call](cli::Command& cmd, const cli::Args& args) -> Error {
      *call = Call{cmd.CommandPath(), args};
      return {};
    };
  }
  cli::Command copy(std::move(rec));
  CopyFlags(real.Flags(), copy.Flags(), store);
  for (const cli::Command* child : real.Commands()) copy.Add(Copy(*child, call, store));
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The dependencies are never used: no real handler runs.
  static commands::Deps deps;
  static const cli::Command real = commands::Root("1.2.3", deps);
  const std::vector<std::string> args = fuzz::SplitNul(fuzz::AsText(data, size), 24);

  Call call;
  FlagStorage store;
  cli::Command root = Copy(real, &call, store);
  support::StringWriter out;
  root.SetOut(&out);
  root.SetErr(&out);
  Error err;
  try {
    err = root.Execute(args);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "exception: {}", e.what());
    return 0;
  }
  if (err) {
    // Every failure becomes one line of valid JSON on standard error.
    const std::string line = output::EnvelopeLine(err);
    FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
               "envelope is not one line: {:?}", line);
    auto parsed = support::json::Parse(line);
    FUZZ_CHECK(parsed.has_value(), "envelope is not JSON: {:?}", line);
    FUZZ_CHECK(call.path.empty(), "{} ran and failed", call.path);
    return 0;
  }
  // A handler gets only words that were typed.
  for (const std::string& a : call.args) {
    FUZZ_CHECK(std::find(args.begin(), args.end(), a) != args.end(), "argument {:?} was never typed",
               a);
  }
  return 0;
}
