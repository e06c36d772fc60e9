// The message-driven model that the terminal event loop drives: messages in,
// a command out, and a frame of text to draw.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tolvy::tui {

// A key press. `Text` is what the key typed (UTF-8, empty for keys that type
// nothing, such as the arrows); `Key` is the key's own name: "up", "down",
// "left", "right", "enter", "esc", "backspace", "tab", "space", "ctrl+c",
// "alt+x", "f1", ..., or the typed character itself for a text key.
struct KeyMsg {
  std::string Text;
  std::string Key;

  // How a model recognises the key: the typed text when there is some and it
  // is not a single space, otherwise the key's name.
  std::string String() const { return !Text.empty() && Text != " " ? Text : Key; }
};

// Text that the terminal marked as pasted (bracketed paste), delivered whole.
struct PasteMsg {
  std::string Text;
};

// The output terminal's size in cells; sent at the start and after a resize.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// The terminal gained or lost focus (sent only by terminals that report it).
struct FocusMsg {};
struct BlurMsg {};

// Ends the event loop once it is handled; made by the Quit command.
struct QuitMsg {};

using Msg = std::variant<KeyMsg, PasteMsg, WindowSizeMsg, FocusMsg, BlurMsg, QuitMsg>;

// A command runs after Update returns and may produce one more message for
// the model. An empty Cmd is "no command".
using Cmd = std::function<std::optional<Msg>()>;

// The command that ends the event loop.
Cmd Quit();

// The model interface. The loop holds the model by reference, calls these one
// at a time from one thread, and Update changes the model in place.
class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole frame; each line ends with a newline.
  virtual std::string View() const = 0;
};

}  // namespace tolvy::tui
