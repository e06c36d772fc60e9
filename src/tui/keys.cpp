#include "tui/keys.h"

#include <algorithm>

#include "support/utf8.h"

namespace tolvy::tui {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Longer sequences than this are noise, not keys.
constexpr size_t kMaxSequence = 64;

KeyMsg named(std::string name) { return KeyMsg{"", std::move(name)}; }

// The name of a control byte (below 0x20, or 0x7f).
std::string controlName(unsigned char b) {
  switch (b) {
    case 0x00: return "ctrl+@";
    case 0x08: return "backspace";  // ctrl+h: what some terminals send for Backspace
    case 0x09: return "tab";
    case 0x0d: return "enter";
    case 0x1b: return "esc";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    case 0x7f: return "backspace";
    default: return std::string("ctrl+") + static_cast<char>('a' + b - 1);
  }
}

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7f; }

// The modifier prefix of an xterm-style modifier parameter (1 + bits).
std::string modifierPrefix(int param) {
  if (param <= 1) return "";
  int bits = param - 1;
  std::string prefix;
  if (bits & 4) prefix += "ctrl+";
  if (bits & 2) prefix += "alt+";
  if (bits & 1) prefix += "shift+";
  return prefix;
}

// Splits "a;b;c" into numbers; an empty or non-numeric field reads as 0.
std::vector<int> Params(std::string_view p) {
  std::vector<int> out;
  int value = 0;
  bool any = false;
  for (char c : p) {
    if (c == ';') {
      out.push_back(value);
      value = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      if (value < 100000) value = value * 10 + (c - '0');
      any = true;
    } else {
      any = true;
    }
  }
  if (any || !out.empty()) out.push_back(value);
  return out;
}

// Function key number `k` as "f<k>". Appended rather than written as
// "f" + std::to_string(k): GCC 12 at -O2 misreads that operator+ as an
// overlapping copy (-Wrestrict).
std::string functionKey(int k) {
  std::string out = "f";
  out += std::to_string(k);
  return out;
}

std::string tildeKey(int n) {
  switch (n) {
    case 1: case 7: return "home";
    case 4: case 8: return "end";
    case 2: return "insert";
    case 3: return "delete";
    case 5: return "pgup";
    case 6: return "pgdown";
    case 11: case 12: case 13: case 14: case 15: return functionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return functionKey(n - 11);
    case 23: case 24: return functionKey(n - 12);
    default: return "";
  }
}

std::string letterKey(char final) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    default: return "";
  }
}

// Length of the UTF-8 sequence that `lead` starts, or 0 for a byte that
// starts none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// True when `s` is the beginning of a UTF-8 character whose remaining bytes
// have not arrived yet.
bool truncatedRune(std::string_view s) {
  size_t need = sequenceLength(static_cast<unsigned char>(s[0]));
  if (need <= s.size()) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

enum class step { kDone, kNeedMore };

}  // namespace

std::vector<Msg> KeyDecoder::Take(bool flush) {
  std::vector<Msg> out;
  std::string_view b = buf_;
  size_t pos = 0;

  // Returns the decoded CSI sequence starting at `pos` (ESC '[' ...) or asks
  // for more bytes.
  auto csi = [&]() -> step {
    size_t i = pos + 2;
    while (i < b.size() && i - pos < kMaxSequence) {
      auto c = static_cast<unsigned char>(b[i]);
      if (c >= 0x40 && c <= 0x7e) break;
      if (c < 0x20 || c > 0x7e) {
        // Not a sequence after all: drop what was read of it.
        pos = i;
        return step::kDone;
      }
      ++i;
    }
    if (i - pos >= kMaxSequence) {
      pos = i;
      return step::kDone;
    }
    if (i >= b.size()) {
      if (!flush) return step::kNeedMore;
      pos = b.size();
      return step::kDone;
    }
    std::string_view params = b.substr(pos + 2, i - pos - 2);
    char final = b[i];
    pos = i + 1;
    bool priv = !params.empty() && (params[0] < '0' || params[0] > ';');
    if (priv) return step::kDone;  // mouse reports and other private replies
    std::vector<int> p = Params(params);
    if (final == '~') {
      int n = p.empty() ? 0 : p[0];
      if (n == 200) {
        inPaste_ = true;
        paste_.clear();
        return step::kDone;
      }
      std::string name = tildeKey(n);
      if (!name.empty()) out.push_back(named(modifierPrefix(p.size() > 1 ? p[1] : 1) + name));
      return step::kDone;
    }
    if (final == 'Z' && p.empty()) {
      out.push_back(named("shift+tab"));
      return step::kDone;
    }
    if ((final == 'I' || final == 'O') && p.empty()) {
      if (final == 'I') out.push_back(FocusMsg{});
      else out.push_back(BlurMsg{});
      return step::kDone;
    }
    std::string name = letterKey(final);
    if (!name.empty() && p.size() <= 2) {
      out.push_back(named(modifierPrefix(p.size() == 2 ? p[1] : 1) + name));
    }
    return step::kDone;
  };

  while (pos < b.size()) {
    if (inPaste_) {
      size_t end = b.find(kPasteEnd, pos);
      if (end != std::string_view::npos) {
        paste_.append(b.substr(pos, end - pos));
        out.push_back(PasteMsg{std::move(paste_)});
        paste_.clear();
        inPaste_ = false;
        pos = end + kPasteEnd.size();
        continue;
      }
      // Keep back a tail that may be the start of the end marker.
      size_t keep = 0;
      for (size_t k = std::min(kPasteEnd.size() - 1, b.size() - pos); k > 0; --k) {
        if (b.substr(b.size() - k) == kPasteEnd.substr(0, k)) {
          keep = k;
          break;
        }
      }
      paste_.append(b.substr(pos, b.size() - pos - keep));
      pos = b.size() - keep;
      break;
    }

    auto c = static_cast<unsigned char>(b[pos]);
    if (c == kEsc) {
      if (pos + 1 >= b.size()) {
        if (!flush) break;
        out.push_back(named("esc"));
        ++pos;
        continue;
      }
      auto next = static_cast<unsigned char>(b[pos + 1]);
      if (next == '[') {
        if (csi() == step::kNeedMore) break;
        continue;
      }
      if (next == 'O') {
        if (pos + 2 >= b.size()) {
          if (!flush) break;
          out.push_back(named("alt+O"));
          pos += 2;
          continue;
        }
        char final = b[pos + 2];
        pos += 3;
        std::string name = final == 'P' ? "f1" : final == 'Q' ? "f2" : final == 'R' ? "f3" : final == 'S' ? "f4"
                         : final == 'M' ? "enter" : letterKey(final);
        if (!name.empty()) out.push_back(named(name));
        continue;
      }
      if (next == kEsc) {
        out.push_back(named("esc"));
        ++pos;
        continue;
      }
      if (isControl(next)) {
        out.push_back(named("alt+" + controlName(next)));
        pos += 2;
        continue;
      }
      std::string_view rest = b.substr(pos + 1);
      if (truncatedRune(rest)) {
        if (!flush) break;
        pos = b.size();
        continue;
      }
      auto d = support::DecodeRune(rest);
      if (d.Rune == support::kRuneError && d.Size == 1) {
        out.push_back(named("esc"));
        ++pos;
        continue;
      }
      out.push_back(named("alt+" + std::string(rest.substr(0, d.Size))));
      pos += 1 + d.Size;
      continue;
    }
    if (isControl(c)) {
      out.push_back(named(controlName(c)));
      ++pos;
      continue;
    }
    std::string_view rest = b.substr(pos);
    if (truncatedRune(rest)) {
      if (!flush) break;
      pos = b.size();
      continue;
    }
    auto d = support::DecodeRune(rest);
    if (d.Rune == support::kRuneError && d.Size == 1) {
      ++pos;  // a byte that starts no character types nothing
      continue;
    }
    if (d.Rune >= 0x80 && d.Rune < 0xA0) {
      pos += d.Size;  // C1 controls type nothing either
      continue;
    }
    std::string text(rest.substr(0, d.Size));
    out.push_back(KeyMsg{text, text == " " ? "space" : text});
    pos += d.Size;
  }
  buf_.erase(0, pos);
  return out;
}

}  // namespace tolvy::tui
