// A generic JSON tree, as Go's encoding/json reads into `any`: numbers are
// doubles, objects are maps with sorted keys (the last of repeated keys wins).
// For files whose shape the program does not own, such as an agent's
// settings file, where unknown members must survive a read and a write.
//
// Such a file may nest as deep as the syntax check admits (10,000 levels), so
// nothing here takes stack per level: copying, comparing, writing and
// destroying a tree walk it with a stack on the heap.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace tolvy::support::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) : v_(static_cast<double>(i)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Value(const Value& other);
  // A value moved from is null.
  Value(Value&& other) noexcept : v_(std::move(other.v_)) { other.v_.emplace<std::nullptr_t>(); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (HoldsNested()) ReleaseNested();
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Accessors for the held kind; calling one for another kind throws
  // std::bad_variant_access, so check the kind first.
  bool AsBool() const { return std::get<bool>(v_); }
  double AsNumber() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  // The member `key` of an object; nullptr when this is not an object or has
  // no such member.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Whether this is an array or object with a member or element.
  bool HoldsNested() const {
    if (const Array* a = std::get_if<Array>(&v_)) return !a->empty();
    if (const Object* o = std::get_if<Object>(&v_)) return !o->empty();
    return false;
  }
  // Moves every nested container below this one out onto a list on the heap
  // and lets them go one at a time, each without anything nested left, so
  // that the destructors that follow stay one level deep.
  void ReleaseNested() noexcept;

  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

// Reads one JSON value (surrounding white space allowed, nothing else after
// it). Invalid UTF-8 in the text is replaced by U+FFFD first, as Go does.
// Errors read as Go's (JSONSyntaxError): "unexpected end of JSON input" for
// empty or blank text, "invalid character 'x' ..." for a fault.
Expected<Value> Parse(std::string_view text);

// Writes the value: indent 0 is compact; otherwise each member and element on
// its own line, nested by `indent` blanks, "key": value with one blank after
// the colon, "{}" and "[]" for empty containers. Keys are
// sorted, strings escaped as every JSON text of the program, numbers as
// FormatJSONNumber.
std::string Write(const Value& v, int indent = 0);
void Append(std::string& out, const Value& v, int indent = 0);

}  // namespace tolvy::support::json
