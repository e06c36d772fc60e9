/*
 * Installs agent hooks that run the prime command. For Claude Code, it merges a command entry
 * under each hook event into the repository's settings JSON. For OpenCode, it creates a plugin
 * file only when nothing exists at that path. offerAgentHooks settles each choice from its flag or
 * a yes/no question, and installAgentHooks then runs the chosen installers in order and prints
 * each action. The Claude settings are read with readJSONOrEmpty, changed through ensureClaudeHook
 * and mapAt, and written back by writeJSON only when an entry was added.
 */
#include "bootstrap/hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/errno_text.h"
#include "support/error.h"
#include "support/filepath.h"
#include "support/fs.h"
#include "support/unicode.h"

namespace tolvy::bootstrap {
namespace json = support::json;
namespace fp = support::filepath;

namespace {

// Both paths are relative to the repository root and are joined onto it by the installers.
constexpr std::string_view kClaudeSettingsRel = ".claude/settings.json";
constexpr std::string_view kOpenCodePluginRel = ".opencode/plugin/tolvy-prime.ts";

// {"hooks": [{"type": "command", "command": "tolvy prime"}]}: one entry per event.
json::Value hookEntry() {
  json::Object hook;
  hook.emplace("type", "command");
  hook.emplace("command", std::string(kHookCommand));
  json::Object entry;
  entry.emplace("hooks", json::Array{json::Value(std::move(hook))});
  return json::Value(std::move(entry));
}

// The reader's word for a JSON value that is not the object a settings file must hold.
const char* kindName(json::Value::Kind kind) {
  // Null and object never reach here, because readJSONOrEmpty handles both before it asks for a
  // kind name, so they fall under the default.
  switch (kind) {
    case json::Value::Kind::kArray:
      return "array";
    case json::Value::Kind::kString:
      return "string";
    case json::Value::Kind::kNumber:
      return "number";
    case json::Value::Kind::kBool:
      return "bool";
    default:
      return "value";
  }
}

}  // namespace

// Starting from an empty object, every event gets exactly one entry, which is the same tree a
// fresh settings file would receive.
std::string ClaudeCodeHookSnippet() {
  json::Object settings;
  for (std::string_view event : ClaudeCodeHookEvents) ensureClaudeHook(settings, event);
  // Our writer cannot fail on a tree built here, so the one-line fallback form is never needed.
  return json::Write(json::Value(std::move(settings)), 2);
}

// Any answer except y, yes, n or no, an empty line included, gives the default. Case and
// surrounding spaces are ignored, so " YES " gives true, and "maybe" with defaultYes false gives
// false. A failed read is passed up instead of falling back to the default.
Expected<bool> promptYesNo(auth::Prompter& prompter, support::Writer* w, std::string_view question, bool defaultYes) {
  writeText(w, std::string(question) + "\n");
  auto answer = prompter.ReadLine(defaultYes ? "[Y/n] " : "[y/N] ");
  if (!answer) return Fail(answer.error());
  std::string a = support::ToLowerSimple(support::TrimSpace(*answer));
  if (a == "y" || a == "yes") return true;
  if (a == "n" || a == "no") return false;
  return defaultYes;
}

Expected<AgentHookChoice> offerAgentHooks(auth::Prompter& prompter, support::Writer* w, AgentHookChoice given,
                                          bool claudeFlagSet, bool openCodeFlagSet, bool noHooks) {
  // NoHooks overrides both flags and turns every hook off without asking.
  if (noHooks) return AgentHookChoice{};
  AgentHookChoice choice = given;
  // A flag that was given keeps the caller's value unasked. Claude Code defaults to yes and
  // OpenCode to no.
  if (!claudeFlagSet) {
    auto yes = promptYesNo(prompter, w, "Wire `tolvy prime` into Claude Code (.claude/settings.json)?", true);
    if (!yes) return Fail(yes.error());
    choice.ClaudeCode = *yes;
  }
  if (!openCodeFlagSet) {
    auto yes = promptYesNo(prompter, w, "Wire `tolvy prime` into OpenCode (.opencode/plugin/tolvy-prime.ts)?", false);
    if (!yes) return Fail(yes.error());
    choice.OpenCode = *yes;
  }
  return choice;
}

Error installAgentHooks(const std::string& repoRoot, AgentHookChoice choice, support::Writer* w) {
  // Claude Code goes first, and its failure returns before OpenCode is attempted.
  if (choice.ClaudeCode) {
    HookInstall r = installClaudeCodeHook(repoRoot);
    if (r.err) return WrapCoded(ErrorCode::UNKNOWN, r.err, "install Claude Code hook: {}", r.err);
    progress(w, "{} Claude Code hook in {}", r.action, r.path);
  }
  if (choice.OpenCode) {
    HookInstall r = installOpenCodeHook(repoRoot);
    if (r.err) return WrapCoded(ErrorCode::UNKNOWN, r.err, "install OpenCode hook: {}", r.err);
    progress(w, "{} OpenCode hook in {}", r.action, r.path);
  }
  return {};
}

HookInstall installClaudeCodeHook(const std::string& repoRoot) {
  HookInstall r;
  // The path is filled in before anything can fail, so every result, error or not, can name the
  // file.
  r.path = fp::Join(repoRoot, kClaudeSettingsRel);
  auto file = readJSONOrEmpty(r.path);
  if (!file) {
    r.err = file.error();
    return r;
  }
  bool changed = false;
  for (std::string_view event : ClaudeCodeHookEvents) {
    // Every event is visited, even after a change, so both get wired in one write.
    if (ensureClaudeHook(file->object, event)) changed = true;
  }
  if (!changed) {
    r.action = kActionAlreadyConfigured;
    return r;
  }
  // A file that cannot be parsed, or that holds something other than an object, has already
  // returned an error above, so it is never overwritten.
  if (Error err = writeJSON(r.path, file->object)) {
    r.err = err;
    return r;
  }
  // An existing but empty file still counts as existing and is reported as updated.
  r.action = file->existed ? kActionUpdated : kActionWrote;
  return r;
}

HookInstall installOpenCodeHook(const std::string& repoRoot) {
  HookInstall r;
  r.path = fp::Join(repoRoot, kOpenCodePluginRel);
  struct stat st;
  // lstat examines the name itself, so a symlink, even a dangling one, counts as present and is
  // left alone.
  if (::lstat(r.path.c_str(), &st) == 0) {
    // Whatever is there belongs to the human now; never rewrite it.
    r.action = kActionAlreadyConfigured;
    return r;
  }
  // Only ENOENT means absent. Any other lstat failure, such as a permission error, is reported
  // instead of being treated as a missing file.
  if (errno != ENOENT) {
    r.err = Errorf("lstat {}: {}", r.path, support::ErrnoText(errno));
    return r;
  }
  if (Error err = support::MkdirAll(fp::Dir(r.path), 0755)) {
    r.err = err;
    return r;
  }
  // A file that appeared since the check is still never overwritten, and a
  // failed write leaves no cut plugin that a later run would take as the human's.
  if (Error err = support::CreateFileSafely(r.path, OpenCodePluginSource, 0644)) {
    r.err = err;
    return r;
  }
  r.action = kActionWrote;
  return r;
}

// A missing file gives existed false and an empty object. Empty content or a JSON null gives
// existed true and an empty object. Any other non-object value is an error that names its kind.
Expected<JSONFile> readJSONOrEmpty(const std::string& path) {
  auto in = support::ReadLocalFile(path);
  if (!in) {
    if (in.error().NotExist) return JSONFile{};
    return Fail(in.error().Err);
  }
  JSONFile file;
  file.existed = true;
  if (in->empty()) return file;
  auto value = json::Parse(*in);
  if (!value) return Fail(WrapErrorf(value.error(), "parse {}: {}", path, value.error()));
  if (value->IsNull()) return file;
  if (!value->IsObject()) {
    Error reader =
        Errorf("json: cannot unmarshal {} into Go value of type map[string]interface {{}}", kindName(value->kind()));
    return Fail(WrapErrorf(reader, "parse {}: {}", path, reader));
  }
  file.object = std::move(value->AsObject());
  return file;
}

// A value at `key` that is not an object is discarded and replaced, so "hooks": [] becomes {}. The
// reference returned points into `m`.
json::Object& mapAt(json::Object& m, std::string_view key) {
  auto it = m.find(std::string(key));
  if (it == m.end()) {
    it = m.emplace(std::string(key), json::Value(json::Object{})).first;
  } else if (!it->second.IsObject()) {
    it->second = json::Value(json::Object{});
  }
  return it->second.AsObject();
}

// Gives an empty string when the key is missing or its value is not a string, so comparisons
// against it simply fail.
std::string str(const json::Object& m, std::string_view key) {
  auto it = m.find(std::string(key));
  if (it == m.end() || !it->second.IsString()) return {};
  return it->second.AsString();
}

// mapAt runs first, so settings that lack a "hooks" object gain one even when this returns false.
// The caller writes nothing in that case.
bool ensureClaudeHook(json::Object& settings, std::string_view event) {
  json::Object& hooks = mapAt(settings, "hooks");
  json::Array entries;
  // The entries are copied, changed, and stored back with insert_or_assign. A non-array value
  // under the event is replaced by a one-entry array.
  if (auto it = hooks.find(std::string(event)); it != hooks.end() && it->second.IsArray()) {
    entries = it->second.AsArray();
  }
  for (const json::Value& entry : entries) {
    if (!entry.IsObject()) continue;
    const json::Value* inner = entry.Find("hooks");
    if (inner == nullptr || !inner->IsArray()) continue;
    for (const json::Value& h : inner->AsArray()) {
      if (!h.IsObject()) continue;
      // The hook counts as present if any entry anywhere under the event holds it, whatever else
      // that entry contains.
      if (str(h.AsObject(), "type") == "command" && str(h.AsObject(), "command") == kHookCommand) return false;
    }
  }
  entries.push_back(hookEntry());
  hooks.insert_or_assign(std::string(event), json::Value(std::move(entries)));
  return true;
}

Error writeJSON(const std::string& path, const json::Object& object) {
  if (Error err = support::MkdirAll(fp::Dir(path), 0755)) return err;
  // The output is indented by two spaces and ends with a newline.
  std::string data = json::Write(json::Value(object), 2);
  data.push_back('\n');
  // The user's settings keep their mode, owner and other names, and a full
  // disk must not leave them cut in half.
  return support::WriteFileSafely(path, data, 0600);
}

}  // namespace tolvy::bootstrap
