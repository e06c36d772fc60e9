/*
 * Converts between the credentials file's YAML text and a fileSchema. decodeFile first rejects
 * unreadable bytes, then parses with yaml-cpp. A decoder then walks the tree, recording each
 * problem against its line instead of stopping at the first one. At the end, finish joins every
 * problem into one error. encodeFile writes the entries back in a single fixed layout, quoting
 * each value through the shared scalar helper.
 */
#include "credentials/file_format.h"

#include <map>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "support/yaml_text.h"

namespace tolvy::credentials {

namespace {

std::string kindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return "!!map";
    case YAML::NodeType::Sequence: return "!!seq";
    // Callers test for null before reporting a wrong kind, so the default case is only ever
    // reached by a scalar, which is named as a string.
    default: return "!!str";
  }
}

// yaml-cpp reads plain "~", "null", "Null", "NULL" and nothing at all as null.
bool isAbsent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// Collects the problems of one document, so a person repairing the file sees them all.
class decoder {
 public:
  void problem(const YAML::Node& node, std::string message) {
    problems_.push_back(fmt::format("line {}: {}", node.Mark().line + 1, message));
  }

  void wrongKind(const YAML::Node& node, std::string_view target) {
    problem(node, fmt::format("cannot unmarshal {} into {}", kindName(node), target));
  }

  // Any scalar reads as its text; null as the empty text.
  void text(const YAML::Node& node, std::string& out) {
    if (isAbsent(node)) {
      out.clear();
    } else if (node.IsScalar()) {
      out = support::yaml::ScalarText(node.Scalar());
    } else {
      wrongKind(node, "string");
    }
  }

  // Visits a mapping's pairs in order, refusing a key given twice.
  template <class Fn>
  void fields(const YAML::Node& map, Fn&& field) {
    std::map<std::string, int> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const YAML::Node k = it->first;
      // A mapping or sequence used as a key is skipped silently, neither read nor reported.
      if (!k.IsScalar()) continue;
      // seen keeps the line where each key first appeared; on a repeat, emplace leaves that line
      // in place so the message can point back to it, and the repeated value is never read.
      auto [where, fresh] = seen.emplace(k.Scalar(), k.Mark().line + 1);
      if (!fresh) {
        problem(k, fmt::format("mapping key \"{}\" already defined at line {}", k.Scalar(), where->second));
        continue;
      }
      field(k.Scalar(), YAML::Node(it->second));
    }
  }

  void entry(const YAML::Node& node, fileEntry& e) {
    if (isAbsent(node)) return;
    if (!node.IsMap()) return wrongKind(node, "credentials.fileEntry");
    fields(node, [&](const std::string& name, const YAML::Node& value) {
      if (name == "server") text(value, e.Server);
      else if (name == "account") text(value, e.Account);
      else if (name == "token") text(value, e.Token);
    });
  }

  void document(const YAML::Node& root, fileSchema& out) {
    if (isAbsent(root)) return;
    if (!root.IsMap()) return wrongKind(root, "credentials.fileSchema");
    fields(root, [&](const std::string& name, const YAML::Node& value) {
      if (name != "credentials" || isAbsent(value)) return;
      if (!value.IsSequence()) return wrongKind(value, "[]credentials.fileEntry");
      for (YAML::const_iterator it = value.begin(); it != value.end(); ++it) {
        const YAML::Node item = *it;
        // The entry is appended before it is filled, so a null item still takes a slot as an empty
        // entry.
        entry(item, out.Credentials.emplace_back());
      }
    });
  }

  Error finish() const {
    if (problems_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& p : problems_) text += "\n  " + p;
    return Error::Plain(std::move(text));
  }

 private:
  std::vector<std::string> problems_;
};

}  // namespace

Expected<fileSchema> decodeFile(std::string_view text) {
  if (std::string bad = support::yaml::UnreadableInput(text); !bad.empty()) return Fail(Error::Plain(std::move(bad)));
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  fileSchema out;
  decoder d;
  // Walking the nodes can throw as well, so its exceptions are turned into errors the same way as
  // the parser's.
  try {
    d.document(root, out);
  } catch (const YAML::Exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  if (Error err = d.finish()) return Fail(err);
  return out;
}

std::string encodeFile(const fileSchema& file) {
  // An empty list is written in flow style, which decodes back to an empty sequence.
  if (file.Credentials.empty()) return "credentials: []\n";
  std::string text = "credentials:\n";
  for (const fileEntry& e : file.Credentials) {
    text += "    - server: " + support::yaml::Scalar(e.Server) + "\n";
    text += "      account: " + support::yaml::Scalar(e.Account) + "\n";
    text += "      token: " + support::yaml::Scalar(e.Token) + "\n";
  }
  return text;
}

}  // namespace tolvy::credentials
