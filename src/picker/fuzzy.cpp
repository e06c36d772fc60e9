#include "picker/fuzzy.h"

#include <climits>

#include <utf8proc.h>

#include "support/utf8.h"

namespace tolvy::picker {

namespace {

constexpr int kScoreMatch = 16;
constexpr int kGapStart = 3;
constexpr int kGapExtension = 1;
constexpr int kBonusConsecutive = 4;
constexpr int kBonusAfterWhite = 10;    // start of the text, or after a blank
constexpr int kBonusAfterDelimiter = 9; // after / - _ . , : ; |
constexpr int kBonusAfterNonWord = 8;   // after other punctuation and symbols
constexpr int kBonusCamelOrNumber = 7;  // aB, or the first digit after a non-digit
constexpr int kNone = INT_MIN / 4;

enum class Class { kWhite, kDelimiter, kNonWord, kLower, kUpper, kLetter, kNumber };

Class classify(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LL: return Class::kLower;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT: return Class::kUpper;
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return Class::kLetter;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return Class::kNumber;
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return Class::kWhite;
    default: break;
  }
  if (r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f') return Class::kWhite;
  switch (r) {
    case '/': case '-': case '_': case '.': case ',': case ':': case ';': case '|': return Class::kDelimiter;
    default: return Class::kNonWord;
  }
}

int Bonus(Class prev, Class cur) {
  bool word = cur != Class::kWhite && cur != Class::kDelimiter && cur != Class::kNonWord;
  if (!word) return 0;
  switch (prev) {
    case Class::kWhite: return kBonusAfterWhite;
    case Class::kDelimiter: return kBonusAfterDelimiter;
    case Class::kNonWord: return kBonusAfterNonWord;
    default: break;
  }
  if (prev == Class::kLower && cur == Class::kUpper) return kBonusCamelOrNumber;
  if (prev != Class::kNumber && cur == Class::kNumber) return kBonusCamelOrNumber;
  return 0;
}

// A character with its simple case mappings, so two characters match when
// they are equal or either mapping makes them so (K, k and the Kelvin sign;
// σ, ς and Σ): the classes of simple case folding. The dotted capital I and
// the dotless small i fold with I and i only in Turkic folding, so they keep
// to themselves.
struct rune {
  char32_t r, lower, upper;
  explicit rune(char32_t c) : r(c), lower(c), upper(c) {
    if (c == 0x130 || c == 0x131) return;
    lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  }
  bool matches(const rune& o) const { return r == o.r || lower == o.lower || upper == o.upper; }
};

}  // namespace

std::optional<std::vector<int>> fuzzyMatch(std::string_view query, std::string_view text) {
  std::vector<rune> q;
  for (std::string_view s = query; !s.empty();) {
    auto d = support::DecodeRune(s);
    q.emplace_back(d.Rune);
    s.remove_prefix(d.Size);
  }
  if (q.empty()) return std::vector<int>{};

  std::vector<rune> t;
  std::vector<int> offset;
  std::vector<int> bonus;
  Class prev = Class::kWhite;
  for (size_t pos = 0; pos < text.size();) {
    auto d = support::DecodeRune(text.substr(pos));
    t.emplace_back(d.Rune);
    offset.push_back(static_cast<int>(pos));
    Class cur = classify(d.Rune);
    bonus.push_back(Bonus(prev, cur));
    prev = cur;
    pos += d.Size;
  }
  const size_t m = q.size(), n = t.size();

  // A first, greedy pass rules out texts that cannot match at all.
  for (size_t i = 0, j = 0;; ++j) {
    if (i == m) break;
    if (j == n) return std::nullopt;
    if (q[i].matches(t[j])) ++i;
  }

  // best[i][j]: the best score of matching query[0..i] with query[i] at text
  // position j; from[i][j]: where query[i-1] was matched on that best path.
  std::vector<int> best(m * n, kNone), from(m * n, -1);
  auto at = [n](size_t i, size_t j) { return i * n + j; };
  for (size_t j = 0; j < n; ++j) {
    if (q[0].matches(t[j])) best[at(0, j)] = kScoreMatch + bonus[j];
  }
  for (size_t i = 1; i < m; ++i) {
    int gap = kNone;  // best score reaching j through a gap, and where it came from
    int gapFrom = -1;
    for (size_t j = 1; j < n; ++j) {
      if (j >= 2) {
        if (gap != kNone) gap -= kGapExtension;
        int open = best[at(i - 1, j - 2)];
        if (open != kNone && open - kGapStart >= gap) {
          gap = open - kGapStart;
          gapFrom = static_cast<int>(j - 2);
        }
      }
      if (!q[i].matches(t[j])) continue;
      int consecutive = best[at(i - 1, j - 1)];
      if (consecutive != kNone) consecutive += kBonusConsecutive;
      int base = kNone;
      int baseFrom = -1;
      if (consecutive != kNone && consecutive >= gap) {
        base = consecutive;
        baseFrom = static_cast<int>(j - 1);
      } else if (gap != kNone) {
        base = gap;
        baseFrom = gapFrom;
      }
      if (base == kNone) continue;
      best[at(i, j)] = base + kScoreMatch + bonus[j];
      from[at(i, j)] = baseFrom;
    }
  }

  int end = -1;
  for (size_t j = 0; j < n; ++j) {
    int s = best[at(m - 1, j)];
    if (s != kNone && (end < 0 || s > best[at(m - 1, static_cast<size_t>(end))])) end = static_cast<int>(j);
  }
  if (end < 0) return std::nullopt;
  std::vector<int> offsets(m);
  int j = end;
  for (size_t i = m; i-- > 0;) {
    offsets[i] = offset[static_cast<size_t>(j)];
    j = from[at(i, static_cast<size_t>(j))];
  }
  return offsets;
}

}  // namespace tolvy::picker
