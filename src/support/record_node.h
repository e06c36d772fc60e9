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

// One value inside a JsonDocument; only ever used by reference.
class JsonNode;

enum class NodeKind { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kArray, kObject };

NodeKind KindOf(const JsonNode& n);
bool BoolOf(const JsonNode& n);
int64_t IntegerOf(const JsonNode& n);    // kInteger
uint64_t UnsignedOf(const JsonNode& n);  // kUnsigned (non-negative integers)
double FloatOf(const JsonNode& n);       // kFloat, kInteger or kUnsigned
const std::string& StringOf(const JsonNode& n);
size_t SizeOf(const JsonNode& n);        // elements of an array, members of an object
const JsonNode& ElementOf(const JsonNode& n, size_t i);
// Object members in the order of the text.
std::string_view MemberKey(const JsonNode& n, size_t i);
const JsonNode& MemberValue(const JsonNode& n, size_t i);
// "string", "number", "bool", "array", "object" or "null", as Go names them.
std::string_view KindName(const JsonNode& n);
// The number as text, for messages.
std::string NumberText(const JsonNode& n);
json::Value ToValue(const JsonNode& n);

class JsonDocument {
 public:
  JsonDocument();
  ~JsonDocument();
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // Parses one JSON value after replacing invalid UTF-8 by U+FFFD.
  Error Parse(std::string_view text);
  const JsonNode& Root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvy::support::detail
