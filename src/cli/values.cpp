/*
 * Parses integer, boolean and list flag values with Go's syntax and error texts, and writes list
 * defaults back as CSV. ParseInt64 reads the sign, the base prefix and the digits into an unsigned
 * accumulator, checks underscores only after the digits pass, and checks the range last.
 * ReadCSVRecord runs a one-shot CSVReader whose ReadLine feeds lines to Read. WriteCSVRecord is
 * the counterpart and quotes only fields that need it.
 */
#include "cli/values.h"

#include <limits>

#include <fmt/format.h>

#include "support/quote.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace tolvy::cli {

namespace {

// OR-ing with 0x20 lowercases ASCII letters; other characters may change too, so callers compare
// the result only against letters.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

Error NumError(std::string_view func, std::string_view num, std::string_view why) {
  return Errorf("strconv.{}: parsing {}: {}", func, support::Quote(num), why);
}

// Go's rule for underscores in integer literals: only between digits, or
// between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // saw holds the class of the last character: '^' at the start, '0' for a digit or prefix, '_'
  // for an underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore followed by anything but a digit fails.
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore fails, e.g. "1_".
  return saw != '_';
}

}  // namespace

Expected<int64_t> ParseInt64(std::string_view s0) {
  constexpr std::string_view kFunc = "ParseInt";
  if (s0.empty()) return Fail(NumError(kFunc, s0, "invalid syntax"));
  std::string_view s = s0;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail(NumError(kFunc, s0, "invalid syntax"));

  unsigned base = 10;
  // A lone "0" is octal with no digits left and gives 0. "0x" alone is too short for a prefix, so
  // it becomes octal "0" then 'x', which fails the base check.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }

  constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();
  // cutoff is the smallest n that overflows when multiplied by base; for base 10 it is
  // 1844674407370955162.
  const uint64_t cutoff = kMaxU / base + 1;
  bool underscores = false;
  bool overflow = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return Fail(NumError(kFunc, s0, "invalid syntax"));
    }
    if (d >= base) return Fail(NumError(kFunc, s0, "invalid syntax"));
    // Go stops at the first overflow and reports the range, even when a later
    // character would have been invalid.
    if (n >= cutoff) {
      overflow = true;
      break;
    }
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) {
      overflow = true;
      break;
    }
    n = n1;
  }
  // Underscores are checked on the whole input, sign and prefix included; an overflow is reported
  // in their place.
  if (!overflow && underscores && !UnderscoreOK(s0)) return Fail(NumError(kFunc, s0, "invalid syntax"));

  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The negative side allows one more: -9223372036854775808 parses, while 9223372036854775808 is
  // out of range.
  if (overflow || (!neg && n >= kLimit) || (neg && n > kLimit)) {
    return Fail(NumError(kFunc, s0, "value out of range"));
  }
  // 2^63 cannot be negated as int64_t, so the minimum is returned directly.
  if (neg) return n == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

Expected<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(NumError("ParseBool", s, "invalid syntax"));
}

namespace {

// One record of encoding/csv's Reader over a text held in memory.
class CSVReader {
 public:
  explicit CSVReader(std::string_view input) : input_(input) {}

  Expected<std::vector<std::string>> Read() {
    std::string line;
    bool eof = false;
    for (;;) {
      eof = ReadLine(line);
      // A line holding only a newline is skipped.
      if (!eof && line.size() == LengthNL(line)) continue;  // empty line
      break;
    }
    // Empty input, or input of blank lines only, reports EOF.
    if (eof) return Fail(Error::Plain("EOF"));

    std::vector<std::string> fields;
    const int recLine = numLine_;
    int posLine = numLine_;
    size_t col = 1;
    std::string_view rest = line;
    for (;;) {
      if (rest.empty() || rest[0] != '"') {
        size_t i = rest.find(',');
        // The last unquoted field drops its trailing newline.
        std::string_view field = i != std::string_view::npos ? rest.substr(0, i) : rest.substr(0, rest.size() - LengthNL(rest));
        if (size_t j = field.find('"'); j != std::string_view::npos) {
          return Fail(ParseError(recLine, numLine_, col + j, kBareQuote));
        }
        fields.emplace_back(field);
        if (i == std::string_view::npos) break;
        rest.remove_prefix(i + 1);
        col += i + 1;
        continue;
      }
      // A quoted field, possibly running over several lines.
      std::string field;
      rest.remove_prefix(1);
      col += 1;
      bool nextField = false;
      for (;;) {
        size_t i = rest.find('"');
        if (i != std::string_view::npos) {
          field.append(rest.substr(0, i));
          rest.remove_prefix(i + 1);
          col += i + 1;
          // A doubled quote inside a quoted field stands for one quote.
          if (!rest.empty() && rest[0] == '"') {
            field.push_back('"');
            rest.remove_prefix(1);
            col += 1;
          } else if (!rest.empty() && rest[0] == ',') {
            rest.remove_prefix(1);
            col += 1;
            nextField = true;
            break;
          } else if (LengthNL(rest) == rest.size()) {
            break;
          } else {
            // col - 1 points at the closing quote before the unexpected character.
            return Fail(ParseError(recLine, numLine_, col - 1, kQuote));
          }
        } else if (!rest.empty()) {
          field.append(rest);
          col += rest.size();
          // At the end of input ReadLine gives an empty line, so the next round reports the
          // missing closing quote.
          ReadLine(line);  // end of input inside quotes shows as an empty line
          rest = line;
          if (!rest.empty()) {
            posLine++;
            col = 1;
          }
        } else {
          return Fail(ParseError(recLine, posLine, col, kQuote));
        }
      }
      fields.push_back(std::move(field));
      if (!nextField) break;
    }
    return fields;
  }

 private:
  static constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
  static constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

  static size_t LengthNL(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

  static Error ParseError(int startLine, int line, size_t col, std::string_view why) {
    if (startLine != line) {
      return Errorf("record on line {}; parse error on line {}, column {}: {}", startLine, line, col, why);
    }
    return Errorf("parse error on line {}, column {}: {}", line, col, why);
  }

  // bufio's ReadSlice('\n') with csv's clean-ups; true at the end of input.
  bool ReadLine(std::string& line) {
    numLine_++;
    if (offset_ >= input_.size()) {
      line.clear();
      return true;
    }
    size_t nl = input_.find('\n', offset_);
    if (nl == std::string_view::npos) {
      line.assign(input_.substr(offset_));
      offset_ = input_.size();
      // A last line without a newline also loses a final carriage return.
      if (line.back() == '\r') line.pop_back();
    } else {
      line.assign(input_.substr(offset_, nl + 1 - offset_));
      offset_ = nl + 1;
    }
    // A CR LF ending becomes a single newline.
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.pop_back();
      line.back() = '\n';
    }
    return false;
  }

  std::string_view input_;
  size_t offset_ = 0;
  int numLine_ = 0;
};

bool FieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  // A field that is exactly backslash-dot is always quoted.
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // A field starting with a white-space character is also quoted: " a" is written as " a" inside
  // quotes.
  return support::IsSpace(support::DecodeRune(field).Rune);
}

}  // namespace

Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text) { return CSVReader(text).Read(); }

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t n = 0; n < fields.size(); n++) {
    if (n > 0) out.push_back(',');
    const std::string& field = fields[n];
    if (!FieldNeedsQuotes(field)) {
      out += field;
      continue;
    }
    out.push_back('"');
    for (char c : field) {
      // Each quote is doubled inside a quoted field: a"b becomes "a""b".
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace tolvy::cli
