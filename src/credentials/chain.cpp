/*
 * Reads and writes a token through an ordered list of stores, each one owned by the chain. Get
 * asks every store in turn and returns the first token found, treating "not found" as a reason to
 * move on. Set offers the token to each store in the same order, except the environment, until one
 * accepts it. Default builds the program's own order: keyring, then environment, then credentials
 * file, with an optional writer for notices.
 */
#include "credentials/chain.h"

#include <fmt/format.h>

#include "credentials/file_backend.h"
#include "credentials/keyring.h"

namespace tolvy::credentials {

Expected<std::string> Chain::Get(std::string_view server, std::string_view account) {
  Error failure;
  for (const auto& store : Backends) {
    Expected<std::string> token = store->Get(server, account);
    if (token) return token;
    if (token.error().Is(ErrNotFound)) continue;
    // Each later failure overwrites this one, so only the last survives; a token from any later
    // store still wins over it.
    failure = WrapErrorf(token.error(), "{}: {}", store->Name(), token.error());
  }
  if (failure) return Fail(failure);
  return Fail(ErrNotFound);
}

Error Chain::Set(std::string_view server, std::string_view account, std::string_view token) {
  std::string rejectedBy;
  Error rejection;
  Error failure;
  for (const auto& store : Backends) {
    // The environment is never written, not even asked.
    if (dynamic_cast<const EnvBackend*>(store.get()) != nullptr) continue;
    Error err = store->Set(server, account, token);
    if (!err) {
      if (rejection && Notices != nullptr) {
        // A notice that cannot be written changes nothing: the token is stored.
        // Its own line, even after a prompt whose answer was not echoed.
        (void)support::WriteLineOfItsOwn(
            *Notices, fmt::format("tolvy: credential store: {} rejected write ({}); falling back to {}\n", rejectedBy,
                                  rejection, store->Name()));
      }
      return {};
    }
    // A read-only store is skipped without being recorded; if no store took the token and none
    // failed otherwise, the result is the plain "no writable backend" error.
    if (err.Is(errReadOnly)) continue;
    rejectedBy = store->Name();
    rejection = err;
    failure = WrapErrorf(err, "{}: {}", rejectedBy, err);
  }
  if (failure) return failure;
  return Error::Plain("no writable backend available");
}

Chain Default(support::Writer* notices) {
  std::vector<std::unique_ptr<Store>> stores;
  stores.push_back(std::make_unique<KeyringBackend>());
  stores.push_back(std::make_unique<EnvBackend>());
  stores.push_back(std::make_unique<FileBackend>(defaultCredsPath()));
  return Chain(std::move(stores), notices);
}

}  // namespace tolvy::credentials
