// The error envelope: the one machine-readable form in which every failure
// that ends a command is reported. The error type and its codes live in
// support/error.h; this only writes a chain as the envelope.
#pragma once

#include <optional>
#include <string>

#include "support/error.h"
#include "support/io.h"

namespace tolvy::output {

// The envelope's value as found on a chain.
struct Envelope {
  ErrorCode Code;
  std::string Message;
  tolvy::Error Cause;  // never printed
};

// The envelope's fields of AsCoded(err); nullopt for an empty `err`.
std::optional<Envelope> AsEnvelope(const tolvy::Error& err);

// The envelope line ({"code":...,"error":...} and a newline) for `err`.
std::string EnvelopeLine(const tolvy::Error& err);

// Writes the envelope line to `w` (standard error when null) in one write,
// preceded by a line feed when `w` has a line left open (a prompt whose answer
// was not echoed), so the envelope is always a line of its own; on a failed
// write, writes the fallback line to standard error.
void EmitError(const tolvy::Error& err, support::Writer* w = nullptr);

}  // namespace tolvy::output
