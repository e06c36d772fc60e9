// A server may nest its projects as deep as it likes. Every step of the
// picker, from building the tree to freeing it, must keep its stack use flat,
// so these tests run on a thread whose stack is far too small for one frame
// per level of a very deep chain.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "picker/model.h"
#include "picker/tree.h"
#include "support/small_stack.h"

namespace tolvy::picker {
namespace {

using testutil::Projects;

constexpr int64_t kDepth = 200'000;

// Projects 1 to kDepth, each the parent of the next, listed deepest first so
// that every parent comes after its child; the last one is titled Bottom and
// has the children b (ID kDepth + 1, position 2) and a (ID kDepth + 2,
// position 1).
Projects DeepChain() {
  Projects p;
  p.Add(kDepth + 1, "b", 2, kDepth);
  p.Add(kDepth + 2, "a", 1, kDepth);
  p.Add(kDepth, "Bottom", 0, kDepth - 1);
  for (int64_t id = kDepth - 1; id >= 1; --id) p.Add(id, fmt::format("L{}", id), 0, id - 1);
  return p;
}

TEST(DeepTree, BuildsFlattensAndFreesAChain) {
  const Projects p = DeepChain();
  testsupport::RunOnSmallStack([&] {
    std::vector<node> forest = buildForest(p.list());
    ASSERT_EQ(forest.size(), 1u);
    const node* n = &forest[0];
    for (int64_t level = 0; level < kDepth - 1; ++level) {
      ASSERT_EQ(n->project->ID, level + 1);
      ASSERT_EQ(n->depth, level);
      ASSERT_EQ(n->children.size(), 1u);
      n = &n->children[0];
    }
    ASSERT_EQ(n->project->Title, "Bottom");
    ASSERT_EQ(n->children.size(), 2u);
    EXPECT_EQ(n->children[0].project->Title, "a");  // sorted at the very bottom too
    EXPECT_EQ(n->children[1].project->Title, "b");
    EXPECT_EQ(n->children[0].depth, kDepth);

    std::vector<row> rows = flatten(forest, "");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kDepth + 2));
    for (int64_t i = 0; i < kDepth; ++i) {
      ASSERT_EQ(rows[i].project->ID, i + 1);
      ASSERT_EQ(rows[i].depth, i);
      ASSERT_FALSE(rows[i].dimmed);
    }
    EXPECT_EQ(rows[kDepth].project->Title, "a");
    EXPECT_EQ(rows[kDepth + 1].project->Title, "b");
    EXPECT_EQ(rows[kDepth + 1].depth, kDepth);

    // Every ancestor of the one match stays, dimmed, at its own depth.
    rows = flatten(forest, "bottom");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kDepth));
    for (int64_t i = 0; i + 1 < kDepth; ++i) {
      ASSERT_EQ(rows[i].depth, i);
      ASSERT_TRUE(rows[i].dimmed);
      ASSERT_TRUE(rows[i].matches.empty());
    }
    EXPECT_EQ(rows.back().project->Title, "Bottom");
    EXPECT_FALSE(rows.back().dimmed);
    EXPECT_EQ(rows.back().matches, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    EXPECT_TRUE(flatten(forest, "zzz").empty());

    sortAndAssignDepth(forest, 3);
    rows = flatten(forest, "a");
    EXPECT_EQ(rows.back().project->Title, "a");
    EXPECT_EQ(rows.back().depth, kDepth + 3);
  });
}

TEST(DeepTree, PickerChoosesTheDeepestProject) {
  const Projects p = DeepChain();
  const client::Project* bottom = p.list()[2];
  testsupport::RunOnSmallStack([&] {
    model m = newModel(buildForest(p.list()));
    std::string frame = m.View();
    EXPECT_TRUE(frame.starts_with("> \n\u276F L1  #1\n    L2  #2\n")) << frame.substr(0, 200);
    EXPECT_TRUE(frame.ends_with("\n1/200003  \u2191\u2193 move  \u23CE pick  esc cancel\n")) << frame;

    for (const char* ch : {"b", "o", "t", "t", "o", "m"}) m.Update(tui::KeyMsg{ch, ch});
    frame = m.View();
    // The cursor rests on the match under all its dimmed ancestors, at the
    // foot of the window.
    EXPECT_TRUE(frame.ends_with("\u276F " + std::string(2 * (kDepth - 1), ' ') +
                                "Bottom  #200000\n"
                                "200000/200001  \u2191\u2193 move  \u23CE pick  esc cancel\n"))
        << frame.substr(frame.size() - 200);

    m.Update(tui::KeyMsg{"", "enter"});
    EXPECT_EQ(m.result, bottom);
    EXPECT_FALSE(m.canceled);
  });
}

}  // namespace
}  // namespace tolvy::picker
