#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "picker/fuzzy.h"

namespace tolvy::picker {
namespace {

TEST(FuzzyMatch, ReportsTheBestAlignmentAsByteOffsets) {
  struct Case {
    std::string query, text;
    std::optional<std::vector<int>> want;
  };
  const Case cases[] = {
      // A run of consecutive characters at a word start beats the first
      // greedy pick (0, 2, 8).
      {"app", "a plan app", std::vector<int>{7, 8, 9}},
      // A word start beats an earlier run inside a word.
      {"ph", "alpha phone", std::vector<int>{6, 7}},
      {"fb", "fooBar", std::vector<int>{0, 3}},
      {"tb", "test-build", std::vector<int>{0, 5}},
      {"wrk", "work", std::vector<int>{0, 2, 3}},
      // Offsets are bytes: each of é and ï takes two.
      {"c", "caf\xC3\xA9 c", std::vector<int>{0}},
      {"\xC3\xA9" "c", "caf\xC3\xA9 c", std::vector<int>{3, 6}},
      {"nc", "\xC3\x9Cn\xC3\xAF" "code", std::vector<int>{2, 5}},
      // Every query character must be found, in order, blanks included.
      {"a b", "ab", std::nullopt},
      {"a b", "xa yb", std::vector<int>{1, 2, 4}},
      {"pa", "ap", std::nullopt},
      {"xyz", "apps", std::nullopt},
      {"apps!", "apps", std::nullopt},
      {"", "anything", std::vector<int>{}},
      {"a", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzyMatch(c.query, c.text), c.want) << c.query << " in " << c.text;
  }
}

TEST(FuzzyMatch, LettersMatchUnderSimpleCaseFolding) {
  struct Case {
    std::string query, text;
    bool match;
  };
  const Case cases[] = {
      {"Ap", "apps", true},
      {"Ap", "APPS", true},
      {"WRK", "work", true},
      {"\xC3\xBC" "ber", "\xC3\x9C" "BER", true},             // über / ÜBER
      {"\xCF\x83", "\xCE\xA3", true},                          // σ / Σ
      {"\xCF\x82", "\xCE\xA3", true},                          // ς / Σ
      {"\xCF\x82", "\xCF\x83", true},                          // ς / σ fold together
      {"k", "\xE2\x84\xAA", true},                             // the Kelvin sign folds to k
      {"\xD0\xB4", "\xD0\x94\xD0\xBE\xD0\xBC", true},          // д / Дом
      {"\xC3\x9F", "\xE1\xBA\x9E", true},                       // ß / ẞ
      {"s", "\xC5\xBF", true},                                // s / ſ (long s)
      {"i", "\xC4\xB1", false},                               // dotless ı folds with I only in Turkish
      {"I", "\xC4\xB1", false},
      {"i", "\xC4\xB0", false},                               // nor İ with i
      {"u", "\xC3\xBC", false},                                // no accent stripping
      {"1", "I", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzyMatch(c.query, c.text).has_value(), c.match) << c.query << " in " << c.text;
  }
}

}  // namespace
}  // namespace tolvy::picker
