// Parsing of flag values, with the rules and error texts of Go's strconv and
// encoding/csv, so a bad value on the command line is reported in the words
// Go command-line tools use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tolvy::cli {

// A signed 64-bit integer as Go reads a flag's integer: optional sign; prefix
// 0x, 0o, 0b or a leading 0 (octal); underscores allowed between digits and
// after a prefix. The error is invalid syntax or out of range, in Go's words.
Expected<int64_t> ParseInt64(std::string_view s);

// 1 t T TRUE true True / 0 f F FALSE false False, as Go reads a boolean.
Expected<bool> ParseBool(std::string_view s);

// The first CSV record of `text`, read as Go's CSV reader does: fields separated by
// commas, a field may be quoted ("a,b" and "" for a quote inside). Empty
// leading lines are skipped; only the first record counts. An empty text is
// not handled here (a list flag treats it as an empty list).
Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text);

// One CSV record as Go's CSV writer writes it, without the final newline: how a list
// flag shows its default in help.
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace tolvy::cli
