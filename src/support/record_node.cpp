#include "support/record_node.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "support/json_number.h"
#include "support/json_syntax.h"
#include "support/utf8.h"

namespace tolvy::support::detail {

namespace {

using Json = nlohmann::ordered_json;

const Json& J(const JSONNode& n) { return *reinterpret_cast<const Json*>(&n); }
const JSONNode& N(const Json& j) { return *reinterpret_cast<const JSONNode*>(&j); }

constexpr size_t kMaxParserMessageBytes = 100;

int hex4(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int v = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Go reads an escaped UTF-16 surrogate that is not part of a pair as U+FFFD;
// the parser would refuse the whole text, so such escapes are rewritten first.
std::string fixLoneSurrogates(std::string text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      int r = hex4(text, i);
      if (r >= 0xD800 && r <= 0xDFFF) {
        int r2 = hex4(text, i + 6);
        if (r <= 0xDBFF && r2 >= 0xDC00 && r2 <= 0xDFFF) {
          i += 11;  // a valid pair
          continue;
        }
        text.replace(i + 2, 4, "fffd");
      }
      ++i;  // skip the escaped character
    }
  }
  return text;
}

}  // namespace

NodeKind KindOf(const JSONNode& n) {
  switch (J(n).type()) {
    case Json::value_t::boolean:
      return NodeKind::kBool;
    case Json::value_t::number_integer:
      return NodeKind::kInteger;
    case Json::value_t::number_unsigned:
      return NodeKind::kUnsigned;
    case Json::value_t::number_float:
      return NodeKind::kFloat;
    case Json::value_t::string:
      return NodeKind::kString;
    case Json::value_t::array:
      return NodeKind::kArray;
    case Json::value_t::object:
      return NodeKind::kObject;
    default:
      return NodeKind::kNull;
  }
}

bool BoolOf(const JSONNode& n) { return J(n).get<bool>(); }
int64_t IntegerOf(const JSONNode& n) { return J(n).get<int64_t>(); }
uint64_t UnsignedOf(const JSONNode& n) { return J(n).get<uint64_t>(); }
double FloatOf(const JSONNode& n) { return J(n).get<double>(); }
const std::string& StringOf(const JSONNode& n) { return J(n).get_ref<const std::string&>(); }
size_t SizeOf(const JSONNode& n) { return J(n).size(); }
const JSONNode& ElementOf(const JSONNode& n, size_t i) { return N(J(n)[i]); }

std::string_view MemberKey(const JSONNode& n, size_t i) {
  const auto& obj = J(n).get_ref<const Json::object_t&>();
  return (obj.begin() + static_cast<std::ptrdiff_t>(i))->first;
}

const JSONNode& MemberValue(const JSONNode& n, size_t i) {
  const auto& obj = J(n).get_ref<const Json::object_t&>();
  return N((obj.begin() + static_cast<std::ptrdiff_t>(i))->second);
}

std::string_view KindName(const JSONNode& n) {
  switch (KindOf(n)) {
    case NodeKind::kBool:
      return "bool";
    case NodeKind::kInteger:
    case NodeKind::kUnsigned:
    case NodeKind::kFloat:
      return "number";
    case NodeKind::kString:
      return "string";
    case NodeKind::kArray:
      return "array";
    case NodeKind::kObject:
      return "object";
    case NodeKind::kNull:
      break;
  }
  return "null";
}

std::string NumberText(const JSONNode& n) {
  switch (KindOf(n)) {
    case NodeKind::kInteger:
      return std::to_string(IntegerOf(n));
    case NodeKind::kUnsigned:
      return std::to_string(UnsignedOf(n));
    case NodeKind::kFloat: {
      double d = FloatOf(n);
      if (std::isinf(d)) return d < 0 ? "-1e+400" : "1e+400";  // beyond the double range
      return FormatJSONNumber(d);
    }
    default:
      return std::string(KindName(n));
  }
}

json::Value ToValue(const JSONNode& n) {
  switch (KindOf(n)) {
    case NodeKind::kNull:
      return json::Value();
    case NodeKind::kBool:
      return json::Value(BoolOf(n));
    case NodeKind::kInteger:
    case NodeKind::kUnsigned:
    case NodeKind::kFloat:
      return json::Value(FloatOf(n));
    case NodeKind::kString:
      return json::Value(StringOf(n));
    case NodeKind::kArray: {
      json::Array a;
      a.reserve(SizeOf(n));
      for (size_t i = 0; i < SizeOf(n); ++i) a.push_back(ToValue(ElementOf(n, i)));
      return json::Value(std::move(a));
    }
    case NodeKind::kObject: {
      json::Object o;
      for (size_t i = 0; i < SizeOf(n); ++i) o[std::string(MemberKey(n, i))] = ToValue(MemberValue(n, i));
      return json::Value(std::move(o));
    }
  }
  return json::Value();
}

struct JSONDocument::Impl {
  Json root;
};

JSONDocument::JSONDocument() : impl_(std::make_unique<Impl>()) {}
JSONDocument::~JSONDocument() = default;

Error JSONDocument::Parse(std::string_view text) {
  // The syntax is judged on the bytes as received, with Go's messages: the
  // parser's own messages quote the token it stopped at, which can be most
  // of a large body.
  if (std::string msg = JSONSyntaxError(text); !msg.empty()) return Error::Plain(std::move(msg));
  try {
    impl_->root = Json::parse(fixLoneSurrogates(ToValidUTF8(text)));
  } catch (const Json::exception& e) {
    // After the check above only a number beyond the range of a double gets
    // here ("number overflow parsing '1e400'"), and its digits can be many.
    std::string_view what = e.what();
    if (size_t close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos) {
      what.remove_prefix(close + 2);
    }
    if (what.size() > kMaxParserMessageBytes) {
      return Error::Plain(ToValidUTF8(what.substr(0, kMaxParserMessageBytes)) + "…");
    }
    return Error::Plain(ToValidUTF8(what));
  }
  return {};
}

const JSONNode& JSONDocument::Root() const { return N(impl_->root); }

}  // namespace tolvy::support::detail
