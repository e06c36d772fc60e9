/*
 * An Error holds a shared pointer to an immutable Node with a message, a cause and an optional
 * code. A null pointer is the empty error, and copies share the node.
 */
#include "output/error.h"

namespace tolvy {

namespace {
const std::string kEmpty;
}

struct Error::Node {
  std::string message;
  Error cause;
  std::optional<output::Code> code;
};

Error Error::Plain(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), Error(), std::nullopt}));
}

Error Error::Wrapped(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause), std::nullopt}));
}

Error Error::Coded(output::Code code, std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause), code}));
}

// The empty error returns the static empty string, so the reference never dangles.
const std::string& Error::Message() const { return node_ ? node_->message : kEmpty; }

Error Error::Cause() const { return node_ ? node_->cause : Error(); }

std::optional<output::Code> Error::Code() const {
  return node_ ? node_->code : std::nullopt;
}

// Walks the cause chain comparing node addresses, not text, so two Plain errors with the same
// message never match. An empty target matches only an empty error.
bool Error::Is(const Error& target) const {
  if (!target) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.node_.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace tolvy
