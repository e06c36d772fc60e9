// The terminal project picker: the human chooses one of the server's
// projects, or asks for a new one, from a filtered tree.
#pragma once

#include <span>

// The picker depends on the client's records on purpose, and on nothing else
// of the client's: it shows the server's projects as the server sent them
// (title, identifier, parent, archived) and hands back the very record chosen,
// so a row type of its own would copy every listed project into the same
// fields and map the choice back. client/records.h is plain data described
// for JSON; the picker never talks to the server.
#include "client/records.h"
#include "support/error.h"

namespace tolvy::picker {

// What the human chose. At most one of the two is set.
struct Result {
  const client::Project* Project = nullptr;  // one of the records passed in
  bool CreateNew = false;                    // the create row was chosen
};

// "selection canceled": the human gave up (Escape, Ctrl+C), or the picker was
// ended by a termination signal before anything was chosen.
extern const Error& ErrCanceled;
// "not a terminal": standard input or standard error is not a terminal.
extern const Error& ErrNotATerminal;

// Shows the projects (in the order the server listed them; null entries are
// skipped) as a tree below the current line of standard error, reads keys
// from standard input, and returns when the human has chosen or given up.
// Returns a project or the create choice, never neither: every other end is
// an error.
Expected<Result> Pick(std::span<const client::Project* const> projects);

// Pick on other descriptors: keys from `inputFD`, the frame on `outputFD`.
Expected<Result> pickOn(std::span<const client::Project* const> projects, int inputFD, int outputFD);

}  // namespace tolvy::picker
