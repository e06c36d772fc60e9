/*
 * Tests the checks made on YAML input before it is parsed. UnreadableInput returns the first
 * fault, worded as Go's YAML reader words it, or empty text when the input may be read. ScalarText
 * repairs a scalar in which a lone byte 0x85 or 0xA0 stands for the code point of that number,
 * writing it as proper UTF-8, and leaves text that is already valid UTF-8 as it is.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/quote.h"
#include "support/yaml_text.h"

namespace tolvy::support::yaml {
namespace {

TEST(YAMLInput, NamesTheFirstFaultAsGoReaderDoes) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Encoding faults are named by kind: a bad first byte, a bad continuation byte, input that ends
  // mid-sequence, an overlong form, and a value that is not a character. Tab, CR and LF pass; NUL,
  // other C0 bytes, DEL and the last two multi-byte cases are refused as control characters.
  const Case cases[] = {
      {"server: https://x\n", ""},
      {"name: \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\n", ""},
      {std::string("\xff\xfes\0e\0", 6), ""},  // UTF-16 with its byte order mark is the reader's business
      {"id: \xbfROJ\n", "yaml: invalid leading UTF-8 octet"},
      {"id: caf\xe9 au lait\n", "yaml: invalid trailing UTF-8 octet"},
      {"id: caf\xc3", "yaml: incomplete UTF-8 octet sequence"},
      {"id: \xc0\xaf", "yaml: invalid length of a UTF-8 sequence"},
      {"id: \xed\xa0\x80", "yaml: invalid Unicode character"},
      {"id: \xf4\x90\x80\x80", "yaml: invalid Unicode character"},
      {"a:\tb\r\n  c: \xc2\x85 \xef\xbb\xbf\n", ""},
      {std::string("id: a\0b\n", 8), "yaml: control characters are not allowed"},
      {"id: \x01", "yaml: control characters are not allowed"},
      {"id: \x7f", "yaml: control characters are not allowed"},
      {"id: \xc2\x80", "yaml: control characters are not allowed"},
      {"id: \xef\xbf\xbe", "yaml: control characters are not allowed"},
  };
  // Quote makes the raw bytes readable in a failure message.
  for (const Case& c : cases) EXPECT_EQ(UnreadableInput(c.text), c.want) << Quote(c.text);
}

TEST(YAMLInput, ScalarTextMendsTheTwoBadlyDecodedEscapes) {
  EXPECT_EQ(ScalarText("a\x85" "b\xa0"), "a\u0085b\u00a0");
  EXPECT_EQ(ScalarText("\xa0\xa0"), "\u00a0\u00a0");
  // Text that is already right stays as it is.
  EXPECT_EQ(ScalarText("caf\xc3\xa9 \xc2\xa0 \u2028"), "caf\xc3\xa9 \xc2\xa0 \u2028");
  EXPECT_EQ(ScalarText(""), "");
}

}  // namespace
}  // namespace tolvy::support::yaml
