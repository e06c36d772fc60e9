// Token stores: where the bot's API token lives, keyed by the server URL as
// the workspace file writes it and the bot's user name.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::credentials {

// "credential not found": the store holds no token for the key. Every store
// returns it for that case; recognise it with .Is.
extern const Error& ErrNotFound;
// "read-only backend": the store cannot keep tokens (the environment).
extern const Error& errReadOnly;

// A token store. Tokens are opaque: no store checks, trims or shows them.
class Store {
 public:
  virtual ~Store() = default;
  // The token for (server, account); an empty token is a token.
  virtual Expected<std::string> Get(std::string_view server, std::string_view account) = 0;
  // The store's short name, used in messages ("keyring", "env", "file", "chain").
  virtual std::string Name() const = 0;
  // Stores `token` for (server, account), replacing an earlier one.
  virtual Error Set(std::string_view server, std::string_view account, std::string_view token) = 0;
};

// The keyring item's user name for a key: server, "::", account. The server is
// taken as written, so "https://x" and "https://x/" are two keys.
std::string key(std::string_view server, std::string_view account);

// The token in the environment variable TOLVY_TOKEN, whatever the key; never written.
class EnvBackend final : public Store {
 public:
  static constexpr const char* kVariable = "TOLVY_TOKEN";

  Expected<std::string> Get(std::string_view server, std::string_view account) override;
  std::string Name() const override { return "env"; }
  Error Set(std::string_view server, std::string_view account, std::string_view token) override;
};

}  // namespace tolvy::credentials
