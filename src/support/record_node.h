// The parsed JSON that the record decoder walks. The parser's types stay in
// record_node.cpp so that headers describing records stay light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json_value.h"

namespace tolvy::support::detail {

// One value inside a JSONDocument; only ever used by reference.
class JSONNode;

// kOverflow is a number beyond the range of a double: it is an error only
// where it is converted (OverflowError), so that a member no field takes can
// hold one.
enum class NodeKind { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kArray, kObject, kOverflow };

NodeKind KindOf(const JSONNode& n);
bool BoolOf(const JSONNode& n);
int64_t IntegerOf(const JSONNode& n);    // kInteger
uint64_t UnsignedOf(const JSONNode& n);  // kUnsigned (non-negative integers)
double FloatOf(const JSONNode& n);       // kFloat, kInteger or kUnsigned
const std::string& StringOf(const JSONNode& n);
size_t SizeOf(const JSONNode& n);        // elements of an array, members of an object
const JSONNode& ElementOf(const JSONNode& n, size_t i);
// Object members in the order of the text.
std::string_view MemberKey(const JSONNode& n, size_t i);
const JSONNode& MemberValue(const JSONNode& n, size_t i);
// "string", "number", "bool", "array", "object" or "null", as Go names them.
std::string_view KindName(const JSONNode& n);
// The number as text, for messages.
std::string NumberText(const JSONNode& n);
// The parser's text for a kOverflow node: "number overflow parsing '1e400'".
Error OverflowError(const JSONNode& n);
// Fails on the first kOverflow number in the value, in the order of the text.
Expected<json::Value> ToValue(const JSONNode& n);

class JSONDocument {
 public:
  JSONDocument();
  ~JSONDocument();
  JSONDocument(const JSONDocument&) = delete;
  JSONDocument& operator=(const JSONDocument&) = delete;

  // Parses one JSON value after replacing invalid UTF-8 by U+FFFD. Numbers
  // beyond the range of a double become kOverflow nodes.
  Error Parse(std::string_view text);
  const JSONNode& Root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvy::support::detail
