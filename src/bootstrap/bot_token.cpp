/*
 * Mints the bot's API token through a client signed in as the human and stores it in the
 * credentials store, using error texts supplied by the caller. The steps run in a fixed order:
 * fetch the route list, derive permissions from it, create the token, store it. Each failure
 * returns at once.
 */
#include "bootstrap/bot_token.h"

#include "client/routes.h"
#include "support/error.h"

namespace tolvy::bootstrap {
namespace {

Error inContext(std::string_view context, Error err) {
  // With an empty context the error passes through unchanged, keeping its own code.
  if (context.empty()) return err;
  return WrapCoded(ErrorCode::UNKNOWN, err, "{}: {}", context, err);
}

}  // namespace

Error MintBotToken(client::Client& c, const BotTokenRequest& request, credentials::Store& store,
                   const BotTokenWording& wording) {
  auto routes = c.Routes();
  if (!routes) return WrapCoded(ErrorCode::UNKNOWN, routes.error(), "fetch /routes: {}", routes.error());

  client::APIToken wanted;
  wanted.Title = request.Title;
  wanted.Permissions = client::PermissionsForBot(*routes);
  if (wanted.Permissions.empty()) return NewCoded(ErrorCode::UNKNOWN, std::string(wording.NoPermissions));
  wanted.ExpiresAt = client::FarFuture;
  wanted.OwnerID = request.OwnerID;
  auto minted = c.CreateToken(wanted);
  if (!minted) return inContext(wording.MintContext, minted.error());
  if (minted->Token.empty()) return NewCoded(ErrorCode::UNKNOWN, std::string(wording.NoPlaintext));

  // The store key is (Server, Username); a failure here leaves the token that was just minted on
  // the server.
  if (Error err = store.Set(request.Server, request.Username, minted->Token)) {
    return inContext(wording.StoreContext, err);
  }
  return {};
}

}  // namespace tolvy::bootstrap
