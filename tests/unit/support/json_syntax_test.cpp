#include <gtest/gtest.h>

#include <string>

#include "support/json_syntax.h"
#include "support/json_value.h"
#include "support/record.h"
#include "support/small_stack.h"

namespace jsonsyntaxtest {

using tolvy::Error;
using tolvy::support::JSONSyntaxError;

struct Item {
  int64_t id = 0;
  std::string title;
};
constexpr auto RecordFields(std::type_identity<Item>) {
  return std::tuple{tolvy::support::Field("id", &Item::id), tolvy::support::Field("title", &Item::title)};
}

// Every way of reading JSON reports the same text for the same bad input.
void ExpectMessage(const std::string& body, const std::string& want) {
  EXPECT_EQ(JSONSyntaxError(body), want) << body;
  Item item;
  Error err = tolvy::support::FromJSON(body, item);
  ASSERT_TRUE(err) << body;
  EXPECT_EQ(err.Message(), want) << body;
  auto v = tolvy::support::json::Parse(body);
  ASSERT_FALSE(v.has_value()) << body;
  EXPECT_EQ(v.error().Message(), want) << body;
}

TEST(JSONSyntax, MessagesNameTheOffendingByteAsGoDoes) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \r\n\t", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"{\"id\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"<html><body>Bad gateway</body></html>", "invalid character '<' looking for beginning of value"},
      {"{\"id\" 1}", "invalid character '1' after object key"},
      {"{\"id\":1 \"title\":\"x\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"id\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"id\":1} {}", "invalid character '{' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      // The end of the text reads as a space, as in Go.
      {"-", "invalid character ' ' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"[1e+x]", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"[trUe]", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      // A byte of a multi-byte character is named as the rune of its value.
      {"\xff", "invalid character 'ÿ' looking for beginning of value"},
      {"\xc2\x85", "invalid character 'Â' looking for beginning of value"},
      {"[\x85]", "invalid character '\\u0085' looking for beginning of value"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
  };
  for (const Case& c : cases) ExpectMessage(c.body, c.want);
}

TEST(JSONSyntax, AcceptsWhatGoAccepts) {
  const std::string ok[] = {
      "{\"id\":1,\"title\":\"x\"}",
      "  {\"a\":[1,-0.5e+3,0,-0,1E9,true,false,null,\"\\u00e9\\n\\/\"],\"b\":{}}  \n",
      "\"\xff\xfe\"",  // invalid UTF-8 inside a string is decoded, not refused
      "\"\\ud800\"",   // so is a lone surrogate
      "[]",
      "7",
  };
  for (const std::string& body : ok) {
    EXPECT_EQ(JSONSyntaxError(body), "") << body;
    EXPECT_TRUE(tolvy::support::json::Parse(body).has_value()) << body;
  }
}

// The deepest nesting accepted reads, writes and is let go of on a stack of
// one mebibyte, as a process started under `prlimit --stack=1048576` has.
TEST(JSONSyntax, DeepestAcceptedNestingReadsAndWrites) {
  const std::string deepest = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(JSONSyntaxError(deepest), "");
  bool ok = false;
  tolvy::testsupport::RunOnSmallStack([&] {
    auto v = tolvy::support::json::Parse(deepest);
    ok = v.has_value() && tolvy::support::json::Write(*v) == deepest;
  });
  EXPECT_TRUE(ok);
}

// Go reads such a number and then refuses it as a float64; here the parser
// refuses it. Either way the decode fails, and the message stays short.
TEST(JSONSyntax, NumberBeyondADoubleIsRefused) {
  EXPECT_EQ(JSONSyntaxError("[1e400]"), "");
  auto v = tolvy::support::json::Parse("[1e400]");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message(), "number overflow parsing '1e400'");
}

// A large bad answer must not turn into an equally large message: the
// message travels into the error envelope, one line on standard error.
TEST(JSONSyntax, MessageOfAHugeBadBodyStaysShort) {
  const size_t n = 8u << 20;
  const std::string bodies[] = {
      std::string(n, 'a'),                                   // one long bad token
      "\"" + std::string(n, 'b'),                            // a string never closed
      "[" + std::string(n, '9') + "x]",                      // a number with a bad end
      "{\"title\":\"" + std::string(n, 'c') + "\"" + "}}",  // trailing junk
      "{\"id\":1" + std::string(n, '0') + "}",                 // a field's number beyond any double
  };
  for (const std::string& body : bodies) {
    Item item;
    Error err = tolvy::support::FromJSON(body, item);
    ASSERT_TRUE(err);
    EXPECT_LE(err.Message().size(), 110u) << err.Message().substr(0, 200);
  }
}

}  // namespace jsonsyntaxtest
