// The project tree that the picker shows, and its rows for a query.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "client/records.h"

namespace tolvy::picker {

// One project in the tree. A server may nest projects as deep as it likes, so
// a node frees its subtree level by level rather than one call per level, and
// is moved, never copied.
struct node {
  const client::Project* project = nullptr;  // the caller's record itself
  int depth = 0;                             // 0 for a root
  std::vector<node> children;                // in sibling order

  node() = default;
  explicit node(const client::Project* p, int d = 0) : project(p), depth(d) {}
  node(node&&) noexcept = default;
  node& operator=(node&&) noexcept = default;
  node(const node&) = delete;
  node& operator=(const node&) = delete;
  ~node();
};

// One line of the picker.
struct row {
  const client::Project* project = nullptr;  // none for the create row
  int depth = 0;
  bool dimmed = false;       // shown only because a descendant matches
  std::vector<int> matches;  // matched character positions of the title

  bool isCreate() const { return project == nullptr; }
  bool selectable() const { return isCreate() || !dimmed; }
};

// Nests the projects by their parent IDs and orders every sibling list. A
// project whose parent is 0 or not in the list is a root; so is every project
// whose parent links lead round in a loop back to itself, so that such
// projects still appear (with whatever hangs below them). Null entries are
// skipped.
std::vector<node> buildForest(std::span<const client::Project* const> projects);

// Orders a sibling list by Position, then by Title byte by byte, keeping the
// listed order between equals, and numbers the depths from `depth` down.
void sortAndAssignDepth(std::vector<node>& nodes, int depth);

// The rows for `query`: the whole tree in pre-order for the empty query;
// otherwise the projects whose titles match, with their non-matching
// ancestors dimmed. The create row is not included.
std::vector<row> flatten(const std::vector<node>& forest, std::string_view query);

// The positions (code points from 0) of the title's characters that matched
// the query, and whether it matched.
std::pair<std::vector<int>, bool> matchTitle(std::string_view query, std::string_view title);

// The code-point positions of the characters of `s` that start at the given
// byte offsets, ascending, each once; an offset inside a character yields
// nothing. A byte that starts no valid character counts as one character.
std::vector<int> byteToRuneIndexes(std::string_view s, std::span<const int> byteIdx);

}  // namespace tolvy::picker
