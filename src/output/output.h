// The error envelope: the one machine-readable form in which every failure
// that ends a command is reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "output/error.h"
#include "support/io.h"

namespace tolvy::output {

// The code's exact text, such as "NOT_FOUND".
std::string_view Name(Code code);

// The envelope's value as found on a chain.
struct Envelope {
  Code code;
  std::string message;
  tolvy::Error cause;  // never printed
};

// A coded error; the message is used as given (callers format it).
inline tolvy::Error New(Code code, std::string message) {
  return tolvy::Error::Coded(code, std::move(message));
}
template <class... Args>
tolvy::Error New(Code code, fmt::format_string<Args...> format, Args&&... args) {
  return tolvy::Error::Coded(code, fmt::format(format, std::forward<Args>(args)...));
}

// As New, keeping `cause` (its text shows only where the format puts it).
inline tolvy::Error Wrap(Code code, tolvy::Error cause, std::string message) {
  return tolvy::Error::Coded(code, std::move(message), std::move(cause));
}
template <class... Args>
tolvy::Error Wrap(Code code, tolvy::Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return tolvy::Error::Coded(code, fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

// The first coded error along the chain, returned unchanged;
// otherwise a new UNKNOWN error with the full text and `err` as cause. An
// empty `err` gives an empty Error.
tolvy::Error AsError(const tolvy::Error& err);
// The same, as the envelope's fields; nullopt for an empty `err`.
std::optional<Envelope> AsEnvelope(const tolvy::Error& err);

// The envelope line ({"code":...,"error":...} and a newline) for `err`.
std::string EnvelopeLine(const tolvy::Error& err);

// Writes the envelope line to `w` (standard error when null)
// in one write; on a failed write, writes the fallback line to standard error.
void EmitError(const tolvy::Error& err, support::Writer* w = nullptr);

}  // namespace tolvy::output
