#include "picker/tree.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "picker/fuzzy.h"
#include "support/utf8.h"

namespace tolvy::picker {

namespace {

constexpr size_t kNoParent = static_cast<size_t>(-1);

double positionKey(const node& n) {
  double p = n.project->Position;
  return std::isnan(p) ? 0 : p;  // keeps the order strict
}

}  // namespace

std::vector<node> buildForest(std::span<const client::Project* const> projects) {
  std::vector<const client::Project*> list;
  for (const client::Project* p : projects) {
    if (p != nullptr) list.push_back(p);
  }
  std::unordered_map<int64_t, size_t> byID;
  for (size_t i = 0; i < list.size(); ++i) byID[list[i]->ID] = i;

  std::vector<size_t> parent(list.size(), kNoParent);
  for (size_t i = 0; i < list.size(); ++i) {
    int64_t pid = list[i]->ParentProjectID;
    if (pid == 0) continue;
    if (auto it = byID.find(pid); it != byID.end()) parent[i] = it->second;
  }

  // Parent links that lead round in a loop would hang these projects under
  // one another with no root above them, so every project on a loop is cut
  // loose from its parent and becomes a root.
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(list.size(), kUnseen);
  std::vector<size_t> path;
  for (size_t start = 0; start < list.size(); ++start) {
    path.clear();
    size_t j = start;
    while (j != kNoParent && state[j] == kUnseen) {
      state[j] = kOnPath;
      path.push_back(j);
      j = parent[j];
    }
    if (j != kNoParent && state[j] == kOnPath) {
      auto first = std::find(path.begin(), path.end(), j);
      for (auto it = first; it != path.end(); ++it) parent[*it] = kNoParent;
    }
    for (size_t k : path) state[k] = kDone;
  }

  // The children of each project in list order, and each child's place
  // among them.
  std::vector<std::vector<size_t>> kids(list.size());
  std::vector<size_t> slot(list.size(), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    if (parent[i] == kNoParent) continue;
    slot[i] = kids[parent[i]].size();
    kids[parent[i]].push_back(i);
  }

  // The nodes are put together from the bottom up: taken backwards, a
  // breadth-first order from the roots finishes every node before its parent
  // takes it in, however deep the tree goes.
  std::vector<size_t> order;
  order.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (parent[i] == kNoParent) order.push_back(i);
  }
  for (size_t at = 0; at < order.size(); ++at) {
    for (size_t k : kids[order[at]]) order.push_back(k);
  }
  std::vector<node> built;
  built.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    built.emplace_back(list[i]);
    built.back().children.resize(kids[i].size());
  }
  std::vector<node> roots;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (parent[*it] != kNoParent) built[parent[*it]].children[slot[*it]] = std::move(built[*it]);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (parent[i] == kNoParent) roots.push_back(std::move(built[i]));
  }
  sortAndAssignDepth(roots, 0);
  return roots;
}

node::~node() {
  // Each level's children are handed to a worklist before their parent goes,
  // so no node is freed while it still holds a subtree.
  if (children.empty()) return;
  std::vector<node> pending = std::move(children);
  while (!pending.empty()) {
    node n = std::move(pending.back());
    pending.pop_back();
    for (node& child : n.children) pending.push_back(std::move(child));
    n.children.clear();
  }
}

void sortAndAssignDepth(std::vector<node>& nodes, int depth) {
  // A worklist of sibling lists in place of one call per level. Each list is
  // sorted before the lists below it are taken, and never touched again, so
  // the pointers into it stay good.
  std::vector<std::pair<std::vector<node>*, int>> pending{{&nodes, depth}};
  while (!pending.empty()) {
    auto [siblings, level] = pending.back();
    pending.pop_back();
    std::stable_sort(siblings->begin(), siblings->end(), [](const node& a, const node& b) {
      double pa = positionKey(a), pb = positionKey(b);
      if (pa != pb) return pa < pb;
      return a.project->Title < b.project->Title;
    });
    for (node& n : *siblings) {
      n.depth = level;
      if (!n.children.empty()) pending.emplace_back(&n.children, level + 1);
    }
  }
}

std::vector<row> flatten(const std::vector<node>& forest, std::string_view query) {
  std::vector<row> rows;
  if (query.empty()) {
    // Pre-order from a stack of the nodes still to write, each sibling list
    // pushed backwards so that its first node comes off first.
    std::vector<const node*> pending;
    auto pushAll = [&](const std::vector<node>& nodes) {
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) pending.push_back(&*it);
    };
    pushAll(forest);
    while (!pending.empty()) {
      const node* n = pending.back();
      pending.pop_back();
      rows.push_back(row{n->project, n->depth, false, {}});
      pushAll(n->children);
    }
    return rows;
  }

  // The path from a root down to the node being walked, with what each node
  // on it has learned so far; a node is settled once all its children are.
  struct frame {
    const node* n;
    size_t place;  // its row, reserved before its descendants' rows
    size_t next;   // the child to walk next
    bool matched;
    bool descendantKept;
    std::vector<int> matches;
  };
  std::vector<frame> path;
  auto enter = [&](const node& n) {
    auto [matches, matched] = matchTitle(query, n.project->Title);
    path.push_back(frame{&n, rows.size(), 0, matched, false, std::move(matches)});
    rows.emplace_back();
  };
  for (const node& root : forest) {
    enter(root);
    while (!path.empty()) {
      frame& f = path.back();
      if (f.next < f.n->children.size()) {
        const node& child = f.n->children[f.next++];
        enter(child);
        continue;
      }
      // Children that did not stay removed their own rows, so a node that
      // does not stay leaves nothing of its subtree behind.
      const bool kept = f.matched || f.descendantKept;
      if (kept) {
        rows[f.place] = row{f.n->project, f.n->depth, !f.matched,
                            f.matched ? std::move(f.matches) : std::vector<int>{}};
      } else {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(f.place));
      }
      path.pop_back();
      if (kept && !path.empty()) path.back().descendantKept = true;
    }
  }
  return rows;
}

std::pair<std::vector<int>, bool> matchTitle(std::string_view query, std::string_view title) {
  std::optional<std::vector<int>> offsets = fuzzyMatch(query, title);
  if (!offsets) return {{}, false};
  return {byteToRuneIndexes(title, *offsets), true};
}

std::vector<int> byteToRuneIndexes(std::string_view s, std::span<const int> byteIdx) {
  std::vector<int> out;
  if (byteIdx.empty()) return out;
  std::unordered_set<int> wanted(byteIdx.begin(), byteIdx.end());
  int index = 0;
  for (size_t pos = 0; pos < s.size(); ++index) {
    if (wanted.contains(static_cast<int>(pos))) out.push_back(index);
    pos += support::DecodeRune(s.substr(pos)).Size;
  }
  return out;
}

}  // namespace tolvy::picker
