/*
 * Checks how text is measured and cut in terminal cells, the escape sequences the inline renderer
 * writes as frames change, how styles render for each colour profile, and how that profile is
 * detected. Renderer tests feed successive frames to one inlineRenderer, because each draw's
 * output depends on how many lines the previous frame left on screen. Profile detection is tested
 * against a real pseudo-terminal under controlled environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "tui/render.h"
#include "tui/style.h"

namespace tolvy::tui {
namespace {

TEST(Render, WidthSkipsEscapesAndCountsWideCharacters) {
  EXPECT_EQ(StringWidth("abc"), 3);
  // Escape sequences take no cells, so only "a" and "b" count.
  EXPECT_EQ(StringWidth("\x1b[1;94ma\x1b[0mb"), 2);
  EXPECT_EQ(StringWidth("\xE6\x97\xA5\xE6\x9C\xAC"), 4);  // two wide CJK characters
  EXPECT_EQ(StringWidth("e\xCC\x81"), 1);                 // a combining accent takes no cell
}

TEST(Render, TruncateKeepsLaterEscapes) {
  EXPECT_EQ(Truncate("abcdef", 4), "abcd");
  // The reset that follows the cut point is kept, so the faint style does not leak past the
  // truncated text.
  EXPECT_EQ(Truncate("ab\x1b[2mcdef\x1b[0m", 3), "ab\x1b[2mc\x1b[0m");
  // A wide character that would straddle the edge is left out.
  EXPECT_EQ(Truncate("a\xE6\x97\xA5" "b", 2), "a");
}

TEST(Render, RedrawsInPlace) {
  inlineRenderer r;
  // First draw: back to column 0, clear to the end of the screen, lines joined with CRLF, and the
  // frame's trailing newline is not written, leaving the cursor on its last line.
  EXPECT_EQ(r.draw("> \na\nb\n", 0, 0), "\r\x1b[J> \r\na\r\nb");
  // Same frame: nothing to write; a forced draw writes it again.
  EXPECT_EQ(r.draw("> \na\nb\n", 0, 0), "");
  // The frame takes three rows with the cursor on the last, so a redraw climbs 2.
  EXPECT_EQ(r.draw("> \na\nb\n", 0, 0, true), "\r\x1b[2A\x1b[J> \r\na\r\nb");
  // Climb to the top of the three lines on screen, clear, draw two.
  EXPECT_EQ(r.draw("> x\nb\n", 0, 0), "\r\x1b[2A\x1b[J> x\r\nb");
  // The previous frame was two lines, so only 1 line up this time.
  EXPECT_EQ(r.draw("> xy\nb\n", 0, 0), "\r\x1b[1A\x1b[J> xy\r\nb");
  // Finishing moves below the frame once; a second call writes nothing.
  EXPECT_EQ(r.finish(), "\r\n");
  EXPECT_EQ(r.finish(), "");
}

TEST(Render, FitsTheFrameToTheTerminal) {
  inlineRenderer r;
  // Width 4 cuts each line to four cells, while 0 as in the other tests leaves lines whole.
  EXPECT_EQ(r.draw("123456\nab\n", 4, 0), "\r\x1b[J1234\r\nab");
  inlineRenderer low;
  // Height 2 keeps the last two lines of the three, so the next draw climbs only 1.
  EXPECT_EQ(low.draw("1\n2\n3\n", 0, 2), "\r\x1b[J2\r\n3");
  EXPECT_EQ(low.draw("1\n2\n4\n", 0, 2), "\r\x1b[1A\x1b[J2\r\n4");
}

TEST(Style, RendersPerProfile) {
  Style match = Style().Bold().Foreground("12");
  Style dim = Style().Faint();
  struct Case {
    Profile profile;
    std::string match, dim;
  };
  // Colour 12 becomes 34 with eight colours and bright 94 from sixteen up; faint alone is the same
  // in every profile but plain.
  const Case cases[] = {
      {Profile::kPlain, "x", "x"},
      {Profile::kMono, "\x1b[1mx\x1b[0m", "\x1b[2mx\x1b[0m"},
      {Profile::kANSI8, "\x1b[1;34mx\x1b[0m", "\x1b[2mx\x1b[0m"},
      {Profile::kANSI16, "\x1b[1;94mx\x1b[0m", "\x1b[2mx\x1b[0m"},
      {Profile::kANSI256, "\x1b[1;94mx\x1b[0m", "\x1b[2mx\x1b[0m"},
      {Profile::kTrueColor, "\x1b[1;94mx\x1b[0m", "\x1b[2mx\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match.Render("x", c.profile), c.match) << static_cast<int>(c.profile);
    EXPECT_EQ(dim.Render("x", c.profile), c.dim) << static_cast<int>(c.profile);
  }
  EXPECT_EQ(Style().Foreground("196").Render("x", Profile::kANSI256), "\x1b[38;5;196mx\x1b[0m");
  // Index 196 falls to bright red, 91, when only sixteen colours are available.
  EXPECT_EQ(Style().Foreground("196").Render("x", Profile::kANSI16), "\x1b[91mx\x1b[0m");
  // A colour name instead of a number produces no colour code here.
  EXPECT_EQ(Style().Foreground("blue").Render("x", Profile::kANSI16), "x");
  EXPECT_EQ(match.Render("", Profile::kANSI16), "");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is kept so the destructor can put it back, or unset the variable if it had
    // none.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Style, DetectsWhatTheTerminalCanShow) {
  // A real pty slave gives DetectProfile a terminal, while /dev/null below gives it a
  // non-terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  int file = open("/dev/null", O_WRONLY);

  struct Case {
    const char* term;
    const char* no_color;
    const char* colorterm;
    Profile want;
  };
  const Case cases[] = {
      {"xterm-256color", nullptr, nullptr, Profile::kANSI256},
      {"xterm", nullptr, nullptr, Profile::kANSI8},
      {"vt100", nullptr, nullptr, Profile::kMono},
      {"xterm-256color", "1", nullptr, Profile::kMono},
      {"xterm-256color", "", nullptr, Profile::kANSI256},  // an empty NO_COLOR does not count
      {"xterm", nullptr, "truecolor", Profile::kTrueColor},
      {"dumb", nullptr, "truecolor", Profile::kPlain},
      {nullptr, nullptr, nullptr, Profile::kPlain},
  };
  for (const auto& c : cases) {
    // All three variables are set or cleared in every case, so no case depends on the environment
    // or on an earlier case.
    ScopedEnv term("TERM", c.term), no_color("NO_COLOR", c.no_color), colorterm("COLORTERM", c.colorterm);
    EXPECT_EQ(DetectProfile(tty), c.want) << (c.term ? c.term : "(unset)");
  }
  ScopedEnv term("TERM", "xterm-256color");
  // Not a terminal, so the profile is plain whatever TERM says.
  EXPECT_EQ(DetectProfile(file), Profile::kPlain);
  close(file);
  close(tty);
  close(master);
}

}  // namespace
}  // namespace tolvy::tui
