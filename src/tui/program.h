// The event loop: reads key presses from a terminal in raw mode, hands them to
// a model and draws the model's frame inline, redrawing it in place.
#pragma once

#include <unistd.h>

#include "support/error.h"
#include "tui/model.h"

namespace tolvy::tui {

// The loop ended because the process was interrupted (SIGINT).
extern const Error& ErrInterrupted;
// The input reached its end (the terminal went away) before the model quit.
extern const Error& errInputClosed;

struct ProgramOptions {
  int InputFD = STDIN_FILENO;   // key presses; put into raw mode when a terminal
  int OutputFD = STDERR_FILENO; // the frame, drawn below the current line
};

// Runs the loop until the model's Update returns the Quit command, or until
// a termination signal (SIGTERM) arrives, which ends it the same way; both
// give the final model. An interrupt (SIGINT), the end of the input or a
// failing read or write end it with an error. Whatever the way out, the
// terminal is left as it was found: settings, cursor and paste mode restored,
// the last frame kept on screen, and the cursor on the line below it.
Expected<Model*> Run(Model& model, const ProgramOptions& options = {});

}  // namespace tolvy::tui
