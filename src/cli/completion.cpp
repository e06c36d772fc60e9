// The built-in completion command: scripts for bash, zsh, fish and PowerShell
// that complete the command names (and aliases) and flags of the tree. Each
// script is generated from the tree itself, so new commands and flags show up
// without touching this file.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "cli/command.h"

namespace tolvy::cli {

namespace {

// One completable flag word; a flag with a shorthand gives two entries with the same usage text.
struct FlagEntry {
  std::string word;  // "--status" or "-s"
  std::string usage;
  bool takesValue;  // the next word is the value ("--status todo")
};

// One edge of the completion walk: typing word while at a node moves to the node whose path is to.
struct Transition {
  std::string word;  // a name or alias
  std::string to;    // the path it leads to
};

// One command of the tree as seen by the scripts, keyed by its full path so that equal names at
// different depths stay apart.
struct Node {
  std::string path;  // "tolvy list"
  std::vector<std::pair<std::string, std::string>> commands;  // name, short help; sorted by name
  std::vector<Transition> next;
  std::vector<FlagEntry> flags;
};

void AddFlag(Node& node, const std::string& name, char shorthand, const std::string& usage, bool takesValue) {
  node.flags.push_back({"--" + name, usage, takesValue});
  if (shorthand != '\0') node.flags.push_back({std::string("-") + shorthand, usage, takesValue});
}

// Adds cmd's node, then recurses into the children, so parents come before their children. Only
// available children and the child named "help" become nodes; "help" is kept although IsAvailable
// is false for it.
void Collect(const Command& cmd, std::vector<Node>& nodes) {
  Node node;
  node.path = cmd.CommandPath();
  for (const Command* child : cmd.Commands()) {
    if (!child->IsAvailable() && child->Name() != "help") continue;
    node.commands.emplace_back(child->Name(), child->Short());
    node.next.push_back({child->Name(), child->CommandPath()});
    for (const auto& alias : child->Aliases()) node.next.push_back({alias, child->CommandPath()});
  }
  // Candidates are offered in name order, while the transitions keep the order in which commands
  // were added.
  std::sort(node.commands.begin(), node.commands.end());
  const FlagSet& flags = cmd.Flags();
  // A flag takes the next word as its value exactly when it has no NoOptDefVal, matching the rule
  // cli's Find uses.
  for (const auto& f : flags.All()) AddFlag(node, f->Name(), f->Shorthand(), f->Usage(), f->NoOptDefVal().empty());
  // The built-in flags exist before parsing only on the command that runs.
  if (!flags.Lookup("help")) AddFlag(node, "help", flags.ShorthandLookup('h') ? '\0' : 'h', "help for " + cmd.Name(), false);
  if (!cmd.Version().empty() && !flags.Lookup("version")) {
    AddFlag(node, "version", flags.ShorthandLookup('v') ? '\0' : 'v', "version for " + cmd.Name(), false);
  }
  nodes.push_back(std::move(node));
  for (const Command* child : cmd.Commands()) {
    if (child->IsAvailable() || child->Name() == "help") Collect(*child, nodes);
  }
}

// Replaces every occurrence of one byte with a string.
std::string Replace(std::string_view s, char c, std::string_view with) {
  std::string out;
  for (char ch : s) {
    if (ch == c) {
      out += with;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// `body` between single quotes. Formatted, not written as "'" + body: GCC 12
// at -O2 misreads that operator+ as an overlapping copy (-Wrestrict).
std::string SingleQuoted(std::string_view body) { return fmt::format("'{}'", body); }

// Shell words in single quotes.
std::string ShQuote(std::string_view s) { return SingleQuoted(Replace(s, '\'', "'\\''")); }
// Backslashes are doubled before quotes are escaped; the other order would double the backslash
// just added before each quote.
std::string FishQuote(std::string_view s) { return SingleQuoted(Replace(Replace(s, '\\', "\\\\"), '\'', "\\'")); }
// Within PowerShell single quotes a quote is written twice.
std::string PsQuote(std::string_view s) { return SingleQuoted(Replace(s, '\'', "''")); }
// Descriptions stay on one line.
std::string OneLine(std::string_view s) {
  // Tabs go too, because the PowerShell candidates use a tab to separate word and description.
  std::string out = Replace(Replace(s, '\n', " "), '\t', " ");
  return out;
}

std::string BashScript(const std::string& name, const std::vector<Node>& nodes) {
  std::string walk, valueFlags, flagWords, cmdWords;
  for (const Node& n : nodes) {
    // Each "path:word" case line moves $cmd to the child's path; the loop never looks at the word
    // under the cursor.
    for (const Transition& t : n.next) walk += fmt::format("            \"{}:{}\") cmd=\"{}\" ;;\n", n.path, t.word, t.to);
    std::vector<std::string> flagList, cmdList;
    for (const FlagEntry& f : n.flags) {
      flagList.push_back(f.word);
      // A value-taking flag sets skip, so its value is not walked as a command word.
      if (f.takesValue) valueFlags += fmt::format("            \"{}:{}\") skip=1 ;;\n", n.path, f.word);
    }
    for (const auto& c : n.commands) cmdList.push_back(c.first);
    // Every node gets a flag line, even an empty one. Command lines exist only for nodes with
    // children, so at a leaf $words stays empty and nothing is offered.
    flagWords += fmt::format("            \"{}\") words=\"{}\" ;;\n", n.path, fmt::join(flagList, " "));
    if (!cmdList.empty())
      cmdWords += fmt::format("            \"{}\") words=\"{}\" ;;\n", n.path, fmt::join(cmdList, " "));
  }
  // complete -o default hands the word to bash's default completion whenever the script offers no
  // match, which includes a flag's value.
  return fmt::format(R"(# bash completion for {0}
# Load it in the current shell with:  source <({0} completion bash)
# or save it under /etc/bash_completion.d/{0}.

_{0}()
{{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local cmd="{0}" skip=0 words="" i w
    for ((i = 1; i < COMP_CWORD; i++)); do
        w="${{COMP_WORDS[i]}}"
        if ((skip)); then
            skip=0
            continue
        fi
        case "$cmd:$w" in
{1}{2}        esac
    done
    # A flag's value: leave it to the default completion.
    if ((skip)); then
        return 0
    fi
    if [[ "$cur" == -* ]]; then
        case "$cmd" in
{3}        esac
    else
        case "$cmd" in
{4}        esac
    fi
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}}

complete -o default -F _{0} {0}
)",
                     name, walk, valueFlags, flagWords, cmdWords);
}

std::string ZshScript(const std::string& name, const std::vector<Node>& nodes, bool descriptions) {
  std::string walk, flagWords, cmdWords;
  auto item = [&](const std::string& word, const std::string& desc) {
    // _describe reads "word:description", so a colon inside the word is escaped.
    std::string entry = Replace(word, ':', "\\:");
    if (descriptions && !desc.empty()) {
      entry += ':';
      entry += OneLine(desc);
    }
    return ShQuote(entry);
  };
  for (const Node& n : nodes) {
    for (const Transition& t : n.next) walk += fmt::format("      (\"{}:{}\") cmd=\"{}\" ;;\n", n.path, t.word, t.to);
    std::vector<std::string> flagList, cmdList;
    for (const FlagEntry& f : n.flags) {
      flagList.push_back(item(f.word, f.usage));
      // Zsh keeps skip cases in the same case block as the transitions, unlike bash, which splices
      // two strings into one block.
      if (f.takesValue) walk += fmt::format("      (\"{}:{}\") skip=1 ;;\n", n.path, f.word);
    }
    for (const auto& c : n.commands) cmdList.push_back(item(c.first, c.second));
    flagWords += fmt::format("      (\"{}\") candidates=({}) ;;\n", n.path, fmt::join(flagList, " "));
    if (!cmdList.empty())
      cmdWords += fmt::format("      (\"{}\") candidates=({}) ;;\n", n.path, fmt::join(cmdList, " "));
  }
  // zsh's words array starts at 1 with the program name, so the walk starts at 2 and stops before
  // CURRENT, the word being completed.
  return fmt::format(R"(#compdef {0}
# zsh completion for {0}
# Load it in the current shell with:  source <({0} completion zsh)
# or save it as _{0} in a directory of $fpath.

_{0}() {{
  local cmd="{0}" skip=0 i w
  local -a candidates
  for ((i = 2; i < CURRENT; i++)); do
    w=${{words[i]}}
    if ((skip)); then
      skip=0
      continue
    fi
    case "$cmd:$w" in
{1}    esac
  done
  # A flag's value: offer files.
  if ((skip)); then
    _files
    return
  fi
  if [[ ${{words[CURRENT]}} == -* ]]; then
    case "$cmd" in
{2}    esac
  else
    case "$cmd" in
{3}    esac
  fi
  (( ${{#candidates}} )) || return 1
  _describe -t {0} '{0}' candidates
}}

if [[ "${{funcstack[1]}}" == "_{0}" ]]; then
  _{0} "$@"
else
  compdef _{0} {0}
fi
)",
                     name, walk, flagWords, cmdWords);
}

std::string FishScript(const std::string& name, const std::vector<Node>& nodes, bool descriptions) {
  std::string walk, completes;
  for (const Node& n : nodes) {
    // The condition runs __<name>_cmd, which prints the path reached by the words before the
    // cursor, and compares it with this node's path. It is later quoted again as the argument of
    // -n, hence the backslash-aware FishQuote.
    const std::string cond = fmt::format("test (__{}_cmd) = {}", name, FishQuote(n.path));
    for (const Transition& t : n.next) {
      walk += fmt::format("            case {}\n                set cmd {}\n", FishQuote(n.path + ":" + t.word),
                          FishQuote(t.to));
    }
    for (const auto& c : n.commands) {
      completes += fmt::format("complete -c {} -n {} -a {}", name, FishQuote(cond), FishQuote(c.first));
      if (descriptions && !c.second.empty()) completes += " -d " + FishQuote(OneLine(c.second));
      completes += "\n";
    }
    for (const FlagEntry& f : n.flags) {
      if (f.takesValue) {
        // The skip case and the transitions share the switch inside __<name>_cmd.
        walk += fmt::format("            case {}\n                set skip 1\n", FishQuote(n.path + ":" + f.word));
      }
      // fish wants the flag's name without dashes: -l for long names, -s for the one-letter form.
      bool isLong = f.word.starts_with("--");
      completes += fmt::format("complete -c {} -n {} {} {}", name, FishQuote(cond), isLong ? "-l" : "-s",
                               FishQuote(f.word.substr(isLong ? 2 : 1)));
      // -r tells fish the flag requires an argument.
      if (f.takesValue) completes += " -r";
      if (descriptions && !f.usage.empty()) completes += " -d " + FishQuote(OneLine(f.usage));
      completes += "\n";
    }
  }
  // complete -c <name> -f turns off file completion for the command, so only the listed words are
  // offered. Fish drops the program name with set -e words[1] before walking.
  return fmt::format(R"(# fish completion for {0}
# Load it in the current shell with:  {0} completion fish | source
# or save it as ~/.config/fish/completions/{0}.fish.

function __{0}_cmd
    set -l cmd {0}
    set -l skip 0
    set -l words (commandline -opc)
    set -e words[1]
    for w in $words
        if test $skip = 1
            set skip 0
            continue
        end
        switch "$cmd:$w"
{1}        end
    end
    echo $cmd
end

complete -c {0} -f
{2})",
                     name, walk, completes);
}

std::string PowerShellScript(const std::string& name, const std::vector<Node>& nodes, bool descriptions) {
  std::string walk, flagWords, cmdWords;
  auto item = [&](const std::string& word, const std::string& desc) {
    // Word and description are joined by a tab. Without a description the word is repeated, so the
    // script's split always yields a non-empty second part for the tooltip.
    return PsQuote(word + "\t" + (descriptions && !desc.empty() ? OneLine(desc) : word));
  };
  for (const Node& n : nodes) {
    for (const Transition& t : n.next) {
      walk += fmt::format("            {} {{ $cmd = {} }}\n", PsQuote(n.path + ":" + t.word), PsQuote(t.to));
    }
    std::vector<std::string> flagList, cmdList;
    for (const FlagEntry& f : n.flags) {
      flagList.push_back(item(f.word, f.usage));
      if (f.takesValue) walk += fmt::format("            {} {{ $skip = $true }}\n", PsQuote(n.path + ":" + f.word));
    }
    for (const auto& c : n.commands) cmdList.push_back(item(c.first, c.second));
    flagWords += fmt::format("            {} {{ $candidates = @({}) }}\n", PsQuote(n.path), fmt::join(flagList, ", "));
    if (!cmdList.empty()) {
      cmdWords += fmt::format("            {} {{ $candidates = @({}) }}\n", PsQuote(n.path), fmt::join(cmdList, ", "));
    }
  }
  // The script collects the elements that start before the cursor and drops the last one while a
  // word is being typed. Candidates are filtered by prefix and returned as CompletionResult
  // objects.
  return fmt::format(R"(# powershell completion for {0}
# Load it in the current shell with:  {0} completion powershell | Out-String | Invoke-Expression
# or add that line to your PowerShell profile.

Register-ArgumentCompleter -Native -CommandName '{0}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $words = @()
    foreach ($element in $CommandAst.CommandElements) {{
        if ($element.Extent.StartOffset -ge $CursorPosition) {{ break }}
        $words += $element.ToString()
    }}
    # The word under the cursor, when there is one, is completed, not walked.
    $end = $words.Count
    if ($WordToComplete -ne '') {{ $end = $end - 1 }}
    $cmd = '{0}'
    $skip = $false
    for ($i = 1; $i -lt $end; $i++) {{
        if ($skip) {{ $skip = $false; continue }}
        switch -CaseSensitive ($cmd + ':' + $words[$i]) {{
{1}        }}
    }}
    if ($skip) {{ return }}
    $candidates = @()
    if ($WordToComplete.StartsWith('-')) {{
        switch -CaseSensitive ($cmd) {{
{2}        }}
    }} else {{
        switch -CaseSensitive ($cmd) {{
{3}        }}
    }}
    foreach ($candidate in $candidates) {{
        $parts = $candidate -split "`t", 2
        if ($parts[0].StartsWith($WordToComplete)) {{
            [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $parts[1])
        }}
    }}
}}
)",
                     name, walk, flagWords, cmdWords);
}

Command NewShellCommand(std::string_view rootName, std::string shell, std::string loadHint) {
  // The label is used only in the help text; the shell word itself is the command name and selects
  // the generator.
  std::string label = shell == "powershell" ? "PowerShell" : shell;
  // The flag is bound to this shared bool, and Run holds the same pointer, so the value parsed
  // into it is the one Run reads, however the command is moved.
  auto noDescriptions = std::make_shared<bool>(false);
  Command cmd({
      .Use = shell,
      .Short = "Generate the autocompletion script for " + shell,
      .Long = fmt::format("Generate the autocompletion script for {} for the {} shell.\n\n"
                          "To load completions in your current shell session:\n\n\t{}\n",
                          rootName, label, loadHint),
      .Args = NoArgs(),
      .Run = [shell, noDescriptions](Command& cmd, const Args&) -> Error {
        // The tree is collected from the root when the script is printed, so it includes the
        // built-in help and completion commands.
        const Command& root = cmd.Root();
        std::vector<Node> nodes;
        Collect(root, nodes);
        const std::string name = root.Name();
        const bool descriptions = !*noDescriptions;
        std::string script;
        if (shell == "bash") {
          script = BashScript(name, nodes);
        } else if (shell == "zsh") {
          script = ZshScript(name, nodes, descriptions);
        } else if (shell == "fish") {
          script = FishScript(name, nodes, descriptions);
        } else {
          script = PowerShellScript(name, nodes, descriptions);
        }
        return cmd.OutOrStdout().Write(script);
      },
  });
  // --no-descriptions has no effect on the bash script, which carries no descriptions.
  cmd.Flags().Bool(noDescriptions.get(), "no-descriptions", false, "disable completion descriptions");
  return cmd;
}

}  // namespace

// The completion command has no handler, so running it alone prints its help. The four shell
// commands are added in name order.
Command NewCompletionCommand(std::string_view rootName) {
  Command cmd({
      .Use = "completion",
      .Short = "Generate the autocompletion script for the specified shell",
      .Long = fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                          "See each sub-command's help for details on how to use the generated script.\n",
                          rootName),
      .Args = NoArgs(),
  });
  cmd.Add(NewShellCommand(rootName, "bash", fmt::format("source <({} completion bash)", rootName)));
  cmd.Add(NewShellCommand(rootName, "fish", fmt::format("{} completion fish | source", rootName)));
  cmd.Add(NewShellCommand(rootName, "powershell",
                          fmt::format("{} completion powershell | Out-String | Invoke-Expression", rootName)));
  cmd.Add(NewShellCommand(rootName, "zsh", fmt::format("source <({} completion zsh)", rootName)));
  return cmd;
}

}  // namespace tolvy::cli
