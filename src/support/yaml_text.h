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

// The YAML reader's refusal of text it must not read, or empty when it may:
// bytes that are not UTF-8, and control characters other than tab and line
// breaks (the YAML character set). A text starting with a UTF-16 byte order
// mark is left to the parser, which decodes it itself. yaml-cpp would take
// such bytes into the values, or turn them into other bytes, and the writer
// above cannot write them back, so a file saved after reading would silently
// hold other texts: the files are refused instead, as Go's YAML reader
// refuses them. Messages:
//   yaml: invalid leading UTF-8 octet
//   yaml: incomplete UTF-8 octet sequence
//   yaml: invalid trailing UTF-8 octet
//   yaml: invalid length of a UTF-8 sequence
//   yaml: invalid Unicode character
//   yaml: control characters are not allowed
std::string UnreadableInput(std::string_view text);

// A scalar's text as yaml-cpp gives it, mended: yaml-cpp decodes the escapes
// \N (U+0085) and \_ (U+00A0) of a double-quoted scalar into the lone bytes
// 0x85 and 0xA0 instead of their UTF-8 form. Read from input that passed
// UnreadableInput, such a byte can come from nothing else, and it becomes the
// character it stands for.
std::string ScalarText(std::string_view scalar);

}  // namespace tolvy::support::yaml
