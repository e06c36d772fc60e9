#include "support/json_value.h"

#include <nlohmann/json.hpp>

#include "support/json_number.h"
#include "support/json_string.h"
#include "support/record_node.h"
#include "support/utf8.h"

namespace tolvy::support::json {

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  const Object& o = AsObject();
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).Find(key));
}

Expected<Value> Parse(std::string_view text) {
  detail::JSONDocument doc;
  if (Error err = doc.Parse(text)) return Fail(err);
  return detail::ToValue(doc.Root());
}

namespace {

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

void appendAt(std::string& out, const Value& v, int indent, int depth) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return;
    case Value::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kNumber:
      AppendJSONNumber(out, v.AsNumber());
      return;
    case Value::Kind::kString:
      AppendJSONString(out, v.AsString());
      return;
    case Value::Kind::kArray: {
      const Array& a = v.AsArray();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ',';
        if (indent > 0) newline(out, indent, depth + 1);
        appendAt(out, a[i], indent, depth + 1);
      }
      if (indent > 0) newline(out, indent, depth);
      out += ']';
      return;
    }
    case Value::Kind::kObject: {
      const Object& o = v.AsObject();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(out, indent, depth + 1);
        AppendJSONString(out, key);
        out += indent > 0 ? ": " : ":";
        appendAt(out, member, indent, depth + 1);
      }
      if (indent > 0) newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

void Append(std::string& out, const Value& v, int indent) { appendAt(out, v, indent, 0); }

std::string Write(const Value& v, int indent) {
  std::string out;
  Append(out, v, indent);
  return out;
}

}  // namespace tolvy::support::json
