/*
 * Tests yaml::Scalar, which writes a string as a one-line YAML scalar: plain when IsSafePlain
 * allows it, and double-quoted with escapes otherwise. Every text in a list of awkward texts is
 * written, placed in a two-key document and read back with yaml-cpp, proving both the value and
 * the document structure survive. A second table fixes the exact output for chosen inputs.
 */
#include "support/yaml_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace tolvy::support::yaml {
namespace {

// Reads `key: <text>` back with yaml-cpp and returns the value as a string, or
// a marker when the reader sees something other than a string scalar.
std::string ReadBack(const std::string& written) {
  // The following "next: 1" line shows whether the written scalar spilled over into, or broke, the
  // rest of the mapping.
  YAML::Node doc = YAML::Load("key: " + written + "\nnext: 1\n");
  YAML::Node value = doc["key"];
  // A written text read as a sequence, a map or nothing at all is reported as a marker that can
  // never equal a real text.
  if (!value.IsScalar()) return "<not a scalar>";
  if (doc["next"].as<int>() != 1) return "<structure broken>";
  return value.Scalar();
}

// Texts that a careless writer would get wrong; each must come back unchanged.
const std::vector<std::string> kAwkward = {
    "", " ", "true", "True", "TRUE", "false", "yes", "No", "ON", "off", "y", "N", "null", "Null", "NULL", "~",
    "123", "-1", "+1", "0x1F", "0o17", "0b101", "017", "1_000", "1e3", "1E-3", ".5", "5.", "1:30",
    ".inf", "-.Inf", "+.INF", ".nan", ".NaN", "2001-12-14", "2001-12-14 21:59:43.10 -5", "<<", "=",
    ": ", "a: b", "a:", "a #b", "#x", "@x", "`x", "%x", "&x", "*x", "!x", "|x", ">x", "'x", "\"x", "-x", "- x",
    "?x", ":x", ",x", "[x", "]x", "{x", "}x", "a,b", "a[b]", "{a: b}", "---", "...", "--- x",
    " lead", "trail ", "\ttab", "tab\t", "line\nbreak", "cr\rlf", "\n", std::string("nul\0byte", 8), "bell\a", "esc\x1b",
    "del\x7f", "c1\xc2\x85", "nbsp\xc2\xa0", "\xc2\xa0lead", "ls\xe2\x80\xa8", "bom\xef\xbb\xbf", "zwsp\xe2\x80\x8b",
    "back\\slash", "\\", "quote\"inside", "it's", "Ünïcode", "日本語", "emoji \xf0\x9f\x98\x80", "\xf0\x9f\x98\x80",
    "https://tasks.example.com:8443/path?q=1#frag", "bot-my-repo", "PROJ", "45s", "1h0m0s", "1.5\xc2\xb5s",
};

TEST(YamlScalar, EveryAwkwardTextReadsBackUnchanged) {
  for (const std::string& s : kAwkward) {
    std::string written = Scalar(s);
    EXPECT_EQ(ReadBack(written), s) << "text: " << ::testing::PrintToString(s) << " written as: " << written;
    // The output must never hold a raw line break, so breaks inside the text have to be written as
    // escapes.
    EXPECT_EQ(written.find('\n'), std::string::npos) << written;
  }
}

TEST(YamlScalar, PlainOnlyForOrdinaryTexts) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"https://tasks.example.com", "https://tasks.example.com"},
      {"bot-my-repo", "bot-my-repo"},
      {"PROJ", "PROJ"},
      {"45s", "45s"},
      {"1m30s", "1m30s"},
      {"it's", "it's"},
      {"a#b", "a#b"},
      {"Ünïcode", "Ünïcode"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"Off", "\"Off\""},
      {"~", "\"~\""},
      {"123", "\"123\""},
      {"0x1F", "\"0x1F\""},
      {"1e3", "\"1e3\""},
      {".inf", "\".inf\""},
      {"-5s", "\"-5s\""},
      {"@x", "\"@x\""},
      {": ", "\": \""},
      {"a #b", "\"a #b\""},
      {"say \"hi\"", "say \"hi\""},
      {"\"hi\"", "\"\\\"hi\\\"\""},
      {"back\\slash\n", "\"back\\\\slash\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\t\r\x1b\x7f", "\"\\t\\r\\e\\x7F\""},
      {"nbsp\xc2\xa0", "\"nbsp\\u00A0\""},
      {"\xef\xbb\xbf", "\"\\uFEFF\""},
      {"\xf3\xa0\x80\x81", "\"\\U000E0001\""},
      // Bytes that are not UTF-8 cannot be written as such; they become U+FFFD.
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scalar(c.in), c.out) << ::testing::PrintToString(c.in);
    // IsSafePlain must be true exactly when Scalar returns its input unchanged.
    EXPECT_EQ(IsSafePlain(c.in), Scalar(c.in) == c.in) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace tolvy::support::yaml
