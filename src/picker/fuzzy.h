// The fuzzy matcher behind the picker's filter.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tolvy::picker {

// Matches `query` against `text`: every character of the query must occur in
// the text in the same order, not necessarily side by side, letters compared
// under simple Unicode case folding. Returns the byte offset in `text` of the
// character matched for each character of the query (ascending, one per
// query character), or nothing when the text does not match. Of all the ways
// to match, the best-scoring one is reported: characters that follow each
// other and characters at the start of words score higher, and gaps cost.
// An empty query matches with no offsets.
std::optional<std::vector<int>> fuzzyMatch(std::string_view query, std::string_view text);

}  // namespace tolvy::picker
