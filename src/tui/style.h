// Text styles (bold, faint, palette colours) rendered as SGR escape sequences,
// suited to what the terminal can show.
#pragma once

#include <string>
#include <string_view>

namespace tolvy::tui {

// What the terminal can show, from least to most.
enum class Profile {
  kPlain,      // no escape sequences at all (not a terminal, TERM=dumb)
  kMono,       // bold and faint, no colours (NO_COLOR, terminals without colours)
  kANSI8,      // the eight basic colours
  kANSI16,     // the basic 16-colour palette
  kANSI256,    // the 256-colour palette
  kTrueColor,  // 24-bit colour
};

// Learns the profile of the terminal on `fd` from the environment (NO_COLOR,
// TERM, COLORTERM) and the terminfo database.
Profile DetectProfile(int fd);

// The profile that Style::Render uses when none is given: the one detected
// for standard error, once per process.
Profile DefaultProfile();

class Style {
 public:
  Style() = default;

  Style Bold(bool on = true) const;
  Style Faint(bool on = true) const;
  // A palette colour given as its decimal index, "0" to "255"; anything else
  // leaves the foreground unset.
  Style Foreground(std::string_view color) const;

  // `text` wrapped in the style's sequences and a reset; unchanged when the
  // style sets nothing the profile can show, or when `text` is empty.
  std::string Render(std::string_view text) const { return Render(text, DefaultProfile()); }
  std::string Render(std::string_view text, Profile profile) const;

 private:
  bool bold_ = false;
  bool faint_ = false;
  int foreground_ = -1;
};

}  // namespace tolvy::tui
