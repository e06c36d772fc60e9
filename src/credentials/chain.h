// The chain of token stores the program reads the bot's token from and stores
// it in: the system keyring first, then TOLVY_TOKEN, then the credentials file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/store.h"
#include "support/io.h"

namespace tolvy::credentials {

// Tries its stores in order.
//
// Get returns the first token found. A store that fails otherwise than "not
// found" does not stop the walk: its failure ("<name>: <error>", the last one
// only) is returned when no later store has the token.
//
// Set skips the environment, and stores that are read-only, and stops at the
// first store that takes the token. When an earlier store refused it, the
// notice "tolvy: credential store: <name> rejected write (<error>); falling
// back to <name>" goes to the chain's notice writer (none: not printed). The notice carries the refusing store's
// error text, never the token.
class Chain final : public Store {
 public:
  Chain() = default;
  explicit Chain(std::vector<std::unique_ptr<Store>> backends, support::Writer* notices = nullptr)
      : Backends(std::move(backends)), Notices(notices) {}

  Expected<std::string> Get(std::string_view server, std::string_view account) override;
  std::string Name() const override { return "chain"; }
  Error Set(std::string_view server, std::string_view account, std::string_view token) override;

  std::vector<std::unique_ptr<Store>> Backends;
  support::Writer* Notices = nullptr;  // not owned: where Set's fallback notice goes
};

// The chain the program uses: a KeyringBackend for the service "tolvy", an
// EnvBackend and a FileBackend for defaultCredsPath() (empty when HOME is unset
// or relative), with its fallback notice on `notices` (the caller's standard
// error).
Chain Default(support::Writer* notices);

}  // namespace tolvy::credentials
