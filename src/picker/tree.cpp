#include "picker/tree.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "picker/fuzzy.h"
#include "support/utf8.h"

namespace tolvy::picker {

namespace {

constexpr size_t kNoParent = static_cast<size_t>(-1);

node makeNode(size_t i, const std::vector<const client::Project*>& list,
              const std::vector<std::vector<size_t>>& kids) {
  node n{list[i], 0, {}};
  n.children.reserve(kids[i].size());
  for (size_t k : kids[i]) n.children.push_back(makeNode(k, list, kids));
  return n;
}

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

  std::vector<std::vector<size_t>> kids(list.size());
  std::vector<node> roots;
  for (size_t i = 0; i < list.size(); ++i) {
    if (parent[i] != kNoParent) kids[parent[i]].push_back(i);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (parent[i] == kNoParent) roots.push_back(makeNode(i, list, kids));
  }
  sortAndAssignDepth(roots, 0);
  return roots;
}

void sortAndAssignDepth(std::vector<node>& nodes, int depth) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const node& a, const node& b) {
    double pa = positionKey(a), pb = positionKey(b);
    if (pa != pb) return pa < pb;
    return a.project->Title < b.project->Title;
  });
  for (node& n : nodes) {
    n.depth = depth;
    sortAndAssignDepth(n.children, depth + 1);
  }
}

std::vector<row> flatten(const std::vector<node>& forest, std::string_view query) {
  std::vector<row> rows;
  if (query.empty()) {
    std::function<void(const std::vector<node>&)> walk = [&](const std::vector<node>& nodes) {
      for (const node& n : nodes) {
        rows.push_back(row{n.project, n.depth, false, {}});
        walk(n.children);
      }
    };
    walk(forest);
    return rows;
  }

  std::function<bool(const node&)> walk = [&](const node& n) {
    auto [matches, matched] = matchTitle(query, n.project->Title);
    size_t place = rows.size();
    rows.emplace_back();  // the node's row comes before its descendants' rows
    bool descendantKept = false;
    for (const node& child : n.children) {
      if (walk(child)) descendantKept = true;
    }
    if (!matched && !descendantKept) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(place));
      return false;
    }
    rows[place] = row{n.project, n.depth, !matched, matched ? std::move(matches) : std::vector<int>{}};
    return true;
  };
  for (const node& root : forest) walk(root);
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
    pos += support::DecodeRune(s.substr(pos)).size;
  }
  return out;
}

}  // namespace tolvy::picker
