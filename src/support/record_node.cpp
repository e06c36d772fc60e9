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

// Parses `text`, which holds the numbers `huge`. The parser refuses a number
// beyond a double outright, yet such a number is an error only where a record
// field takes it: each one is handed to the parser as 0 and put back as its
// token in a binary value, a kind that JSON text never yields.
Json parseWithHugeNumbers(std::string_view text, const std::vector<HugeNumber>& huge) {
  std::string stand;
  stand.reserve(text.size());
  size_t from = 0;
  for (const HugeNumber& h : huge) {
    stand.append(text, from, h.at - from);
    stand += '0';
    from = h.at + h.size;
  }
  stand.append(text, from);
  size_t ordinal = 0;
  size_t next = 0;
  return Json::parse(stand, [&](int, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::value || !parsed.is_number()) return true;
    if (next < huge.size() && huge[next].ordinal == ordinal) {
      std::string_view token = text.substr(huge[next].at, huge[next].size);
      parsed = Json::binary(std::vector<std::uint8_t>(token.begin(), token.end()));
      ++next;
    }
    ++ordinal;
    return true;
  });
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
  switch (KindOf(n)) {
    case NodeKind::kOverflow:
      return Fail(OverflowError(n));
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
      for (size_t i = 0; i < SizeOf(n); ++i) {
        Expected<json::Value> e = ToValue(ElementOf(n, i));
        if (!e) return e;
        a.push_back(std::move(*e));
      }
      return json::Value(std::move(a));
    }
    case NodeKind::kObject: {
      json::Object o;
      for (size_t i = 0; i < SizeOf(n); ++i) {
        Expected<json::Value> member = ToValue(MemberValue(n, i));
        if (!member) return member;
        o[std::string(MemberKey(n, i))] = std::move(*member);
      }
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
    std::string clean = fixLoneSurrogates(ToValidUTF8(text));
    std::vector<HugeNumber> huge = hugeNumbers(clean);
    impl_->root = huge.empty() ? Json::parse(clean) : parseWithHugeNumbers(clean, huge);
  } catch (const Json::exception& e) {
    // The check above leaves the parser nothing to refuse; should it differ
    // on some text, its message stands, without its tag.
    std::string_view what = e.what();
    if (size_t close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos) {
      what.remove_prefix(close + 2);
    }
    return parserMessage(what);
  }
  return {};
}

const JSONNode& JSONDocument::Root() const { return N(impl_->root); }

}  // namespace tolvy::support::detail
