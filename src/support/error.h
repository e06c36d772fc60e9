// The error value that every fallible function returns.
//
// An Error is a cheap, immutable handle to a chain: a message (the full text a
// reader sees, causes included where the wrapping text put them), an optional
// cause (kept for searches along the chain), an optional code (set only on the coded values made by NewCoded and
// WrapCoded) and an identity, so fixed errors such as config::ErrNotFound can
// be recognised anywhere along a chain.
//
// An empty Error means "no error": functions that return nothing on success
// return an Error and callers test it with `if (err)`. It is [[nodiscard]]:
// a caller that ignores one on purpose says so with a (void) cast and a reason.
//
// This is the bottom of every layer, so it lives in namespace tolvy itself and
// depends on nothing of ours; output/ only writes a chain as the envelope.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tolvy {

// The code a failure is reported with (the envelope's "code").
enum class ErrorCode {
  AUTH_ERROR,
  BOT_USERS_UNAVAILABLE,
  CONFLICT,
  NOT_CONFIGURED,
  NOT_FOUND,
  RATE_LIMITED,
  VALIDATION_ERROR,
  UNKNOWN,
};

// The code's exact text, such as "NOT_FOUND".
std::string_view CodeName(ErrorCode code);

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A plain error with a message and no cause.
  static Error Plain(std::string message);
  // A plain error whose text is `message` (already holding the cause's text
  // where the format put it) and which keeps `cause` for searches.
  static Error Wrapped(std::string message, Error cause);
  // A coded error, as the envelope reports it. Prefer NewCoded and WrapCoded.
  static Error Coded(ErrorCode code, std::string message, Error cause = {});

  explicit operator bool() const { return node_ != nullptr; }

  // The full text; empty for an empty Error.
  const std::string& Message() const;
  // What this error wraps, or an empty Error.
  Error Cause() const;
  // The code when this very value is a coded error (not searched along the chain).
  std::optional<ErrorCode> Code() const;
  bool IsCoded() const { return Code().has_value(); }

  // True when this error, or any error it wraps, is `target` itself (identity,
  // not text): used for fixed errors such as config::ErrNotFound.
  bool Is(const Error& target) const;
  // True when both handles are the same value.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or the error that stands in its place. A class rather than an alias
// of std::expected so that a dropped one is diagnosed like a dropped Error.
template <class T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Expected(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

// A plain error from a format text, keeping no cause.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::Plain(fmt::format(format, std::forward<Args>(args)...));
}

// A plain error that keeps `cause`: the format receives the cause among its
// arguments where it wants the cause's text; `cause` stays attached.
template <class... Args>
Error WrapErrorf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrapped(fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

// Shorthand for returning a failed Expected.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A coded error; the message is used as given (callers format it).
inline Error NewCoded(ErrorCode code, std::string message) { return Error::Coded(code, std::move(message)); }
template <class... Args>
Error NewCoded(ErrorCode code, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Coded(code, fmt::format(format, std::forward<Args>(args)...));
}

// As NewCoded, keeping `cause` (its text shows only where the format puts it).
inline Error WrapCoded(ErrorCode code, Error cause, std::string message) {
  return Error::Coded(code, std::move(message), std::move(cause));
}
template <class... Args>
Error WrapCoded(ErrorCode code, Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Coded(code, fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

// The first coded error along the chain, returned unchanged;
// otherwise a new UNKNOWN error with the full text and `err` as cause. An
// empty `err` gives an empty Error.
Error AsCoded(const Error& err);

}  // namespace tolvy

// An Error formats as its message ("%v" of an error).
template <>
struct fmt::formatter<tolvy::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tolvy::Error& err, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};
