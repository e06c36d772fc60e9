// Tokens in the system keyring, through the freedesktop Secret Service on the
// D-Bus session bus.
//
// Items carry exactly two attributes, service and username (the key as
// credentials::key writes it), the label "Password for '<username>' on
// '<service>'" and the token as a text/plain secret. They live in the "login"
// collection when the service has one, else in the default collection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "credentials/store.h"

namespace tolvy::credentials {

class KeyringBackend final : public Store {
 public:
  // Long enough for a person to answer an unlock prompt of the desktop, short
  // enough that a session bus that never answers only delays a command.
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

  explicit KeyringBackend(std::string service = "tolvy", std::chrono::milliseconds timeout = kDefaultTimeout)
      : service_(std::move(service)), timeout_(timeout) {}

  // The token of the item; ErrNotFound for no item and for every failure on
  // the way (no session bus, no Secret Service, a refused unlock, no answer
  // within the time-out): the keyring's own errors are dropped.
  Expected<std::string> Get(std::string_view server, std::string_view account) override;
  std::string Name() const override { return "keyring"; }
  // Creates the item, replacing one with the same attributes. Any failure is
  // returned with the keyring's text.
  Error Set(std::string_view server, std::string_view account, std::string_view token) override;

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
};

// Whether a session bus can be reached without starting one: the variable
// DBUS_SESSION_BUS_ADDRESS is set, or $XDG_RUNTIME_DIR/bus exists. Without
// one the keyring is skipped at once.
bool sessionBusPresent();

}  // namespace tolvy::credentials
