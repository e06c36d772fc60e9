// The bot's API token, minted with the human's sign-in and stored for the
// task commands: shared by onboarding and by rotation, which differ only in
// the token's title and owner and in how they word their failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/client.h"
#include "credentials/store.h"
#include "support/error.h"

namespace tolvy::bootstrap {

// The token to ask for and where to keep it.
struct BotTokenRequest {
  std::string Title;
  int64_t OwnerID = 0;   // left out of the request when 0
  std::string Server;    // the credential key's server text, as the task commands look it up
  std::string Username;  // the credential key's account: the bot's user name
};

// How a caller words the failures that are its own. The two texts are UNKNOWN
// failures without a cause. A context, when given, wraps the failure of its
// step as UNKNOWN "<context>: <failure>"; when empty the failure is passed on
// unchanged.
struct BotTokenWording {
  std::string_view NoPermissions;  // the server offers nothing of the wish list
  std::string_view NoPlaintext;    // the answer holds no token text
  std::string_view MintContext;
  std::string_view StoreContext;
};

// With `c` signed in as the human: GET /routes, the bot's permissions from
// them (refused when empty), POST /tokens expiring at client::FarFuture, and
// the token stored under (Server, Username). A failed /routes is UNKNOWN
// "fetch /routes: <failure>" for every caller. Nothing is undone on failure:
// a token minted before a failed store stays on the server.
Error MintBotToken(client::Client& c, const BotTokenRequest& request, credentials::Store& store,
                   const BotTokenWording& wording);

}  // namespace tolvy::bootstrap
