#include "support/record_node.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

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

// The parser's messages quote the token they stopped at, and a number's
// digits can be many.
Error parserMessage(std::string_view what) {
  if (what.size() > kMaxParserMessageBytes) {
    return Error::Plain(ToValidUTF8(what.substr(0, kMaxParserMessageBytes)) + "…");
  }
  return Error::Plain(ToValidUTF8(what));
}

// Whether a number token that passed the syntax check lies beyond the range
// of a double, where the parser refuses it; below the smallest double it
// reads as zero and is no trouble.
bool beyondDouble(std::string_view token) {
  double d = 0;
  auto res = std::from_chars(token.data(), token.data() + token.size(), d);
  if (res.ec == std::errc()) return std::isinf(d);
  if (res.ec != std::errc::result_out_of_range) return false;
  // Out of range one way or the other: the power of ten of the leading digit
  // tells which.
  if (token.front() == '-') token.remove_prefix(1);
  const size_t intEnd = std::min(token.find_first_of(".eE"), token.size());
  int64_t power = 0;
  if (token.substr(0, intEnd) != "0") {
    power = static_cast<int64_t>(intEnd);
  } else if (intEnd < token.size() && token[intEnd] == '.') {
    size_t first = token.find_first_not_of('0', intEnd + 1);
    if (first == token.npos || token[first] < '1' || token[first] > '9') return false;  // zero
    power = -static_cast<int64_t>(first - intEnd - 1);
  }
  if (size_t e = token.find_first_of("eE"); e != token.npos) {
    bool negative = token[e + 1] == '-';
    int64_t exp = 0;
    for (size_t i = e + 1; i < token.size(); ++i) {
      if (token[i] >= '0' && token[i] <= '9') exp = std::min<int64_t>(exp * 10 + (token[i] - '0'), 1'000'000'000);
    }
    power += negative ? -exp : exp;
  }
  return power > 0;
}

// A number token beyond the range of a double: which number of the text it
// is (counting every number token), and where it stands.
struct HugeNumber {
  size_t ordinal;
  size_t at;
  size_t size;
};

// The text has passed the syntax check, so outside strings a '-' or a digit
// starts a number and the number's bytes are digits, '.', 'e', 'E', '+', '-'.
std::vector<HugeNumber> hugeNumbers(std::string_view text) {
  std::vector<HugeNumber> found;
  size_t ordinal = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = text.find_first_not_of("0123456789.eE+-", i);
    if (end == text.npos) end = text.size();
    if (beyondDouble(text.substr(i, end - i))) found.push_back({ordinal, i, end - i});
    ++ordinal;
    i = end - 1;
  }
  return found;
}

// Builds the parsed tree from the parser's events, on a stack of its own.
//
// The parser's own tree builder files each member straight into its object,
// whose members sit in one vector with constant keys: growing it copies the
// members already there, and a copy of a deeply nested member recurses once
// per level. Here an object's members are gathered in a vector that moves them
// as it grows and go into the object, made at its final size, once it ends;
// a repeated key keeps the place of the first and the value of the last, as
// with the parser's builder.
//
// The parser refuses a number beyond a double outright, yet such a number is
// an error only where a record field takes it: the text handed to the parser
// holds 0 in its place (`huge` lists them), and it is put back as its token in
// a binary value, a kind that JSON text never yields.
class TreeBuilder {
 public:
  TreeBuilder(Json& root, std::string_view text, const std::vector<HugeNumber>& huge)
      : root_(root), text_(text), huge_(huge) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t i) { return number(Json(i)); }
  bool number_unsigned(Json::number_unsigned_t u) { return number(Json(u)); }
  bool number_float(Json::number_float_t d, const std::string&) { return number(Json(d)); }
  bool string(std::string& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return put(Json::binary(std::vector<std::uint8_t>(b.begin(), b.end()))); }
  bool start_object(std::size_t) {
    open_.emplace_back().object = true;
    return true;
  }
  bool key(std::string& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Open done = std::move(open_.back());
    open_.pop_back();
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(done.members.size());
    for (auto& [k, v] : done.members) members[std::move(k)] = std::move(v);
    return put(std::move(object));
  }
  bool start_array(std::size_t) {
    open_.emplace_back();
    return true;
  }
  bool end_array() {
    Open done = std::move(open_.back());
    open_.pop_back();
    Json array(Json::value_t::array);
    array.get_ref<Json::array_t&>() = std::move(done.elements);
    return put(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Open {
    bool object = false;
    std::string key;  // of the member whose value comes next
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
  };

  bool put(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (Open& top = open_.back(); top.object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.elements.push_back(std::move(v));
    }
    return true;
  }

  bool number(Json&& v) {
    if (next_ < huge_.size() && huge_[next_].ordinal == ordinal_) {
      std::string_view token = text_.substr(huge_[next_].at, huge_[next_].size);
      v = Json::binary(std::vector<std::uint8_t>(token.begin(), token.end()));
      ++next_;
    }
    ++ordinal_;
    return put(std::move(v));
  }

  Json& root_;
  std::string_view text_;
  const std::vector<HugeNumber>& huge_;
  std::vector<Open> open_;
  size_t ordinal_ = 0;
  size_t next_ = 0;
  std::string error_;
};

// The parser's message without its tag.
std::string_view untagged(std::string_view what) {
  if (size_t close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return what;
}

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
    case Json::value_t::binary:
      return NodeKind::kOverflow;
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
    case NodeKind::kOverflow:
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
    case NodeKind::kOverflow: {
      const auto& token = J(n).get_binary();
      return std::string(token.begin(), token.end());
    }
    default:
      return std::string(KindName(n));
  }
}

Error OverflowError(const JSONNode& n) {
  return parserMessage("number overflow parsing '" + NumberText(n) + "'");
}

Expected<json::Value> ToValue(const JSONNode& n) {
  // Nodes are taken in the order of the text, so the overflow reported is
  // the first; a container is made at its final size before its elements
  // are filled in, so the places handed on stay where they are.
  struct Fill {
    const JSONNode* from;
    json::Value* to;
  };
  json::Value root;
  std::vector<Fill> pending{{&n, &root}};
  while (!pending.empty()) {
    const Fill f = pending.back();
    pending.pop_back();
    switch (KindOf(*f.from)) {
      case NodeKind::kOverflow:
        return Fail(OverflowError(*f.from));
      case NodeKind::kNull:
        break;
      case NodeKind::kBool:
        *f.to = json::Value(BoolOf(*f.from));
        break;
      case NodeKind::kInteger:
      case NodeKind::kUnsigned:
      case NodeKind::kFloat:
        *f.to = json::Value(FloatOf(*f.from));
        break;
      case NodeKind::kString:
        *f.to = json::Value(StringOf(*f.from));
        break;
      case NodeKind::kArray: {
        const size_t size = SizeOf(*f.from);
        *f.to = json::Value(json::Array(size));
        json::Array& a = f.to->AsArray();
        for (size_t i = size; i-- > 0;) pending.push_back({&ElementOf(*f.from, i), &a[i]});
        break;
      }
      case NodeKind::kObject: {
        const size_t size = SizeOf(*f.from);
        *f.to = json::Value(json::Object{});
        json::Object& o = f.to->AsObject();
        const size_t first = pending.size();
        for (size_t i = 0; i < size; ++i) {
          // A repeated key names one slot, and the later member fills it last.
          pending.push_back({&MemberValue(*f.from, i), &o[std::string(MemberKey(*f.from, i))]});
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
        break;
      }
    }
  }
  return root;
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
    std::string clean = fixLoneSurrogates(ToValidUTF8(text));
    std::vector<HugeNumber> huge = hugeNumbers(clean);
    std::string stand;
    if (!huge.empty()) {
      stand.reserve(clean.size());
      size_t from = 0;
      for (const HugeNumber& h : huge) {
        stand.append(clean, from, h.at - from);
        stand += '0';
        from = h.at + h.size;
      }
      stand.append(clean, from);
    }
    TreeBuilder builder(impl_->root, clean, huge);
    // The check above leaves the parser nothing to refuse; should it differ
    // on some text, its message stands, without its tag.
    if (!Json::sax_parse(huge.empty() ? clean : stand, &builder)) return parserMessage(untagged(builder.error()));
  } catch (const Json::exception& e) {
    return parserMessage(untagged(e.what()));
  }
  return {};
}

const JSONNode& JSONDocument::Root() const { return N(impl_->root); }

}  // namespace tolvy::support::detail
