// The one-pass record decoder: reads JSON from the bytes of a body straight
// into a record, without a parsed tree, a repaired copy or a syntax pre-scan.
//
// It takes only the plain road. Anything off it fails the fast decode, and
// FromJSON then decodes the same body the slow way (syntax check with Go's
// messages, UTF-8 repair, lone-surrogate repair, a parsed tree), so that every
// error text and every unusual reading stays exactly the slow decoder's. Off
// the road are: any syntax error; invalid UTF-8 and escaped lone surrogates
// anywhere in the text; a number that a field takes and that lies beyond the
// range of a double or below its smallest value; a value of the wrong kind
// for its field; one field of a record hit twice in one object (the slow
// reader keeps only the last of repeated keys, at the place of the first);
// nesting deeper than kMaxFastDepth; json::Value fields; and floating fields
// narrower than a double.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/record.h"

namespace tolvy::support::detail::fast {

// Deeper nesting is left to the slow decoder, which knows Go's limit.
inline constexpr int kMaxFastDepth = 200;

// A number token as the slow parser classifies it: a '-' integer that fits
// int64, an unsigned integer that fits uint64, or any other number as a
// double (integers beyond 64 bits included, as the slow parser reads them).
struct Number {
  enum class Kind { kInteger, kUnsigned, kFloat } kind = Kind::kInteger;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }
  // The next byte after white space, or '\0' at the end (never a valid start).
  char Peek() {
    SkipSpace();
    return p_ < end_ ? *p_ : '\0';
  }
  bool Consume(char c) {
    if (Peek() != c) return false;
    ++p_;
    return true;
  }
  bool Literal(std::string_view word);  // after white space
  // A string at the cursor; the view holds until the next string is read.
  bool String(std::string_view& out);
  bool Number(fast::Number& out);
  // Any value, its syntax checked as strictly as one that is read; numbers
  // are not converted.
  bool Skip();
  bool Enter() { return ++depth_ <= kMaxFastDepth; }
  void Leave() { --depth_; }

 private:
  bool StringSlow(const char* start, std::string_view& out);

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
};

template <class T>
bool Decode(Cursor& c, T& out);

template <class T>
bool DecodeInteger(const Number& n, T& out) {
  if (n.kind == Number::Kind::kInteger) {
    if constexpr (std::is_signed_v<T>) {
      if (n.i < std::numeric_limits<T>::min() || n.i > std::numeric_limits<T>::max()) return false;
    } else {
      if (n.i < 0 || static_cast<uint64_t>(n.i) > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(n.i);
    return true;
  }
  if (n.kind == Number::Kind::kUnsigned && n.u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    out = static_cast<T>(n.u);
    return true;
  }
  return false;
}

// MatchField, with the common case first: a key spelt exactly as declared.
// Keys are distinct, so an exact match is the one MatchField would give; the
// length and first byte rule out nearly every other key without a compare.
template <size_t N>
int MatchKey(std::string_view key, const std::array<std::string_view, N>& keys) {
  if (!key.empty()) {
    for (size_t i = 0; i < N; ++i) {
      if (keys[i].size() == key.size() && keys[i][0] == key[0] &&
          std::memcmp(keys[i].data(), key.data(), key.size()) == 0) {
        return static_cast<int>(i);
      }
    }
  }
  return MatchField(key, keys.data(), N);
}

template <class R>
bool DecodeRecord(Cursor& c, R& out) {
  static constexpr auto kFields = RecordFields(std::type_identity<R>{});
  constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(kFields)>>;
  static_assert(kCount <= 64, "a record of more than 64 fields needs a wider mask");
  static constexpr auto kKeys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; }, kFields);
  if (!c.Enter()) return false;
  uint64_t seen = 0;
  if (!c.Consume('}')) {
    do {
      std::string_view key;
      if (c.Peek() != '"' || !c.String(key) || !c.Consume(':')) return false;
      int index = MatchKey(key, kKeys);
      if (index < 0) {
        if (!c.Skip()) return false;
        continue;
      }
      const uint64_t bit = uint64_t{1} << index;
      if (seen & bit) return false;
      seen |= bit;
      bool ok = false;
      [&]<size_t... I>(std::index_sequence<I...>) {
        ((static_cast<size_t>(index) == I ? (ok = Decode(c, out.*(std::get<I>(kFields).member)), true) : false) ||
         ...);
      }(std::make_index_sequence<kCount>{});
      if (!ok) return false;
    } while (c.Consume(','));
    if (!c.Consume('}')) return false;
  }
  c.Leave();
  return true;
}

template <class T>
bool Decode(Cursor& c, T& out) {
  const char next = c.Peek();
  if constexpr (kIsOptional<T>) {
    if (next == 'n') {
      if (!c.Literal("null")) return false;
      out.reset();
      return true;
    }
    if (!out.has_value()) out.emplace();
    return Decode(c, *out);
  } else if constexpr (kIsVector<T>) {
    if (next == 'n') {
      if (!c.Literal("null")) return false;
      out.clear();
      return true;
    }
    if (!c.Consume('[') || !c.Enter()) return false;
    out.clear();
    if (!c.Consume(']')) {
      do {
        if (!Decode(c, out.emplace_back())) return false;
      } while (c.Consume(','));
      if (!c.Consume(']')) return false;
    }
    c.Leave();
    return true;
  } else if constexpr (kIsMap<T>) {
    if (next == 'n') {
      if (!c.Literal("null")) return false;
      out.clear();
      return true;
    }
    if (!c.Consume('{') || !c.Enter()) return false;
    if (!c.Consume('}')) {
      do {
        std::string_view view;
        if (c.Peek() != '"' || !c.String(view)) return false;
        std::string key(view);
        if (!c.Consume(':')) return false;
        typename T::mapped_type elem{};
        if (!Decode(c, elem)) return false;
        out.insert_or_assign(std::move(key), std::move(elem));
      } while (c.Consume(','));
      if (!c.Consume('}')) return false;
    }
    c.Leave();
    return true;
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return false;
  } else {
    if (next == 'n') return c.Literal("null");
    if constexpr (std::is_same_v<T, bool>) {
      if (next == 't' && c.Literal("true")) {
        out = true;
        return true;
      }
      if (next == 'f' && c.Literal("false")) {
        out = false;
        return true;
      }
      return false;
    } else if constexpr (kIsInteger<T>) {
      Number n;
      return (next == '-' || (next >= '0' && next <= '9')) && c.Number(n) && DecodeInteger(n, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      if constexpr (sizeof(T) != sizeof(double)) return false;  // the slow decoder checks the narrower range
      Number n;
      if (!(next == '-' || (next >= '0' && next <= '9')) || !c.Number(n)) return false;
      out = n.kind == Number::Kind::kInteger    ? static_cast<double>(n.i)
            : n.kind == Number::Kind::kUnsigned ? static_cast<double>(n.u)
                                                : n.d;
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::string_view s;
      if (next != '"' || !c.String(s)) return false;
      out.assign(s);
      return true;
    } else if constexpr (std::is_same_v<T, Time>) {
      std::string_view s;
      if (next != '"' || !c.String(s)) return false;
      auto t = ParseRFC3339(s);
      if (!t) return false;
      out = *t;
      return true;
    } else if constexpr (Record<T>) {
      return next == '{' && c.Consume('{') && DecodeRecord(c, out);
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type: describe it with RecordFields");
    }
  }
}

}  // namespace tolvy::support::detail::fast

namespace tolvy::support::detail {

template <class T>
bool FastDecode(std::string_view body, T& out) {
  fast::Cursor c(body);
  if (!fast::Decode(c, out)) return false;
  c.SkipSpace();
  return c.AtEnd();
}

}  // namespace tolvy::support::detail
