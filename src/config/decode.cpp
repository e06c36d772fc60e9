/*
 * Decodes the workspace file's YAML into a Config. Decode first refuses unreadable input and
 * parses the text with yaml-cpp. It then walks the top mapping and the buckets and bot mappings
 * key by key, classifying each value with kindOf the way a YAML 1.2 core-schema reader would and
 * converting it with the decoder's typed readers. The decoder collects every problem with its
 * line, and finish joins them into one error, so one bad value does not hide the next. Unknown
 * keys are ignored, and fields decoded before an error stay in cfg.
 */
#include "config/decode.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "support/utf8.h"
#include "support/yaml_text.h"

namespace tolvy::config {

namespace {

// The kinds a YAML 1.2 reader gives a scalar, and the two collections.
enum class Kind { kNull, kBool, kInt, kFloat, kStr, kMap, kSeq };

std::string_view tagName(Kind k) {
  switch (k) {
    case Kind::kNull: return "!!null";
    case Kind::kBool: return "!!bool";
    case Kind::kInt: return "!!int";
    case Kind::kFloat: return "!!float";
    case Kind::kStr: return "!!str";
    case Kind::kMap: return "!!map";
    case Kind::kSeq: return "!!seq";
  }
  // Reached only for a value outside the enum.
  return "!!str";
}

bool allOf(std::string_view s, std::string_view allowed) {
  // Empty text has no digits, so a bare sign fails.
  if (s.empty()) return false;
  for (char c : s) {
    if (allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// An integer in the YAML 1.2 core schema: decimal with an optional sign,
// 0o octal or 0x hexadecimal (and 0b binary, which YAML 1.1 readers know).
std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  std::string_view digits = "0123456789";
  // The prefix needs at least one digit after it; "0x" alone stays base 10 and fails the digit
  // check.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    digits = base == 16 ? "0123456789abcdefABCDEF" : base == 8 ? "01234567" : "01";
    s.remove_prefix(2);
  }
  if (!allOf(s, digits)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // from_chars reports out of range past 2^64 - 1, which also refuses the text.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative side reaches one further: "-0x8000000000000000" has magnitude kMax + 1 and
    // gives INT64_MIN, while the same text without a sign is refused.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// Same shape as parseInt with no range check, so "99999999999999999999" is classed as !!int and
// then fails in Int as an int that does not fit.
bool looksInt(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    std::string_view digits = s[1] == 'x' ? "0123456789abcdefABCDEF" : s[1] == 'o' ? "01234567" : "01";
    return allOf(s.substr(2), digits);
  }
  return allOf(s, "0123456789");
}

bool looksFloat(std::string_view s) {
  static constexpr std::string_view kSpecial[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
                                                  "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  for (std::string_view w : kSpecial) {
    if (s == w) return true;
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  size_t i = 0, intDigits = 0, fracDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
  }
  // "." or "+." has no digits at all and is not a float; ".5" and "1." are.
  if (intDigits == 0 && fracDigits == 0) return false;
  // An exponent needs a digit: "1e3" is a float, while "1e" falls through to a string.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// "0", "+0" or "-0": the one unitless text that the duration grammar accepts.
bool unitlessZero(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s == "0";
}

// Explicit tags decide first; plain text is then resolved by content in null, bool, int, float
// order, with anything else a string.
Kind kindOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return Kind::kMap;
    case YAML::NodeType::Sequence: return Kind::kSeq;
    case YAML::NodeType::Null:
    // A missing node reads as null, just like an explicit one.
    case YAML::NodeType::Undefined: return Kind::kNull;
    case YAML::NodeType::Scalar: break;
  }
  const std::string& tag = node.Tag();
  // yaml-cpp gives quoted scalars the non-specific tag "!", so '12' is a string while 12 is an
  // int.
  if (tag == "tag:yaml.org,2002:str" || tag == "!") return Kind::kStr;
  if (tag == "tag:yaml.org,2002:int") return Kind::kInt;
  if (tag == "tag:yaml.org,2002:float") return Kind::kFloat;
  if (tag == "tag:yaml.org,2002:bool") return Kind::kBool;
  if (tag == "tag:yaml.org,2002:null") return Kind::kNull;
  const std::string& s = node.Scalar();
  // An empty plain value, as in "server:" with nothing after it, is null.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Kind::kNull;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") return Kind::kBool;
  if (looksInt(s)) return Kind::kInt;
  if (looksFloat(s)) return Kind::kFloat;
  return Kind::kStr;
}

// Collects the problems of one document, as a Go YAML reader reports them.
class decoder {
 public:
  void typeError(const YAML::Node& node, Kind kind, std::string_view target) {
    std::string value;
    if (kind != Kind::kMap && kind != Kind::kSeq) {
      std::string_view text = node.IsScalar() ? std::string_view(node.Scalar()) : std::string_view();
      // Texts of up to 10 bytes are shown whole; longer ones keep at most their first 7 bytes and
      // gain "...", so "abcdefghijk" shows as `abcdefg...`.
      if (text.size() > 10) {
        // Cut at a character boundary so the message stays valid UTF-8.
        size_t cut = 0;
        while (cut < text.size()) {
          // max with 1 keeps the loop moving over bytes that do not decode.
          size_t next = cut + std::max<size_t>(1, support::DecodeRune(text.substr(cut)).Size);
          if (next > 7) break;
          cut = next;
        }
        value = fmt::format(" `{}...`", text.substr(0, cut));
      } else {
        value = fmt::format(" `{}`", text);
      }
    }
    add(node, fmt::format("cannot unmarshal {}{} into {}", tagName(kind), value, target));
  }

  void add(const YAML::Node& node, std::string message) {
    errors_.push_back(fmt::format("line {}: {}", line(node), message));
  }

  // yaml-cpp counts lines from 0; messages count from 1.
  static int line(const YAML::Node& node) { return node.Mark().line + 1; }

  // Walks a mapping's pairs in order, refusing a key given twice.
  void fields(const YAML::Node& map, const std::function<void(const std::string&, const YAML::Node&)>& field) {
    std::map<std::string, int> seen;
    for (const auto& pair : map) {
      const YAML::Node key = pair.first;
      const YAML::Node value = pair.second;
      // Keys that are not scalars are skipped without a message.
      if (!key.IsScalar()) continue;
      auto [where, inserted] = seen.emplace(key.Scalar(), line(key));
      if (!inserted) {
        // The first value stays; the repeat is reported with both lines and its value is not read.
        add(key, fmt::format("mapping key \"{}\" already defined at line {}", key.Scalar(), where->second));
        continue;
      }
      field(key.Scalar(), value);
    }
  }

  void text(const YAML::Node& node, std::string& out) {
    Kind kind = kindOf(node);
    if (kind == Kind::kNull) {
      out.clear();
    } else if (kind == Kind::kMap || kind == Kind::kSeq) {
      typeError(node, kind, "string");
    } else {
      // Any scalar kind is accepted, so "server: 123" gives the text of 123.
      out = support::yaml::ScalarText(node.Scalar());
    }
  }

  void Int(const YAML::Node& node, int64_t& out) {
    Kind kind = kindOf(node);
    // Null sets zero; on a type error out keeps its previous value.
    if (kind == Kind::kNull) {
      out = 0;
      return;
    }
    std::optional<int64_t> v;
    // Only !!int values are parsed, so a quoted "12" or 1.5 is a type error.
    if (kind == Kind::kInt) v = parseInt(node.Scalar());
    if (!v) {
      typeError(node, kind, "int64");
      return;
    }
    out = *v;
  }

  void duration(const YAML::Node& node, support::Duration& out) {
    Kind kind = kindOf(node);
    if (kind == Kind::kNull) {
      out = support::Duration{0};
      return;
    }
    // Only a text with a unit counts: a bare number such as 30 is not taken
    // as seconds, and neither is a lone zero, which the duration grammar
    // itself would let through.
    if (kind == Kind::kStr && !unitlessZero(node.Scalar())) {
      // For example, 30s is a plain string and parses, while 30 is an !!int and is reported.
      if (Expected<support::Duration> d = support::ParseDuration(node.Scalar())) {
        out = *d;
        return;
      }
    }
    typeError(node, kind, "time.Duration");
  }

  // A nested record: a mapping, or null for "all zero".
  bool record(const YAML::Node& node, std::string_view target) {
    Kind kind = kindOf(node);
    if (kind == Kind::kMap) return true;
    // Null is not an error: the nested record keeps its zero fields.
    if (kind != Kind::kNull) typeError(node, kind, target);
    return false;
  }

  Error finish() const {
    if (errors_.empty()) return {};
    // One header line, then each message on its own line indented two spaces, in the order found.
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& e : errors_) text += "\n  " + e;
    return Error::Plain(std::move(text));
  }

 private:
  std::vector<std::string> errors_;
};

void decodeBuckets(decoder& d, const YAML::Node& node, Buckets& b) {
  if (!d.record(node, "config.Buckets")) return;
  d.fields(node, [&](const std::string& key, const YAML::Node& value) {
    if (key == "todo") d.Int(value, b.Todo);
    else if (key == "in_progress") d.Int(value, b.InProgress);
    else if (key == "in_review") d.Int(value, b.InReview);
    else if (key == "done") d.Int(value, b.Done);
    else if (key == "scrapped") d.Int(value, b.Scrapped);
  });
}

void decodeBot(decoder& d, const YAML::Node& node, Bot& b) {
  if (!d.record(node, "config.Bot")) return;
  d.fields(node, [&](const std::string& key, const YAML::Node& value) {
    if (key == "username") d.text(value, b.Username);
    else if (key == "user_id") d.Int(value, b.UserID);
  });
}

}  // namespace

Error Decode(std::string_view text, Config& cfg) {
  // A non-empty result from UnreadableInput is the error text itself, returned before any parsing.
  if (std::string bad = support::yaml::UnreadableInput(text); !bad.empty()) return Error::Plain(std::move(bad));
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error::Plain(e.what());
  } catch (const std::exception& e) {
    return Error::Plain(fmt::format("yaml: {}", e.what()));
  }
  decoder d;
  try {
    // An empty document is a null root: no fields, no errors, an all-zero record.
    if (d.record(root, "config.Config")) {
      d.fields(root, [&](const std::string& key, const YAML::Node& value) {
        if (key == "server") d.text(value, cfg.Server);
        else if (key == "project_id") d.Int(value, cfg.ProjectID);
        else if (key == "project_identifier") d.text(value, cfg.ProjectIdentifier);
        else if (key == "view_id") d.Int(value, cfg.ViewID);
        else if (key == "buckets") decodeBuckets(d, value, cfg.Buckets);
        else if (key == "bot") decodeBot(d, value, cfg.Bot);
        else if (key == "http_timeout") d.duration(value, cfg.HTTPTimeout);
      });
    }
  } catch (const std::exception& e) {
    // An exception while walking ends the decode; fields set before it remain in cfg.
    return Error::Plain(fmt::format("yaml: {}", e.what()));
  }
  return d.finish();
}

}  // namespace tolvy::config
