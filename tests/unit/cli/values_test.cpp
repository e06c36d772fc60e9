/*
 * Tests the value parsers behind flags. ParseInt64 and ParseBool accept the Go literal spellings
 * the test names cite and fail with strconv-style messages that quote the input; ReadCSVRecord and
 * WriteCSVRecord split and join one comma-separated record. Each table case is checked on its own,
 * and the last test writes fields and reads them back to show that the two CSV functions agree.
 */
#include <gtest/gtest.h>

#include "cli/values.h"

namespace tolvy::cli {
namespace {

TEST(ParseInt64, AcceptsGoIntegerLiterals) {
  struct Case {
    const char* in;
    int64_t want;
  };
  // A prefix picks the base: 0x is hex, 0b binary, and 0o or a bare leading 0 octal, so -010 is
  // -8. An underscore may sit between digits or right after a prefix, as in 0x_1f = 31, and the
  // full int64 range, including its minimum, is accepted.
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"+42", 42},
      {"-42", -42},
      {"010", 8},  // a leading zero means octal
      {"-010", -8},
      {"0o17", 15},
      {"0O17", 15},
      {"0x1F", 31},
      {"0XfF", 255},
      {"-0x10", -16},
      {"0b101", 5},
      {"0B11", 3},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"0b1_0", 2},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto got = ParseInt64(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseInt64, RefusesWithGoErrorTexts) {
  struct Case {
    const char* in;
    const char* why;
  };
  // Only one sign is allowed and it must be followed by digits, so --1 fails. 0_ fails while 0_7
  // passes because an underscore must be followed by a digit. 0x8000000000000000 is 2^63, one past
  // the maximum.
  const Case cases[] = {
      {"", "invalid syntax"},
      {"-", "invalid syntax"},
      {"+", "invalid syntax"},
      {"abc", "invalid syntax"},
      {" 1", "invalid syntax"},
      {"1 ", "invalid syntax"},
      {"1.5", "invalid syntax"},
      {"08", "invalid syntax"},  // 8 is no octal digit
      {"0x", "invalid syntax"},
      {"0b", "invalid syntax"},
      {"0b102", "invalid syntax"},
      {"0xg", "invalid syntax"},
      {"_1", "invalid syntax"},
      {"1_", "invalid syntax"},
      {"1__0", "invalid syntax"},
      {"0_", "invalid syntax"},
      {"--1", "invalid syntax"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"99999999999999999999", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      // The overflow is found before the bad character.
      {"99999999999999999999x", "value out of range"},
  };
  for (const auto& c : cases) {
    auto got = ParseInt64(c.in);
    ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
    // Each message has the fixed prefix, the input in double quotes and then the reason.
    EXPECT_EQ(got.error().Message(), std::string("strconv.ParseInt: parsing \"") + c.in + "\": " + c.why);
  }
}

TEST(ParseInt64, QuotesTheInputInTheError) {
  // The input is quoted with escapes, so the quote and the newline appear as \" and \n inside the
  // message.
  auto got = ParseInt64("a\"b\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "strconv.ParseInt: parsing \"a\\\"b\\n\": invalid syntax");
}

// The six true and six false spellings are accepted; mixed case such as tRUE, a leading space, and
// words like yes or on are refused.
TEST(ParseBool, AcceptsExactlyGoSpellings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto got = ParseBool(s);
    ASSERT_TRUE(got) << s;
    EXPECT_TRUE(*got) << s;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto got = ParseBool(s);
    ASSERT_TRUE(got) << s;
    EXPECT_FALSE(*got) << s;
  }
  for (const char* s : {"", "yes", "tRUE", "on", "2", " true"}) {
    auto got = ParseBool(s);
    ASSERT_FALSE(got) << s;
    EXPECT_EQ(got.error().Message(), std::string("strconv.ParseBool: parsing \"") + s + "\": invalid syntax");
  }
}

TEST(ReadCSVRecord, SplitsOneRecord) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V want;
  };
  // Fields keep their spaces. A quote marks a quoted field only at the start of a field, and a
  // doubled quote inside stands for one quote. A trailing \r or \r\n ends the record, and a CRLF
  // inside quotes reads as \n.
  const Case cases[] = {
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {" a , b ", {" a ", " b "}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"filter=done = true", {"filter=done = true"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"\n\nx,y", {"x", "y"}},  // empty lines before the record are skipped
      {"a,b\nc,d", {"a", "b"}},  // only the first record counts
      {"\"two\nlines\",z", {"two\nlines", "z"}},
      {"\"crlf\r\ninside\"", {"crlf\ninside"}},
  };
  for (const auto& c : cases) {
    auto got = ReadCSVRecord(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ReadCSVRecord, RefusesMisplacedQuotesWithPosition) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Columns count from 1: in a"b the stray quote is byte 2, and "abc runs off the end at column 5.
  // An error on a later line names both the line where the record started and the error line, and
  // input holding no record gives EOF.
  const Case cases[] = {
      {"a\"b", "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"x,key=\"v\"", "parse error on line 1, column 7: bare \" in non-quoted-field"},
      {"\"ab\"c", "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"\"abc", "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\"a\nb", "record on line 1; parse error on line 2, column 2: extraneous or missing \" in quoted-field"},
      {"\n", "EOF"},
  };
  for (const auto& c : cases) {
    auto got = ReadCSVRecord(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
}

// A field is quoted when it holds a comma, a quote or a newline or begins with a space; inside
// quotes a quote is doubled, an empty field stays bare, and no fields give "".
TEST(WriteCSVRecord, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(WriteCSVRecord({}), "");
  EXPECT_EQ(WriteCSVRecord({"a", "b"}), "a,b");
  EXPECT_EQ(WriteCSVRecord({"a,b", "x\"y", " lead", "", "multi\nline"}),
            "\"a,b\",\"x\"\"y\",\" lead\",,\"multi\nline\"");
  // What the writer produces reads back as the same fields.
  std::vector<std::string> fields = {"a,b", "x\"y", " lead", "plain"};
  auto back = ReadCSVRecord(WriteCSVRecord(fields));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fields);
}

}  // namespace
}  // namespace tolvy::cli
