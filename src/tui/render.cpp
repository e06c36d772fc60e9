/*
 * Measures and cuts lines by display width, and turns a frame into the bytes that redraw it
 * inline. Escape sequences take no width and are kept when a line is cut. Character widths come
 * from utf8proc, and control characters count as zero. inlineRenderer remembers the number of
 * lines it drew and the last view, so the next draw climbs up, erases and rewrites, or writes
 * nothing.
 */
#include "tui/render.h"

#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "support/utf8.h"

namespace tolvy::tui {

namespace {

// Length of the escape sequence at the start of `s` (which starts with ESC).
size_t escapeLength(std::string_view s) {
  if (s.size() < 2) return s.size();
  // CSI runs to its final byte in 0x40–0x7e: for "\x1b[31mX", i stops at 'm' (index 4) and the
  // length is 5. A sequence with no final byte takes the rest of the text.
  if (s[1] == '[') {
    size_t i = 2;
    while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    return i < s.size() ? i + 1 : s.size();
  }
  if (s[1] == ']') {  // operating system command, ended by BEL or ST
    for (size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  // Any other ESC pair counts as two bytes.
  return 2;
}

int runeWidth(char32_t r) {
  // C0 and C1 control characters take no cells, and negative widths from utf8proc count as 0.
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return 0;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

// A trailing newline adds no empty line: "a\nb\n" gives {"a","b"}, and an empty view gives no
// lines.
std::vector<std::string_view> splitLines(std::string_view view) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < view.size()) {
    size_t nl = view.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(view.substr(start));
      break;
    }
    lines.push_back(view.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

int StringWidth(std::string_view line) {
  int width = 0;
  while (!line.empty()) {
    if (line[0] == '\x1b') {
      line.remove_prefix(escapeLength(line));
      continue;
    }
    auto d = support::DecodeRune(line);
    width += runeWidth(d.Rune);
    line.remove_prefix(d.Size);
  }
  return width;
}

std::string Truncate(std::string_view line, int width) {
  std::string out;
  int used = 0;
  bool full = false;
  while (!line.empty()) {
    if (line[0] == '\x1b') {
      size_t n = escapeLength(line);
      out.append(line.substr(0, n));
      line.remove_prefix(n);
      continue;
    }
    auto d = support::DecodeRune(line);
    int w = runeWidth(d.Rune);
    // Once one character fails to fit, every later character is dropped, even a narrower one.
    // Escape sequences are still copied.
    if (!full && used + w <= width) {
      out.append(line.substr(0, d.Size));
      used += w;
    } else {
      full = true;
    }
    line.remove_prefix(d.Size);
  }
  return out;
}

std::string inlineRenderer::draw(std::string_view view, int width, int height, bool force) {
  // lines_ is 0 before the first draw and after finish(), so a draw then always writes.
  if (!force && lines_ > 0 && view == last_) return "";
  last_ = std::string(view);
  std::vector<std::string_view> lines = splitLines(view);
  if (height > 0 && static_cast<int>(lines.size()) > height) {
    // Only the last height lines are kept.
    lines.erase(lines.begin(), lines.end() - height);
  }
  std::string out = "\r";
  // The cursor rests on the last line, so it climbs lines_-1 rows: after a 3-line frame this is
  // "\x1b[2A", followed by an erase to the end of the screen.
  if (lines_ > 1) out += fmt::format("\x1b[{}A", lines_ - 1);
  out += "\x1b[J";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined by \r\n with none after the last, which leaves the cursor at the end of the
    // last line.
    if (i > 0) out += "\r\n";
    if (width > 0 && StringWidth(lines[i]) > width) {
      out += Truncate(lines[i], width);
    } else {
      out.append(lines[i]);
    }
  }
  lines_ = static_cast<int>(lines.size());
  return out;
}

std::string inlineRenderer::finish() {
  if (lines_ == 0) return "";
  lines_ = 0;
  // Clearing last_ makes a later draw rewrite even the same view.
  last_.clear();
  return "\r\n";
}

}  // namespace tolvy::tui
