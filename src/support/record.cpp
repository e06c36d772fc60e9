/*
 * Holds the non-template helpers of the record JSON coder. They turn __PRETTY_FUNCTION__ text into
 * Go-style type names, note the first unencodable value in EncodeState, and build Go-style decode
 * error texts from DecodeContext. MatchField maps an object key to a field index, first exactly
 * and then under case folding.
 */
#include "support/record.h"

#include <algorithm>

#include "support/unicode.h"

namespace tolvy::support::detail {

namespace {

// The type named in a __PRETTY_FUNCTION__ text, as "ns::inner::Type".
std::string_view typeInPretty(std::string_view pretty) {
  // The type is read after "T = " and ends at ";" or "]". Without that marker the whole text is
  // returned.
  size_t start = pretty.find("T = ");
  if (start == pretty.npos) return pretty;
  start += 4;
  size_t end = pretty.find_first_of(";]", start);
  return pretty.substr(start, end == pretty.npos ? pretty.npos : end - start);
}

}  // namespace

// "tolvy::client::Task" becomes "client.Task", as Go names a type by its
// package and name; anonymous namespaces are skipped.
std::string QualifiedName(std::string_view pretty) {
  std::string_view full = typeInPretty(pretty);
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    size_t sep = full.find("::", pos);
    std::string_view part = full.substr(pos, sep == full.npos ? full.npos : sep - pos);
    // Empty parts and parts starting with "{" or "(", the anonymous-namespace spellings, are
    // dropped.
    if (!part.empty() && part.front() != '{' && part.front() != '(') parts.push_back(part);
    if (sep == full.npos) break;
    pos = sep + 2;
  }
  if (parts.empty()) return std::string(full);
  if (parts.size() == 1) return std::string(parts.back());
  // For example, the parts tolvy, client and Task give "client.Task".
  return std::string(parts[parts.size() - 2]) + "." + std::string(parts.back());
}

std::string ShortName(std::string_view pretty) {
  std::string_view full = typeInPretty(pretty);
  size_t sep = full.rfind("::");
  // Only the text after the last "::" is kept, so "tolvy::client::Task" gives "Task".
  return std::string(sep == full.npos ? full : full.substr(sep + 2));
}

void NoteNonFinite(EncodeState& st, double x) {
  // Only the first fault is kept; finite values and any later fault leave st.err unchanged.
  if (st.err || std::isfinite(x)) return;
  std::string_view text = std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf");
  st.err = Errorf("json: unsupported value: {}", text);
}

void AppendTime(std::string& out, const Time& t, EncodeState& st) {
  int64_t year = t.Civil().year;
  // The error is only noted; the time is still written so encoding can go on.
  if (!st.err && (year < 0 || year > 9999)) {
    st.err = Error::Plain(
        "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of "
        "range [0,9999]");
  }
  out += '"';
  out += FormatRFC3339Nano(t);
  out += '"';
}

Error TypeError(const DecodeContext& ctx, std::string_view value, const std::string& type) {
  // Fields are joined by dots; with structName "Task" and fields {"labels","id"} the message names
  // Task.labels.id.
  if (!ctx.structName.empty() || !ctx.fields.empty()) {
    std::string path;
    for (std::string_view f : ctx.fields) {
      if (!path.empty()) path += '.';
      path += f;
    }
    return Errorf("json: cannot unmarshal {} into Go struct field {}.{} of type {}", value,
                  ctx.structName, path, type);
  }
  return Errorf("json: cannot unmarshal {} into Go value of type {}", value, type);
}

Error RecordsTooDeep() { return Errorf("exceeded max depth of {} nested records", kMaxRecordNesting); }

Error NotAStringForTime() { return Error::Plain("Time.UnmarshalJSON: input is not a JSON string"); }

int MatchField(std::string_view key, const std::string_view* keys, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  auto ascii = [](std::string_view s) {
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  // Between two ASCII texts folding is ASCII letter case alone; only a
  // non-ASCII key (KELVIN SIGN for k, LONG S for s, ...) needs Unicode folding.
  const bool asciiKey = ascii(key);
  for (size_t i = 0; i < count; ++i) {
    // When both texts are ASCII, the lengths must match and each letter is lowered by adding 32
    // before comparing. Anything else goes to EqualFold.
    if (asciiKey && ascii(keys[i])) {
      if (keys[i].size() == key.size() &&
          std::equal(key.begin(), key.end(), keys[i].begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
          })) {
        return static_cast<int>(i);
      }
    } else if (EqualFold(keys[i], key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace tolvy::support::detail
