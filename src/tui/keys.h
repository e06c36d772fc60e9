// Turns the bytes a terminal sends in raw mode into messages: key presses,
// bracketed pastes and focus changes. Unknown escape sequences are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/model.h"

namespace tolvy::tui {

class KeyDecoder {
 public:
  // Adds bytes read from the terminal.
  void Feed(std::string_view bytes) { buf_.append(bytes); }

  // Decodes what can be decoded. A lone Escape byte, or an escape sequence or
  // UTF-8 character cut off at the end, is kept back until more bytes arrive;
  // with `flush` (no more bytes came in time) it is decided now: a lone Escape
  // is the Escape key, and anything cut off is dropped. Pasted text is kept
  // until the paste's end marker arrives, flush or not.
  std::vector<Msg> Take(bool flush = false);

  // Bytes are held back that a flush would decide.
  bool Pending() const { return !inPaste_ && !buf_.empty(); }

 private:
  std::string buf_;
  bool inPaste_ = false;
  std::string paste_;
};

}  // namespace tolvy::tui
