// Writing texts into the small YAML files the program owns.
//
// Our files are written by hand (keys in a fixed order, four-space nesting),
// so the one delicate part is a text value: it must read back as exactly the
// same string, both in yaml-cpp (which reads our files) and in any YAML 1.2
// reader a person may use on them. Scalar picks the plain style only when that
// is certain, and a double-quoted scalar with escapes otherwise.
#pragma once

#include <string>
#include <string_view>

namespace tolvy::support::yaml {

// The text to put after "key: " on a line of a block mapping so that the value
// reads back as `s`. Plain style when safe; otherwise double quotes, with
// \" \\ \0 \a \b \t \n \v \f \r \e escaped, other control and non-printable
// characters (and invalid UTF-8 bytes, as U+FFFD) as \xXX, \uXXXX or
// \UXXXXXXXX. An empty text gives "" (two double quotes).
std::string Scalar(std::string_view s);

// Whether `s` can be written in plain style after "key: " and still read back
// as the same string (not empty, not a boolean/null/number of YAML 1.1 or 1.2,
// no indicator at the start, no ": " or " #", no blanks at the ends, only
// printable characters, no line breaks).
bool IsSafePlain(std::string_view s);

}  // namespace tolvy::support::yaml
