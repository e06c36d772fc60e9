/*
 * Checks how a flat project list becomes an ordered forest and how flatten turns it into filtered
 * rows. buildForest nests each project under the parent named by the fourth argument of Add,
 * orders siblings by the third argument and then by title, and makes roots of orphans and of
 * projects on parent loops. flatten walks the forest depth first and, for a query, keeps matching
 * rows with their ancestors, dimming ancestors that do not match, and records matched character
 * positions. matchTitle and byteToRuneIndexes are checked directly.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "picker/tree.h"

namespace tolvy::picker {
namespace {

using testutil::Projects;

// "Title@depth", "~" for dimmed, and the matched positions in braces.
std::vector<std::string> Describe(const std::vector<row>& rows) {
  std::vector<std::string> out;
  for (const row& r : rows) {
    // The create row has no project, so it is shown as "(create)".
    std::string s = r.isCreate() ? "(create)" : r.project->Title;
    s += fmt::format("@{}", r.depth);
    if (r.dimmed) s += "~";
    if (!r.matches.empty()) {
      s += "{";
      for (size_t i = 0; i < r.matches.size(); ++i) {
        if (i > 0) s += ',';
        s += std::to_string(r.matches[i]);
      }
      s += "}";
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> Rows(const Projects& p, std::string_view query) {
  return Describe(flatten(buildForest(p.list()), query));
}

// B's key 1 sorts before A's 2; C names A (ID 1) as parent, so it nests at depth 1 and follows A
// in the rows.
TEST(Forest, NestsOrdersAndNumbersLevels) {
  Projects p;
  const client::Project* a = p.Add(1, "A", 2);
  p.Add(2, "B", 1);
  p.Add(3, "C", 1, 1);
  std::vector<node> forest = buildForest(p.list());
  ASSERT_EQ(forest.size(), 2u);
  EXPECT_EQ(forest[0].project->Title, "B");
  EXPECT_EQ(forest[1].project, a);  // the caller's record itself
  ASSERT_EQ(forest[1].children.size(), 1u);
  EXPECT_EQ(forest[1].children[0].project->Title, "C");
  EXPECT_EQ(forest[1].children[0].depth, 1);
  EXPECT_EQ(Rows(p, ""), (std::vector<std::string>{"B@0", "A@0", "C@1"}));
}

// -1.5 sorts first, then 0, then 5; within key 5 titles compare by bytes, so "Zeta" precedes
// "alpha". Under alpha, c (key 1) comes first, then a and b (key 2) by title.
TEST(Forest, SiblingOrder) {
  Projects p;
  p.Add(1, "alpha", 5);
  p.Add(2, "Zeta", 5);
  p.Add(3, "same", 0);
  p.Add(4, "same", 0);
  p.Add(5, "neg", -1.5);
  p.Add(6, "b", 2, 1);
  p.Add(7, "a", 2, 1);
  p.Add(8, "c", 1, 1);
  std::vector<node> forest = buildForest(p.list());
  std::vector<int64_t> ids;
  for (const node& n : forest) ids.push_back(n.project->ID);
  // Equal titles keep their listed order; upper case sorts before lower case.
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 3, 4, 2, 1}));
  EXPECT_EQ(Rows(p, ""), (std::vector<std::string>{"neg@0", "same@0", "same@0", "Zeta@0", "alpha@0", "c@1", "a@1",
                                                   "b@1"}));
}

// The absent entry is skipped; Orphan's parent 99 is not listed, so it becomes a root and keeps
// its own child.
TEST(Forest, OrphansAndAbsentEntries) {
  Projects p;
  p.Add(1, "Top");
  p.AddAbsent();
  p.Add(2, "Orphan", 1, 99);  // its parent is not in the list (archived, say)
  p.Add(3, "Under orphan", 0, 2);
  EXPECT_EQ(Rows(p, ""), (std::vector<std::string>{"Top@0", "Orphan@0", "Under orphan@1"}));
}

// Every project on a parent cycle becomes a root in key order, while projects hanging off a cycle
// stay nested: Below A under PingA, Tail under Loop end.
TEST(Forest, ProjectsOnParentLoopsBecomeRoots) {
  Projects p;
  p.Add(1, "Self", 1, 1);            // its own parent
  p.Add(2, "PingA", 2, 3);           // 2 and 3 name each other
  p.Add(3, "PongB", 3, 2);
  p.Add(4, "Below A", 0, 2);         // hangs under a loop member
  p.Add(5, "R1", 4, 7);              // 5 -> 7 -> 6 -> 5
  p.Add(6, "R2", 5, 5);
  p.Add(7, "R3", 6, 6);
  p.Add(8, "Tail", 0, 8 + 1);        // parent 9, which is in a loop below
  p.Add(9, "Loop end", 7, 9);
  p.Add(10, "Plain", 8);
  EXPECT_EQ(Rows(p, ""), (std::vector<std::string>{"Self@0", "PingA@0", "Below A@1", "PongB@0", "R1@0", "R2@0",
                                                   "R3@0", "Loop end@0", "Tail@1", "Plain@0"}));
  EXPECT_EQ(Rows(p, "below"), (std::vector<std::string>{"PingA@0~", "Below A@1{0,1,2,3,4}"}));
}

TEST(Flatten, FiltersTheTree) {
  Projects p;
  p.Add(1, "Work", 1);
  p.Add(2, "Apps", 1, 1);
  p.Add(3, "Web", 2, 1);
  p.Add(4, "Mobile app", 1, 2);
  p.Add(5, "Home", 2);
  p.Add(6, "Garden", 1, 5);
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  // Matching is a case-insensitive subsequence: "WRK" hits 0, 2 and 3 of Work, "den" hits 3, 4 and
  // 5 of Garden. Ancestors that do not match appear dimmed, and flatten adds no create row, so
  // "zzz" leaves nothing.
  const Case cases[] = {
      {"", {"Work@0", "Apps@1", "Mobile app@2", "Web@1", "Home@0", "Garden@1"}},
      {"app", {"Work@0~", "Apps@1{0,1,2}", "Mobile app@2{7,8,9}"}},
      // A matching parent with no matching children stands alone.
      {"home", {"Home@0{0,1,2,3}"}},
      {"WRK", {"Work@0{0,2,3}"}},
      {"mob", {"Work@0~", "Apps@1~", "Mobile app@2{0,1,2}"}},
      {"den", {"Home@0~", "Garden@1{3,4,5}"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(p, c.query), c.want) << c.query;
}

TEST(Flatten, MultibyteTitles) {
  Projects p;
  p.Add(1, "\xC3\x9Cn\xC3\xAF" "code");  // Ünïcode
  // Positions count characters, not bytes: n and c sit at bytes 2 and 5 but are reported as 1 and
  // 3.
  EXPECT_EQ(Rows(p, "nc"), (std::vector<std::string>{"\xC3\x9Cn\xC3\xAF" "code@0{1,3}"}));
  EXPECT_EQ(Rows(p, "\xC3\xBCN"), (std::vector<std::string>{"\xC3\x9Cn\xC3\xAF" "code@0{0,1}"}));
}

TEST(MatchTitle, PositionsAndFailure) {
  // matchTitle returns the positions and whether every query character was found; a miss gives no
  // positions.
  auto [matches, matched] = matchTitle("ap", "Apps");
  EXPECT_TRUE(matched);
  EXPECT_EQ(matches, (std::vector<int>{0, 1}));
  auto [none, missed] = matchTitle("x", "Apps");
  EXPECT_FALSE(missed);
  EXPECT_TRUE(none.empty());
}

TEST(ByteToRuneIndexes, MapsCharacterStarts) {
  struct Case {
    std::string s;
    std::vector<int> offsets, want;
  };
  // Results are sorted and free of repeats; an offset inside a multibyte character or past the end
  // is dropped, and a byte that starts no valid character counts as one character.
  const Case cases[] = {
      {"\xC3\x9Cn\xC3\xAF" "code", {2, 5}, {1, 3}},
      {"\xC3\x9Cn\xC3\xAF" "code", {5, 2, 2}, {1, 3}},  // order and repeats do not matter
      {"\xC3\x9Cn", {1}, {}},                            // inside a character
      {"a\xFF" "b", {1, 2}, {1, 2}},                    // an invalid byte is one character
      {"abc", {}, {}},
      {"abc", {7}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(byteToRuneIndexes(c.s, c.offsets), c.want) << testing::PrintToString(c.s);
}

}  // namespace
}  // namespace tolvy::picker
