#include "support/json_string.h"

#include "support/byte_scan.h"
#include "support/utf8.h"

namespace tolvy::support {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    // The bytes that go out as they are, in one append.
    size_t plain = 0;
    // The eight-byte test only skips ahead over clean words; when it flags a word, the byte loop
    // below finds the exact byte, and that loop also covers a tail shorter than eight bytes.
    while (s.size() - plain >= 8) {
      const uint64_t w = detail::LoadWord(s.data() + plain);
      if (detail::AnyControlOrHigh(w) | detail::AnyByteIs(w, '"') | detail::AnyByteIs(w, '\\') |
          detail::AnyByteIs(w, '<') | detail::AnyByteIs(w, '>') | detail::AnyByteIs(w, '&')) {
        break;
      }
      plain += 8;
    }
    while (plain < s.size()) {
      const auto b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') break;
      ++plain;
    }
    // After a run the loop starts over, so reaching the code below means that s[0] itself stopped
    // the scan.
    if (plain > 0) {
      out.append(s.data(), plain);
      s.remove_prefix(plain);
      continue;
    }
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    // Bytes at or above 0x80 are read as one UTF-8 sequence, and d.Size bytes are consumed
    // whichever branch writes them.
    auto d = DecodeRune(s);
    if (d.Rune == kRuneError && d.Size == 1) {
      AppendRune(out, kRuneError);
    } else if (d.Rune == 0x2028) {
      out += "\\u2028";
    } else if (d.Rune == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(0, d.Size));
    }
    s.remove_prefix(d.Size);
  }
  out.push_back('"');
}

}  // namespace tolvy::support
