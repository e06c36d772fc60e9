// Help pages and the built-in help command.
#include <algorithm>

#include <fmt/format.h>

#include "cli/command.h"
#include "support/quote.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace tolvy::cli {

namespace {

// Child names in the command listing are padded to at least this width, or to the longest child
// name when that is longer.
constexpr size_t kMinNamePadding = 11;

// `s` without its trailing white space (Unicode spaces included).
std::string TrimTrailingSpace(std::string_view s) {
  std::string_view trimmed = support::TrimSpace(s);
  if (trimmed.empty()) return {};
  // trimmed points into s, so its offset from s.data() keeps leading space and drops only trailing
  // space: "  a \n" gives "  a".
  return std::string(s.substr(0, static_cast<size_t>(trimmed.data() - s.data()) + trimmed.size()));
}

// Backquoted when the text allows it, else double-quoted, as Go's %#q shows
// each word of an unknown help topic.
std::string BackQuote(std::string_view s) {
  std::string_view rest = s;
  bool ok = true;
  while (!rest.empty() && ok) {
    auto d = support::DecodeRune(rest);
    rest.remove_prefix(d.Size);
    // Multi-byte characters pass except the byte-order mark; a single byte fails when it is an
    // invalid encoding, a control character other than tab, a backquote or DEL.
    if (d.Size > 1) {
      ok = d.Rune != 0xFEFF;
    } else if (d.Rune == support::kRuneError || (d.Rune < U' ' && d.Rune != U'\t') || d.Rune == U'`' ||
               d.Rune == 0x7F) {
      ok = false;
    }
  }
  return ok ? fmt::format("`{}`", s) : support::Quote(s);
}

}  // namespace

std::string Command::UsageText() const {
  std::vector<Command*> listed;
  size_t nameWidth = kMinNamePadding;
  for (const auto& c : children_) {
    // The width counts every child, including those left out of the listing.
    nameWidth = std::max(nameWidth, c->Name().size());
    if (c->IsAvailable() || c->Name() == "help") listed.push_back(c.get());
  }
  std::sort(listed.begin(), listed.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  // Only available children count here, so a command whose sole listed child is help shows no
  // command section.
  const bool hasCommands =
      std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });

  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (hasCommands) out += "\n  " + CommandPath() + " [command]";
  if (!record_.Aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : record_.Aliases) out += ", " + a;
  }
  if (hasCommands) {
    out += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      std::string name = c->Name();
      name.resize(std::max(name.size(), nameWidth), ' ');
      out += "\n  " + name + " " + c->Short();
    }
  }
  // The flag lines lose their final newline so the section joins the text that follows.
  if (!flags_.Empty()) out += "\n\nFlags:\n" + TrimTrailingSpace(flags_.Usages());
  if (hasCommands) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", CommandPath());
  }
  out += "\n";
  return out;
}

std::string Command::HelpText() const {
  // Long is used when set, otherwise Short; the usage part is added only for runnable commands or
  // those with subcommands.
  std::string out = TrimTrailingSpace(!record_.Long.empty() ? record_.Long : record_.Short);
  if (!out.empty()) out += "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

Command NewHelpCommand(std::string_view rootName) {
  return Command({
      .Use = "help [command]",
      .Short = "Help about any command",
      .Long = fmt::format("Help provides help for any command in the application.\n"
                          "Simply type {} help [path to command] for full details.",
                          rootName),
      .Run = [](Command& cmd, const Args& args) -> Error {
        Command& root = cmd.Root();
        Command::Found found = root.Find(args);
        // An unknown topic writes the message and the root's usage to the error stream but still
        // returns no error.
        if (found.err) {
          std::string topics;
          for (const auto& a : args) {
            if (!topics.empty()) topics += ' ';
            // Each word is shown backquoted when possible, e.g. [`foo` `bar`].
            topics += BackQuote(a);
          }
          (void)cmd.OutOrStderr().Write(fmt::format("Unknown help topic [{}]\n", topics));
          (void)root.OutOrStderr().Write(root.UsageText());
          return {};
        }
        found.cmd->InitDefaultFlags();
        (void)found.cmd->OutOrStdout().Write(found.cmd->HelpText());
        return {};
      },
  });
}

}  // namespace tolvy::cli
