/*
 * Errors are shared immutable nodes, each holding a message, an optional code and a cause, so
 * copies share one chain. An empty Error has no node and gives an empty message, no cause and no
 * code. Is compares node identity down the cause chain, so only the same error or one wrapping it
 * matches, never an equal text. AsCoded returns the first coded error in the chain, or wraps the
 * whole error as UNKNOWN.
 */
#include "support/error.h"

namespace tolvy {

namespace {
const std::string kEmpty;
}

struct Error::Node {
  std::string message;
  Error cause;
  std::optional<ErrorCode> code;
};

Error Error::Plain(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), Error(), std::nullopt}));
}

Error Error::Wrapped(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause), std::nullopt}));
}

Error Error::Coded(ErrorCode code, std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause), code}));
}

const std::string& Error::Message() const { return node_ ? node_->message : kEmpty; }

Error Error::Cause() const { return node_ ? node_->cause : Error(); }

std::optional<ErrorCode> Error::Code() const {
  return node_ ? node_->code : std::nullopt;
}

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error.
  if (!target) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.node_.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::string_view CodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::AUTH_ERROR: return "AUTH_ERROR";
    case ErrorCode::BOT_USERS_UNAVAILABLE: return "BOT_USERS_UNAVAILABLE";
    case ErrorCode::CONFLICT: return "CONFLICT";
    case ErrorCode::NOT_CONFIGURED: return "NOT_CONFIGURED";
    case ErrorCode::NOT_FOUND: return "NOT_FOUND";
    case ErrorCode::RATE_LIMITED: return "RATE_LIMITED";
    case ErrorCode::VALIDATION_ERROR: return "VALIDATION_ERROR";
    case ErrorCode::UNKNOWN: return "UNKNOWN";
  }
  // Reached only for a value outside the named enumerators.
  return "UNKNOWN";
}

Error AsCoded(const Error& err) {
  if (!err) return {};
  for (Error e = err; e; e = e.Cause()) {
    if (e.IsCoded()) return e;
  }
  // The wrapper keeps the original as its cause and repeats its top message, so Is still finds it.
  return Error::Coded(ErrorCode::UNKNOWN, err.Message(), err);
}

}  // namespace tolvy
