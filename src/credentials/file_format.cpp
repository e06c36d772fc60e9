#include "credentials/file_format.h"

#include <map>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "support/yaml_text.h"

namespace tolvy::credentials {

namespace {

std::string KindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return "!!map";
    case YAML::NodeType::Sequence: return "!!seq";
    default: return "!!str";
  }
}

// yaml-cpp reads plain "~", "null", "Null", "NULL" and nothing at all as null.
bool IsAbsent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// Collects the problems of one document, so a person repairing the file sees them all.
class Decoder {
 public:
  void Problem(const YAML::Node& node, std::string message) {
    problems_.push_back(fmt::format("line {}: {}", node.Mark().line + 1, message));
  }

  void WrongKind(const YAML::Node& node, std::string_view target) {
    Problem(node, fmt::format("cannot unmarshal {} into {}", KindName(node), target));
  }

  // Any scalar reads as its text; null as the empty text.
  void Text(const YAML::Node& node, std::string& out) {
    if (IsAbsent(node)) {
      out.clear();
    } else if (node.IsScalar()) {
      out = support::yaml::ScalarText(node.Scalar());
    } else {
      WrongKind(node, "string");
    }
  }

  // Visits a mapping's pairs in order, refusing a key given twice.
  template <class Fn>
  void Fields(const YAML::Node& map, Fn&& field) {
    std::map<std::string, int> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const YAML::Node k = it->first;
      if (!k.IsScalar()) continue;
      auto [where, fresh] = seen.emplace(k.Scalar(), k.Mark().line + 1);
      if (!fresh) {
        Problem(k, fmt::format("mapping key \"{}\" already defined at line {}", k.Scalar(), where->second));
        continue;
      }
      field(k.Scalar(), YAML::Node(it->second));
    }
  }

  void Entry(const YAML::Node& node, fileEntry& e) {
    if (IsAbsent(node)) return;
    if (!node.IsMap()) return WrongKind(node, "credentials.fileEntry");
    Fields(node, [&](const std::string& name, const YAML::Node& value) {
      if (name == "server") Text(value, e.Server);
      else if (name == "account") Text(value, e.Account);
      else if (name == "token") Text(value, e.Token);
    });
  }

  void Document(const YAML::Node& root, fileSchema& out) {
    if (IsAbsent(root)) return;
    if (!root.IsMap()) return WrongKind(root, "credentials.fileSchema");
    Fields(root, [&](const std::string& name, const YAML::Node& value) {
      if (name != "credentials" || IsAbsent(value)) return;
      if (!value.IsSequence()) return WrongKind(value, "[]credentials.fileEntry");
      for (YAML::const_iterator it = value.begin(); it != value.end(); ++it) {
        const YAML::Node item = *it;
        Entry(item, out.Credentials.emplace_back());
      }
    });
  }

  Error Finish() const {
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
  Decoder d;
  try {
    d.Document(root, out);
  } catch (const YAML::Exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  if (Error err = d.Finish()) return Fail(err);
  return out;
}

std::string encodeFile(const fileSchema& file) {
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
