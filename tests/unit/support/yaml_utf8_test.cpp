/*
 * Tests InputUTF8Error, which returns the first UTF-8 fault in YAML input, worded as Go's YAML
 * reader words it, or empty text when the encoding is sound. The cases and expected messages match
 * the encoding cases for UnreadableInput.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/quote.h"
#include "support/yaml_text.h"

namespace tolvy::support::yaml {
namespace {

TEST(YAMLInputUTF8, NamesTheFirstFaultAsGoReaderDoes) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Input starting with the UTF-16 byte order mark is not checked as UTF-8, so it returns empty
  // text.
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
  };
  // Quote makes the raw bytes readable in a failure message.
  for (const Case& c : cases) EXPECT_EQ(InputUTF8Error(c.text), c.want) << Quote(c.text);
}

}  // namespace
}  // namespace tolvy::support::yaml
