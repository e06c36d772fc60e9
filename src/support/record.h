// Records: plain structs whose fields are described once, and that one
// description drives JSON encoding and decoding.
//
//   struct Label { int64_t id = 0; std::string title; std::optional<bool> done; };
//   constexpr auto RecordFields(std::type_identity<Label>) {
//     return std::tuple{support::Field("id", &Label::id),
//                       support::Field("title", &Label::title, support::kOmitEmpty),
//                       support::Field("done", &Label::done, support::kOmitEmpty)};
//   }
//
// RecordFields is found by argument-dependent lookup, so declare it in the
// record's namespace. Member types: bool, integers, double, std::string,
// support::Time, json::Value, nested records, std::optional<X> (a reference
// that may be absent), std::vector<X>, std::map<std::string, X>, and
// std::optional<std::vector<X>> / std::optional<std::map<...>> where an absent
// list must be told apart from an empty one.
//
// Encoding (compact):
// - fields in declared order under their keys;
// - a kOmitEmpty field is left out when it holds false, 0, 0.0, "", an absent
//   optional, or an absent or empty list or map; a Time and a nested record
//   are never left out (the zero time travels as 0001-01-01T00:00:00Z);
// - an optional that holds a value travels even when the value is zero;
// - a plain std::vector or std::map field that is empty and not kOmitEmpty is
//   written as null (it stands for an absent list); an optional list writes
//   null when absent and [] when empty; top-level and nested-in-list values
//   write [] and {};
// - map keys in byte order; numbers as FormatJSONNumber; strings by
//   AppendJSONString; times by FormatRFC3339Nano.
//
// Decoding (FromJSON):
// - invalid UTF-8 in the body becomes U+FFFD before parsing;
// - a key matches the field with exactly that key, else the first field whose
//   key is equal under simple case folding; unknown keys are ignored; missing
//   keys leave the field as it was;
// - null makes an optional, list or map absent and leaves other fields as
//   they were (a null list element gives nullopt or a zero record);
// - a value of the wrong kind fails the whole decode: text or bool for a
//   number, a number with a fraction or outside the integer's range, a text
//   that is not RFC 3339 for a time, a non-object for a record.
//   Texts read as Go's: json: cannot unmarshal string into Go struct field
//   Task.id of type int64;
// - a number beyond the range of a double fails only where a member takes it
//   ("number overflow parsing '1e400'"); under an unknown key it is skipped
//   like any other value.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/json_number.h"
#include "support/json_string.h"
#include "support/json_value.h"
#include "support/record_node.h"
#include "support/time.h"

namespace tolvy::support {

struct OmitEmptyTag {};
inline constexpr OmitEmptyTag kOmitEmpty{};

// One field of a record: its JSON key, the member, and whether it is left
// out when empty.
template <class R, class M>
struct FieldSpec {
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

template <class R, class M>
constexpr FieldSpec<R, M> Field(std::string_view key, M R::*member) {
  return {key, member, false};
}
template <class R, class M>
constexpr FieldSpec<R, M> Field(std::string_view key, M R::*member, OmitEmptyTag) {
  return {key, member, true};
}

template <class T>
concept Record = std::is_class_v<T> && requires { RecordFields(std::type_identity<T>{}); };

namespace detail {

template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T>
struct IsVectorT : std::false_type {};
template <class T, class A>
struct IsVectorT<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMapT : std::false_type {};
template <class T, class C, class A>
struct IsMapT<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool kIsOptional = IsOptionalT<T>::value;
template <class T>
inline constexpr bool kIsVector = IsVectorT<T>::value;
template <class T>
inline constexpr bool kIsMap = IsMapT<T>::value;
template <class T>
inline constexpr bool kIsContainer = kIsVector<T> || kIsMap<T>;
template <class T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// Go-style type names for messages: "int64", "[]client.Label", "*string".
std::string QualifiedName(std::string_view pretty);
std::string ShortName(std::string_view pretty);

template <class T>
constexpr std::string_view PrettyName() {
  return __PRETTY_FUNCTION__;
}

template <class T>
std::string GoTypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kIsInteger<T>) {
    std::string name = std::is_signed_v<T> ? "int" : "uint";
    return name + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Time>) {
    return "time.Time";
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "interface {}";
  } else if constexpr (kIsOptional<T>) {
    using V = typename T::value_type;
    if constexpr (kIsContainer<V>) {
      return GoTypeName<V>();
    } else {
      // Appended rather than written as "*" + GoTypeName<V>(): GCC 12 at -O2
      // misreads that operator+ as an overlapping copy (-Wrestrict).
      return std::string("*").append(GoTypeName<V>());
    }
  } else if constexpr (kIsVector<T>) {
    return std::string("[]").append(GoTypeName<typename T::value_type>());
  } else if constexpr (kIsMap<T>) {
    return std::string("map[string]").append(GoTypeName<typename T::mapped_type>());
  } else {
    return QualifiedName(PrettyName<T>());
  }
}

template <class T>
const std::string& GoStructName() {
  static const std::string name = ShortName(PrettyName<T>());
  return name;
}

// ---- encoding ----

// Where the encoder notes the first value that has no JSON form (NaN, an
// infinity, a time outside years 0-9999); it still writes something.
struct EncodeState {
  Error err;
};

void NoteNonFinite(EncodeState& st, double x);
void AppendTime(std::string& out, const Time& t, EncodeState& st);

template <class T>
void Append(std::string& out, const T& v, EncodeState& st);

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (kIsOptional<T>) {
    if constexpr (kIsContainer<typename T::value_type>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (kIsContainer<T>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return v.IsNull();
  } else {
    return false;  // times and records always travel
  }
}

template <class R, class FR, class M>
void AppendField(std::string& out, const R& r, const FieldSpec<FR, M>& f, bool& first,
                 EncodeState& st) {
  const M& v = r.*(f.member);
  if (f.omitEmpty && IsEmptyValue(v)) return;
  if (!first) out += ',';
  first = false;
  AppendJSONString(out, f.key);
  out += ':';
  if constexpr (kIsContainer<M>) {
    if (v.empty()) {
      out += "null";
      return;
    }
  }
  Append(out, v, st);
}

template <class T>
void Append(std::string& out, const T& v, EncodeState& st) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (kIsInteger<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    NoteNonFinite(st, static_cast<double>(v));
    AppendJSONNumber(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    AppendJSONString(out, v);
  } else if constexpr (std::is_same_v<T, Time>) {
    AppendTime(out, v, st);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    json::Append(out, v);
  } else if constexpr (kIsOptional<T>) {
    if (v.has_value()) {
      Append(out, *v, st);
    } else {
      out += "null";
    }
  } else if constexpr (kIsVector<T>) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Append(out, e, st);
    }
    out += ']';
  } else if constexpr (kIsMap<T>) {
    out += '{';
    bool first = true;
    for (const auto& [key, e] : v) {
      if (!first) out += ',';
      first = false;
      AppendJSONString(out, key);
      out += ':';
      Append(out, e, st);
    }
    out += '}';
  } else if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    std::apply([&](const auto&... f) { (AppendField(out, v, f, first, st), ...); },
               RecordFields(std::type_identity<T>{}));
    out += '}';
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: describe it with RecordFields");
  }
}

// ---- decoding ----

// A record held inside another (a task's related tasks hold tasks) is
// decoded, copied, printed and let go by recursion, a few frames of the stack
// per record. A server nests them a level or two; an answer nesting them
// deeper than this is refused rather than allowed to exhaust the stack.
inline constexpr int kMaxRecordNesting = 100;

// Where in the document the decoder is, for Go-style messages.
struct DecodeContext {
  std::string_view structName;
  std::vector<std::string_view> fields;
  int records = 0;  // records open around the value being decoded
};

Error RecordsTooDeep();

Error TypeError(const DecodeContext& ctx, std::string_view value, const std::string& type);
Error NotAStringForTime();
// The index of the field that `key` selects among `keys`, or -1.
int MatchField(std::string_view key, const std::string_view* keys, size_t count);

template <class T>
Error Decode(const JSONNode& n, T& out, DecodeContext& ctx);

template <class T>
Error DecodeInteger(const JSONNode& n, T& out, DecodeContext& ctx) {
  NodeKind k = KindOf(n);
  if (k == NodeKind::kInteger) {
    int64_t v = IntegerOf(n);
    if constexpr (std::is_signed_v<T>) {
      if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(v);
        return {};
      }
    } else {
      if (v >= 0 && static_cast<uint64_t>(v) <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(v);
        return {};
      }
    }
  } else if (k == NodeKind::kUnsigned) {
    uint64_t v = UnsignedOf(n);
    if (v <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(v);
      return {};
    }
  } else if (k != NodeKind::kFloat) {
    return TypeError(ctx, KindName(n), GoTypeName<T>());
  }
  return TypeError(ctx, "number " + NumberText(n), GoTypeName<T>());
}

template <class R, class FR, class M>
Error DecodeField(const JSONNode& n, R& r, const FieldSpec<FR, M>& f, DecodeContext& ctx) {
  ctx.fields.push_back(f.key);
  Error err = Decode(n, r.*(f.member), ctx);
  ctx.fields.pop_back();
  return err;
}

template <class R>
Error DecodeRecord(const JSONNode& n, R& out, DecodeContext& ctx) {
  static constexpr auto kFields = RecordFields(std::type_identity<R>{});
  constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(kFields)>>;
  static constexpr auto kKeys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; }, kFields);
  for (size_t i = 0; i < SizeOf(n); ++i) {
    int index = MatchField(MemberKey(n, i), kKeys.data(), kCount);
    if (index < 0) continue;
    const JSONNode& value = MemberValue(n, i);
    std::string_view saved = ctx.structName;
    ctx.structName = GoStructName<R>();
    Error err;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((static_cast<size_t>(index) == I ? (err = DecodeField(value, out, std::get<I>(kFields), ctx), true)
                                        : false) ||
       ...);
    }(std::make_index_sequence<kCount>{});
    ctx.structName = saved;
    if (err) return err;
  }
  return {};
}

template <class T>
Error Decode(const JSONNode& n, T& out, DecodeContext& ctx) {
  NodeKind k = KindOf(n);
  if (k == NodeKind::kOverflow) return OverflowError(n);
  if constexpr (kIsOptional<T>) {
    if (k == NodeKind::kNull) {
      out.reset();
      return {};
    }
    if (!out.has_value()) out.emplace();
    return Decode(n, *out, ctx);
  } else if constexpr (kIsVector<T>) {
    if (k == NodeKind::kNull) {
      out.clear();
      return {};
    }
    if (k != NodeKind::kArray) return TypeError(ctx, KindName(n), GoTypeName<T>());
    out.clear();
    out.resize(SizeOf(n));
    for (size_t i = 0; i < out.size(); ++i) {
      if (Error err = Decode(ElementOf(n, i), out[i], ctx)) return err;
    }
    return {};
  } else if constexpr (kIsMap<T>) {
    if (k == NodeKind::kNull) {
      out.clear();
      return {};
    }
    if (k != NodeKind::kObject) return TypeError(ctx, KindName(n), GoTypeName<T>());
    for (size_t i = 0; i < SizeOf(n); ++i) {
      typename T::mapped_type elem{};
      if (Error err = Decode(MemberValue(n, i), elem, ctx)) return err;
      out.insert_or_assign(std::string(MemberKey(n, i)), std::move(elem));
    }
    return {};
  } else if constexpr (std::is_same_v<T, json::Value>) {
    Expected<json::Value> v = ToValue(n);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
  } else {
    if (k == NodeKind::kNull) return {};
    if constexpr (std::is_same_v<T, bool>) {
      if (k != NodeKind::kBool) return TypeError(ctx, KindName(n), "bool");
      out = BoolOf(n);
      return {};
    } else if constexpr (kIsInteger<T>) {
      return DecodeInteger(n, out, ctx);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (k != NodeKind::kInteger && k != NodeKind::kUnsigned && k != NodeKind::kFloat) {
        return TypeError(ctx, KindName(n), GoTypeName<T>());
      }
      double d = FloatOf(n);
      if (!std::isfinite(d) ||
          (sizeof(T) == 4 && std::fabs(d) > std::numeric_limits<float>::max())) {
        return TypeError(ctx, "number " + NumberText(n), GoTypeName<T>());
      }
      out = static_cast<T>(d);
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (k != NodeKind::kString) return TypeError(ctx, KindName(n), "string");
      out = StringOf(n);
      return {};
    } else if constexpr (std::is_same_v<T, Time>) {
      if (k != NodeKind::kString) return NotAStringForTime();
      auto t = ParseRFC3339(StringOf(n));
      if (!t) return t.error();
      out = *t;
      return {};
    } else if constexpr (Record<T>) {
      if (k != NodeKind::kObject) return TypeError(ctx, KindName(n), GoTypeName<T>());
      if (ctx.records >= kMaxRecordNesting) return RecordsTooDeep();
      ++ctx.records;
      Error err = DecodeRecord(n, out, ctx);
      --ctx.records;
      return err;
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type: describe it with RecordFields");
    }
  }
}

}  // namespace detail

// Appends the compact JSON of `v` (a record, a list or map of records, or any
// member type above).
template <class T>
void AppendJSON(std::string& out, const T& v) {
  detail::EncodeState st;
  detail::Append(out, v, st);
}

template <class T>
std::string ToJSON(const T& v) {
  std::string out;
  AppendJSON(out, v);
  return out;
}

// ToJSON that refuses what has no JSON form, with Go's texts:
// "json: unsupported value: NaN", and for a time outside years 0-9999
// "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year
// outside of range [0,9999]".
// MarshalJSON appending to `out`; on failure `out` holds what was written
// before the failure was noted.
template <class T>
Error AppendMarshalJSON(std::string& out, const T& v) {
  detail::EncodeState st;
  detail::Append(out, v, st);
  return st.err;
}

template <class T>
Expected<std::string> MarshalJSON(const T& v) {
  std::string out;
  if (Error err = AppendMarshalJSON(out, v)) return Fail(err);
  return out;
}

namespace detail {
// The one-pass decoder of record_fast.h: true when it read the whole body.
template <class T>
bool FastDecode(std::string_view body, T& out);
}  // namespace detail

// The decoder that judges every body: syntax check, UTF-8 repair, a parsed
// tree, then the record. FromJSON takes it only when the one pass fails.
template <class T>
Error SlowFromJSON(std::string_view body, T& out) {
  detail::JSONDocument doc;
  if (Error err = doc.Parse(body)) return err;
  detail::DecodeContext ctx;
  return detail::Decode(doc.Root(), out, ctx);
}

// Decodes `body` into `out` by the rules above. On failure `out` may be
// partly filled; callers hand in a fresh value and drop it on error.
//
// The body is read in one pass straight into `out`; whatever that pass does
// not take (record_fast.h) is decoded again from `out` as it was handed in by
// SlowFromJSON, so results and error texts are the slow decoder's.
template <class T>
Error FromJSON(std::string_view body, T& out) {
  T before = out;
  if (detail::FastDecode(body, out)) return {};
  out = std::move(before);
  return SlowFromJSON(body, out);
}

}  // namespace tolvy::support

// The one-pass decoder needs the descriptions above.
#include "support/record_fast.h"  // IWYU pragma: export
