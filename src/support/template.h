// A small text-template engine in the manner of Go's text/template, limited
// to the actions the agent prompt needs:
//
//   {{ .Field }}  {{ .A.B }}  {{ . }}        write a value (unescaped)
//   {{ if .X }} ... {{ end }}                 write the part when .X is true
//   {{ if .X }} ... {{ else }} ... {{ end }}  choose between two parts
//
// Everything outside "{{" and "}}" is written unchanged, line breaks included.
// Truth follows Go: nil, the empty text, 0 and false are false; everything
// else (records included, like Go structs) is true. Error texts follow Go's:
//   parse:   template: NAME:LINE: unexpected EOF
//   execute: template: NAME:LINE:COL: executing "NAME" at <.A.B>: can't evaluate field B in type text
// A failed write is returned unchanged, and what was written before it stays
// written.
//
//   Expected<Template> t = Template::Parse("greeting", "Hi {{ .User.Name }}\n");
//   Error err = t->Execute(w, TemplateValue::Record({
//       {"User", TemplateValue::Record({{"Name", "Ada"}})},
//   }));
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/io.h"

namespace tolvy::support {

// One value of the data a template reads: nil, a text, an integer, a
// boolean, or a record of named values in a fixed order.
class TemplateValue {
 public:
  enum class Kind { kNil, kText, kInteger, kBool, kRecord };
  using Fields = std::vector<std::pair<std::string, TemplateValue>>;

  TemplateValue() = default;  // nil
  TemplateValue(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}
  TemplateValue(std::string_view text) : kind_(Kind::kText), text_(text) {}
  TemplateValue(const char* text) : kind_(Kind::kText), text_(text) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  TemplateValue(T n) : kind_(Kind::kInteger), integer_(n) {}
  TemplateValue(bool b) : kind_(Kind::kBool), bool_(b) {}

  // A record; a later field of the same name is never found.
  static TemplateValue Record(Fields fields);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t integer() const { return integer_; }
  bool boolean() const { return bool_; }
  const Fields& fields() const { return fields_; }
  // The record's field `name`, or null (also when this is not a record).
  const TemplateValue* Find(std::string_view name) const;

  // Go's truth for `if`.
  bool Truthy() const;
  // How a substitution writes the value: a text as is, an integer in
  // decimal, true/false, a record as Go prints a struct ("{a 1 {2 3}}"),
  // nil as "<no value>".
  std::string Print() const;

 private:
  std::string printNested() const;

  Kind kind_ = Kind::kNil;
  std::string text_;
  int64_t integer_ = 0;
  bool bool_ = false;
  Fields fields_;
};

class Template {
 public:
  // Parses `text` under `name` (which shows in error texts). Errors:
  // "unclosed action", "unexpected EOF" (an if without end),
  // "unexpected {{end}}", "unexpected {{else}}", "expected end; found {{else}}",
  // "missing value for command", "missing value for if",
  // "function %q not defined", and "unsupported action %q" for the rest of
  // Go's language.
  static Expected<Template> Parse(std::string_view name, std::string_view text);

  // Writes the template for `data` to `w`, piece by piece as Go does. A field
  // missing from a record, or read from a value that is no record, ends the
  // run with an error.
  Error Execute(Writer& w, const TemplateValue& data) const;

  const std::string& Name() const { return name_; }

  struct Node;  // the parsed form, defined where it is used

 private:
  Template(std::string name, std::shared_ptr<const std::vector<Node>> nodes)
      : name_(std::move(name)), nodes_(std::move(nodes)) {}

  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace tolvy::support
