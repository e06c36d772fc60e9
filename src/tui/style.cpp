/*
 * Picks a colour profile for a descriptor from the tty check, the environment and terminfo, and
 * renders Style values as SGR sequences. Palette colours beyond what the profile shows map to the
 * nearest basic colour by squared RGB distance. The Style setters return changed copies and leave
 * the original alone.
 */
#include "tui/style.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include <fmt/format.h>

// <term.h> defines hundreds of lower-case macros (lines, columns, bell, ...):
// it stays inside this file, included last.
#include <term.h>

namespace tolvy::tui {

namespace {

// Asks terminfo how many colours `term` has on `fd`; -1 when unknown.
int terminfoColors(const char* term, int fd) {
  // setupterm sets the global cur_term, so lookups are serialised. del_curterm frees the loaded
  // entry once the count has been read.
  static std::mutex terminfoMutex;
  std::lock_guard lock(terminfoMutex);
  int err = 0;
  if (setupterm(term, fd, &err) != 0) return -1;  // 0 is curses' OK
  // tigetnum gives a negative number when the capability is absent or not numeric, and
  // DetectProfile then treats the terminal as kMono.
  int colors = tigetnum(const_cast<char*>("colors"));
  del_curterm(cur_term);
  return colors;
}

struct rgb {
  int r, g, b;
};

// The xterm palette's first 16 colours.
constexpr std::array<rgb, 16> kBasic = {{{0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
                                          {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
                                          {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                          {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}}};

rgb paletteRGB(int index) {
  if (index < 16) return kBasic[index];
  // 232–255 is a grey ramp: 232 gives 8 and 255 gives 8+23*10 = 238.
  if (index >= 232) {
    int v = 8 + (index - 232) * 10;
    return {v, v, v};
  }
  // 16–231 is a 6×6×6 cube. For index 196, i=180, giving levels 5, 0 and 0, which is {255,0,0}.
  int i = index - 16;
  auto level = [](int c) { return c == 0 ? 0 : 55 + c * 40; };
  return {level(i / 36), level((i / 6) % 6), level(i % 6)};
}

// The nearest of the first `limit` basic colours to palette colour `index`.
int nearestBasic(int index, int limit) {
  rgb want = paletteRGB(index);
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < limit; ++i) {
    long dr = want.r - kBasic[i].r, dg = want.g - kBasic[i].g, db = want.b - kBasic[i].b;
    long d = dr * dr + dg * dg + db * db;
    // A strict < keeps the lower index on ties, and a bestDistance of -1 marks that no colour has
    // been seen yet.
    if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

// The SGR parameter for palette colour `index` on `profile`, or "" when the
// profile shows no colour.
std::string colorParam(int index, Profile profile) {
  switch (profile) {
    case Profile::kPlain:
    case Profile::kMono:
      return "";
    case Profile::kANSI8:
      if (index >= 16) index = nearestBasic(index, 16);
      // Bright colours fold onto their base colour: index 9 gives 31.
      return fmt::format("{}", 30 + index % 8);
    case Profile::kANSI16:
      // Colours above 15 become basic ones, and then 0–7 map to 30–37 and 8–15 to 90–97.
      if (index >= 16) index = nearestBasic(index, 16);
      [[fallthrough]];
    case Profile::kANSI256:
    case Profile::kTrueColor:
      if (index < 8) return fmt::format("{}", 30 + index);
      if (index < 16) return fmt::format("{}", 90 + index - 8);
      // Colours 16–255 use the 256-colour form on kANSI256 and kTrueColor alike.
      return fmt::format("38;5;{}", index);
  }
  return "";
}

}  // namespace

// The checks run in this order: tty, TERM, NO_COLOR (only when non-empty), COLORTERM, then the
// terminfo count.
Profile DetectProfile(int fd) {
  if (!isatty(fd)) return Profile::kPlain;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") return Profile::kPlain;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') return Profile::kMono;
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm != nullptr &&
      (std::string_view(colorterm) == "truecolor" || std::string_view(colorterm) == "24bit")) {
    return Profile::kTrueColor;
  }
  int colors = terminfoColors(term, fd);
  // 1 << 24 is 16777216 colours.
  if (colors >= (1 << 24)) return Profile::kTrueColor;
  if (colors >= 256) return Profile::kANSI256;
  if (colors >= 16) return Profile::kANSI16;
  if (colors >= 8) return Profile::kANSI8;
  return Profile::kMono;
}

Profile DefaultProfile() {
  // The static is set on the first call only, and C++ makes that start-up safe across threads.
  static const Profile profile = DetectProfile(STDERR_FILENO);
  return profile;
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::Faint(bool on) const {
  Style s = *this;
  s.faint_ = on;
  return s;
}

Style Style::Foreground(std::string_view color) const {
  Style s = *this;
  // The colour is reset first, so an invalid name clears an earlier colour. "007" gives 7, while
  // "256" and "12a" leave -1.
  s.foreground_ = -1;
  if (!color.empty() && color.size() <= 3) {
    int v = 0;
    for (char c : color) {
      if (c < '0' || c > '9') return s;
      v = v * 10 + (c - '0');
    }
    if (v <= 255) s.foreground_ = v;
  }
  return s;
}

std::string Style::Render(std::string_view text, Profile profile) const {
  if (text.empty() || profile == Profile::kPlain) return std::string(text);
  std::string params;
  auto add = [&](std::string_view p) {
    if (p.empty()) return;
    if (!params.empty()) params += ';';
    params += p;
  };
  if (bold_) add("1");
  if (faint_) add("2");
  if (foreground_ >= 0) add(colorParam(foreground_, profile));
  // If nothing showable is set, such as only a colour on kMono, the text is returned bare. Bold
  // with colour 1 on kANSI256 gives "\x1b[1;31mtext\x1b[0m".
  if (params.empty()) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", params, text);
}

}  // namespace tolvy::tui
