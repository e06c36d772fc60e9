/*
 * Turns typed status text into one of five canonical statuses, maps each status to its configured
 * bucket ID, and recognises Kanban bucket titles through a fixed alias table. Parse lower-cases,
 * trims and hyphenates its input before a lookup among its accepted forms, and on a miss lists
 * All() in the error. BucketTitle and MatchBucketTitle both read BucketTitleAliases; matching
 * compares trimmed, lower-cased forms of both sides. The helpers decode UTF-8 one character at a
 * time, so non-ASCII white space and capitals are handled too.
 */
#include "status/status.h"

#include <utf8proc.h>

#include "support/error.h"
#include "support/quote.h"
#include "support/utf8.h"

namespace tolvy::status {

namespace {

// Unicode white space: the Latin-1 blanks and every character with the White_Space property.
bool isSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 through U+200A are the run of typographic spaces, from en quad to hair space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// `s` without the white space at either end; an invalid byte is not white space.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    support::DecodedRune d = support::DecodeRune(s);
    if (!isSpace(d.Rune) || (d.Rune == support::kRuneError && d.Size <= 1)) break;
    s.remove_prefix(d.Size);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    support::DecodedRune d = support::DecodeRune(s.substr(start));
    // If decoding from that start does not reach exactly the end, the tail is an invalid or
    // cut-off sequence, which is not white space, so trimming stops; a trailing U+3000 decodes to
    // three bytes and is removed.
    if (d.Size != s.size() - start || !isSpace(d.Rune)) break;
    s.remove_suffix(d.Size);
  }
  return s;
}

// The Unicode simple lower-case mapping of every character
// (invalid bytes become U+FFFD).
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    support::DecodedRune d = support::DecodeRune(s);
    // Advancing by at least one byte keeps the loop moving even if the decoder reports a size of
    // zero.
    s.remove_prefix(d.Size == 0 ? 1 : d.Size);
    support::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.Rune))));
  }
  return out;
}

std::string normalizeBucketTitle(std::string_view title) { return toLower(trimSpace(title)); }

}  // namespace

const std::vector<Status>& All() {
  static const std::vector<Status> all = {kTodo, kInProgress, kInReview, kCompleted, kScrapped};
  return all;
}

bool Status::Done() const { return *this == kCompleted || *this == kScrapped; }

std::string Status::BucketTitle() const {
  const auto& aliases = BucketTitleAliases();
  auto it = aliases.find(*this);
  if (it == aliases.end() || it->second.empty()) return "";
  return it->second.front();
}

const std::map<Status, std::vector<std::string>>& BucketTitleAliases() {
  static const std::map<Status, std::vector<std::string>> aliases = {
      {kTodo, {"Todo", "To-Do", "ToDo", "To Do", "To do", "Backlog"}},
      {kInProgress, {"In Progress", "In-Progress", "Doing", "WIP", "In progress"}},
      {kInReview, {"In Review", "In-Review", "Review", "In review"}},
      {kCompleted, {"Done", "Completed", "Complete"}},
      {kScrapped, {"Scrapped", "Cancelled", "Canceled", "Won't Do", "Wontfix"}},
  };
  return aliases;
}

Expected<Status> Parse(std::string_view input) {
  // Inner blanks and underscores become hyphens after trimming, so " In Progress", "in_progress"
  // and "IN-PROGRESS" all become "in-progress"; two inner spaces give "in--progress", which is not
  // found.
  std::string s(trimSpace(toLower(input)));
  for (char& c : s) {
    if (c == '_' || c == ' ') c = '-';
  }
  // These forms are fewer than the bucket aliases: "to-do" and "backlog", for instance, are not
  // accepted here.
  static const std::map<std::string, Status, std::less<>> forms = {
      {"todo", kTodo},
      {"in-progress", kInProgress}, {"doing", kInProgress}, {"wip", kInProgress},
      {"in-review", kInReview}, {"review", kInReview},
      {"completed", kCompleted}, {"done", kCompleted},
      {"scrapped", kScrapped}, {"canceled", kScrapped}, {"cancelled", kScrapped},
  };
  if (auto it = forms.find(s); it != forms.end()) return it->second;
  // The accepted list is the canonical names in All() order joined by ", ", while the input is
  // quoted as typed, not as normalised.
  std::string expected;
  for (const Status& st : All()) {
    if (!expected.empty()) expected += ", ";
    expected += st.String();
  }
  return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "unknown status {} (expected one of: {})",
                       support::Quote(input), expected));
}

Expected<int64_t> BucketID(const Status& s, const config::Buckets& buckets) {
  // Comparisons are by text value, and the configured ID is returned even when it is zero.
  if (s == kTodo) return buckets.Todo;
  if (s == kInProgress) return buckets.InProgress;
  if (s == kInReview) return buckets.InReview;
  if (s == kCompleted) return buckets.Done;
  if (s == kScrapped) return buckets.Scrapped;
  return Fail(Errorf("unknown status {}", support::Quote(s.String())));
}

bool MatchBucketTitle(const Status& s, std::string_view title) {
  const auto& aliases = BucketTitleAliases();
  auto it = aliases.find(s);
  // A status outside the five has no aliases and matches nothing.
  if (it == aliases.end()) return false;
  // The title is normalised once and each alias on every call, so "  done " matches kCompleted
  // through "Done".
  std::string want = normalizeBucketTitle(title);
  for (const std::string& alias : it->second) {
    if (normalizeBucketTitle(alias) == want) return true;
  }
  return false;
}

}  // namespace tolvy::status
