/*
 * Turns template text into a tree of nodes and writes that tree out for given data. Parse runs a
 * one-shot parser that scans for "{{", splits each action into words and builds text, field and if
 * nodes, recursing through parseList and parseIf for nested ifs. Execute runs an executor over the
 * tree, resolving each field's path from the root value through TemplateValue::Find and writing
 * each piece to the Writer as soon as it is reached. The tree is held through a shared pointer to
 * const, so copies of a Template share one parsed tree.
 */
#include "support/template.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "support/quote.h"

namespace tolvy::support {

// ---- Values.

TemplateValue TemplateValue::Record(Fields fields) {
  TemplateValue v;
  v.kind_ = Kind::kRecord;
  v.fields_ = std::move(fields);
  return v;
}

// A linear scan that returns the first match, so of two fields with one name the earlier always
// wins.
const TemplateValue* TemplateValue::Find(std::string_view name) const {
  if (kind_ != Kind::kRecord) return nullptr;
  for (const auto& [key, value] : fields_) {
    if (key == name) return &value;
  }
  return nullptr;
}

// A record counts as true even with no fields, as an empty Go struct does.
bool TemplateValue::Truthy() const {
  switch (kind_) {
    case Kind::kNil:
      return false;
    case Kind::kText:
      return !text_.empty();
    case Kind::kInteger:
      return integer_ != 0;
    case Kind::kBool:
      return bool_;
    case Kind::kRecord:
      return true;
  }
  return false;
}

std::string TemplateValue::Print() const {
  // Go writes "<no value>" for a missing value at the top, "<nil>" inside a struct.
  if (kind_ == Kind::kNil) return "<no value>";
  return printNested();
}

// Field names are not written, only the values, one space apart: fields Name="Ada" and Age=36 give
// "{Ada 36}", and a nil field inside gives "<nil>".
std::string TemplateValue::printNested() const {
  switch (kind_) {
    case Kind::kNil:
      return "<nil>";
    case Kind::kText:
      return text_;
    case Kind::kInteger:
      return fmt::format("{}", integer_);
    case Kind::kBool:
      return bool_ ? "true" : "false";
    case Kind::kRecord: {
      std::string out = "{";
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) out += ' ';
        out += fields_[i].second.printNested();
      }
      out += '}';
      return out;
    }
  }
  return {};
}

namespace {

// Names the kind of the value a field lookup failed on, for the "in type" part of the error text.
std::string_view kindName(TemplateValue::Kind kind) {
  switch (kind) {
    case TemplateValue::Kind::kNil:
      return "nil";
    case TemplateValue::Kind::kText:
      return "text";
    case TemplateValue::Kind::kInteger:
      return "integer";
    case TemplateValue::Kind::kBool:
      return "bool";
    case TemplateValue::Kind::kRecord:
      return "record";
  }
  return "?";
}

}  // namespace

// ---- The parsed form.

struct Template::Node {
  enum class Kind { kText, kField, kIf };
  Kind kind = Kind::kText;
  std::string text;               // Text: the bytes to write; Field/If: the field as written (".A.B")
  std::vector<std::string> path;  // Field/If: the names after each dot (empty for ".")
  int line = 0, col = 0;          // Field/If: where the field stands (col counts bytes from 0)
  std::vector<Node> thenPart, elsePart;  // If
};

namespace {

using Node = Template::Node;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isIdentifier(std::string_view s) {
  // Used only to choose the "function not defined" error for a bare word such as "len".
  return !s.empty() && isIdentStart(s.front()) && std::all_of(s.begin(), s.end(), isIdentChar);
}

// ".", ".A" or ".A.B...": the names after the dots; nullopt when `word` is not a field.
std::optional<std::vector<std::string>> fieldPath(std::string_view word) {
  // ".A.B" gives ["A","B"]: at i=0 the scan takes "A" up to j=2, then from i=2 takes "B". ".A."
  // fails because nothing follows the last dot, and "..A" fails because a dot is followed by no
  // name.
  if (word.empty() || word.front() != '.') return std::nullopt;
  std::vector<std::string> path;
  if (word == ".") return path;
  size_t i = 0;
  while (i < word.size()) {
    if (word[i] != '.') return std::nullopt;
    size_t j = i + 1;
    if (j >= word.size() || !isIdentStart(word[j])) return std::nullopt;
    while (j < word.size() && isIdentChar(word[j])) ++j;
    path.emplace_back(word.substr(i + 1, j - i - 1));
    i = j;
  }
  return path;
}

// One action between the delimiters, split into words.
struct Action {
  std::string_view content;  // without the delimiters, white space trimmed
  std::vector<std::string_view> words;
  std::vector<size_t> wordOffsets;  // of each word in the whole text
  int line = 0;                      // of the opening delimiter
};

class parser {
 public:
  // Both views point into the caller's strings, which must outlive the parser; Parse keeps it only
  // for the one call.
  parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  Expected<std::vector<Node>> Run() {
    std::vector<Node> nodes;
    std::string_view stop;
    // At the top level an {{else}} or {{end}} is an error, so `stop` is never set here.
    if (Error err = parseList(nodes, /*inIf=*/false, stop)) return Fail(err);
    return nodes;
  }

 private:
  Error errorAt(int line, std::string_view msg) const {
    return Errorf("template: {}:{}: {}", name_, line, msg);
  }

  int lineOf(size_t offset) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  }
  // Bytes since the last newline before `offset`: in "ab\ncd", offset 4 finds the '\n' at 2 and
  // gives 4-2-1 = 1; offset 0 is handled first so offset-1 cannot wrap.
  int colOf(size_t offset) const {
    const size_t nl = text_.rfind('\n', offset == 0 ? 0 : offset - 1);
    if (offset == 0 || nl == std::string_view::npos) return static_cast<int>(offset);
    return static_cast<int>(offset - nl - 1);
  }

  // Reads the next action starting at pos_ (which is at "{{").
  Expected<Action> readAction() {
    Action a;
    a.line = lineOf(pos_);
    const size_t open = pos_ + 2;
    // The first "}}" ends the action, so an action cannot contain "}}".
    const size_t close = text_.find("}}", open);
    if (close == std::string_view::npos) return Fail(errorAt(a.line, "unclosed action"));
    size_t i = open;
    // Splits on white space only, so "{{.A}}" and "{{ .A }}" yield the same words.
    while (i < close) {
      while (i < close && isSpace(text_[i])) ++i;
      if (i >= close) break;
      size_t j = i;
      while (j < close && !isSpace(text_[j])) ++j;
      a.words.push_back(text_.substr(i, j - i));
      a.wordOffsets.push_back(i);
      i = j;
    }
    size_t b = open, e = close;
    while (b < e && isSpace(text_[b])) ++b;
    while (e > b && isSpace(text_[e - 1])) --e;
    a.content = text_.substr(b, e - b);
    // Moves past "}}", so the next list step starts at the following text.
    pos_ = close + 2;
    return a;
  }

  // Records the position of the field word itself, not of the "{{", so an execute error points at
  // the field.
  Node fieldNode(const Action& a, size_t word, std::vector<std::string> path) const {
    Node n;
    n.kind = Node::Kind::kField;
    n.text = std::string(a.words[word]);
    n.path = std::move(path);
    n.line = lineOf(a.wordOffsets[word]);
    n.col = colOf(a.wordOffsets[word]);
    return n;
  }

  Error unsupported(const Action& a) const {
    return errorAt(a.line, fmt::format("unsupported action {}", Quote(a.content)));
  }

  // Parses nodes into `out` until the end of the text (top level) or until
  // {{else}}/{{end}} inside an if, whose keyword is left in `stop`.
  Error parseList(std::vector<Node>& out, bool inIf, std::string_view& stop) {
    while (pos_ < text_.size()) {
      const size_t open = text_.find("{{", pos_);
      // Also true when no "{{" is left (npos), which turns the whole rest of the text into one
      // text node.
      if (open != pos_) {
        const size_t end = open == std::string_view::npos ? text_.size() : open;
        out.push_back(Node{.kind = Node::Kind::kText, .text = std::string(text_.substr(pos_, end - pos_))});
        pos_ = end;
        continue;
      }
      Expected<Action> a = readAction();
      if (!a) return a.error();
      const std::vector<std::string_view>& w = a->words;
      // "{{ }}" or "{{}}" has no words.
      if (w.empty()) return errorAt(a->line, "missing value for command");

      if (w[0] == "end" || w[0] == "else") {
        // "{{end x}}" is refused whole rather than read as end.
        if (w.size() > 1) return unsupported(*a);
        // fmt turns "{{{{" into "{{" and "}}}}" into "}}", so this reads "unexpected {{end}}".
        if (!inIf) return errorAt(a->line, fmt::format("unexpected {{{{{}}}}}", w[0]));
        stop = w[0];
        // Kept so parseIf can point at a second {{else}}.
        stopLine_ = a->line;
        return {};
      }
      if (w[0] == "if") {
        if (w.size() == 1) return errorAt(a->line, "missing value for if");
        std::optional<std::vector<std::string>> path = fieldPath(w[1]);
        // An if takes exactly one field; "{{if .A .B}}" or "{{if not .A}}" is refused.
        if (w.size() > 2 || !path) return unsupported(*a);
        Node n = fieldNode(*a, 1, std::move(*path));
        n.kind = Node::Kind::kIf;
        if (Error err = parseIf(n)) return err;
        out.push_back(std::move(n));
        continue;
      }
      if (std::optional<std::vector<std::string>> path = fieldPath(w[0]); path && w.size() == 1) {
        out.push_back(fieldNode(*a, 0, std::move(*path)));
        continue;
      }
      if (w.size() == 1 && isIdentifier(w[0])) {
        return errorAt(a->line, fmt::format("function {} not defined", Quote(w[0])));
      }
      // Everything else, such as "{{ .A .B }}" or "{{ range .X }}", lands here.
      return unsupported(*a);
    }
    // An if still open when the text runs out; the line is that of the text's end.
    if (inIf) return errorAt(lineOf(text_.size()), "unexpected EOF");
    return {};
  }

  // Reads the then part up to {{else}} or {{end}}; after {{else}} reads the else part, and a
  // second {{else}} there, as in "{{if .A}}x{{else}}y{{else}}z{{end}}", fails at that second
  // else's line.
  Error parseIf(Node& n) {
    std::string_view stop;
    if (Error err = parseList(n.thenPart, true, stop)) return err;
    if (stop == "end") return {};
    if (Error err = parseList(n.elsePart, true, stop)) return err;
    if (stop == "else") return errorAt(stopLine_, "expected end; found {{else}}");
    return {};
  }

  std::string_view name_;
  std::string_view text_;
  size_t pos_ = 0;
  int stopLine_ = 0;  // of the {{else}} or {{end}} that ended the last list
};

class executor {
 public:
  // Holds references only, to the template's name and the caller's writer, for the span of one
  // Execute.
  executor(const std::string& name, Writer& w) : name_(name), w_(w) {}

  // Each node is written when reached, so a failed write or lookup leaves what came before it
  // written. Both branches of an if are run with the same root data, so fields inside an if still
  // resolve from the top.
  Error Run(const std::vector<Node>& nodes, const TemplateValue& data) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::kText:
          if (Error err = w_.Write(n.text)) return err;
          break;
        case Node::Kind::kField: {
          Expected<const TemplateValue*> v = eval(n, data);
          if (!v) return v.error();
          if (Error err = w_.Write((*v)->Print())) return err;
          break;
        }
        case Node::Kind::kIf: {
          Expected<const TemplateValue*> v = eval(n, data);
          if (!v) return v.error();
          if (Error err = Run((*v)->Truthy() ? n.thenPart : n.elsePart, data)) return err;
          break;
        }
      }
    }
    return {};
  }

 private:
  // Starts at the root and steps through each name; an empty path (".") yields the root itself.
  // With path [A,B] where A is text, Find on the text returns null and the error reads "can't
  // evaluate field B in type text".
  Expected<const TemplateValue*> eval(const Node& n, const TemplateValue& data) const {
    const TemplateValue* v = &data;
    for (const std::string& name : n.path) {
      const TemplateValue* next = v->Find(name);
      if (next == nullptr) {
        return Fail(Errorf("template: {}:{}:{}: executing {} at <{}>: can't evaluate field {} in type {}", name_,
                           n.line, n.col, Quote(name_), n.text, name, kindName(v->kind())));
      }
      v = next;
    }
    return v;
  }

  const std::string& name_;
  Writer& w_;
};

}  // namespace

Expected<Template> Template::Parse(std::string_view name, std::string_view text) {
  Expected<std::vector<Node>> nodes = parser(name, text).Run();
  if (!nodes) return Fail(nodes.error());
  // The node tree is stored const and shared, so copying the Template copies no nodes.
  return Template(std::string(name), std::make_shared<const std::vector<Node>>(std::move(*nodes)));
}

Error Template::Execute(Writer& w, const TemplateValue& data) const {
  return executor(name_, w).Run(*nodes_, data);
}

}  // namespace tolvy::support
