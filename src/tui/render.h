// Drawing a frame inline, below the current line, and redrawing it in place.
#pragma once

#include <string>
#include <string_view>

namespace tolvy::tui {

// Display width of a line in terminal cells; escape sequences take none.
int StringWidth(std::string_view line);

// Cuts a line to at most `width` cells. Escape sequences after the cut are
// kept, so a style's reset still reaches the terminal.
std::string Truncate(std::string_view line, int width);

// Keeps track of the frame on screen. The cursor rests at the end of the
// frame's last line between draws.
class inlineRenderer {
 public:
  // The bytes that replace the frame on screen with `view` (lines ended by
  // newlines). Lines wider than `width` are cut and, when the frame has more
  // lines than `height`, only its last `height` lines are drawn, so the cursor
  // can always climb back to the top; 0 means unknown (no limit). Returns an
  // empty text when `view` is what is already on screen and `force` is false.
  std::string draw(std::string_view view, int width, int height, bool force = false);

  // The bytes that leave the frame on screen and move the cursor to the start
  // of the line below it.
  std::string finish();

 private:
  int lines_ = 0;
  std::string last_;
};

}  // namespace tolvy::tui
