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

// strconv.ParseInt(s, 0, 64): optional sign; prefix 0x, 0o, 0b or a leading 0
// (octal); underscores allowed between digits and after a prefix. Errors read
// `strconv.ParseInt: parsing "s": invalid syntax` or `... value out of range`.
Expected<int64_t> ParseInt64(std::string_view s);

// strconv.ParseBool: 1 t T TRUE true True / 0 f F FALSE false False.
Expected<bool> ParseBool(std::string_view s);

// encoding/csv's Reader.Read on `text`: the first record, fields separated by
// commas, a field may be quoted ("a,b" and "" for a quote inside). Empty
// leading lines are skipped; only the first record counts. An empty text is
// not handled here (a list flag treats it as an empty list).
Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text);

// encoding/csv's Writer for one record, without the final newline: how a list
// flag shows its default in help.
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace tolvy::cli
