/*
 * Defines the two shared store errors and the key format, plus the environment store, which
 * ignores the key and reads the variable on every Get.
 */
#include "credentials/store.h"

#include <cstdlib>

namespace tolvy::credentials {

namespace {

// This is one static object, and copies share its node. That node identity is what callers match
// with Is, not the message text.
const Error& makeErrNotFound() {
  static const Error err = Error::Plain("credential not found");
  return err;
}

const Error& makeErrReadOnly() {
  static const Error err = Error::Plain("read-only backend");
  return err;
}

}  // namespace

const Error& ErrNotFound = makeErrNotFound();
const Error& errReadOnly = makeErrReadOnly();

std::string key(std::string_view server, std::string_view account) {
  std::string k;
  k.reserve(server.size() + 2 + account.size());
  k.append(server).append("::").append(account);
  return k;
}

Expected<std::string> EnvBackend::Get(std::string_view, std::string_view) {
  const char* value = std::getenv(kVariable);
  // An empty variable counts as unset, so Get returns ErrNotFound rather than an empty token.
  if (value == nullptr || *value == '\0') return Fail(ErrNotFound);
  return std::string(value);
}

Error EnvBackend::Set(std::string_view, std::string_view, std::string_view) { return errReadOnly; }

}  // namespace tolvy::credentials
