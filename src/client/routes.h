// The permissions a bot token is minted with: the server's offered routes
// intersected with a fixed wish list.
#pragma once

#include "client/client.h"

namespace tolvy::client {

// For each wished group the server lists (names compared exactly), the wished
// actions it offers, in wish-list order; groups left with no action are left
// out. Never fails; the result may be empty.
Permissions PermissionsForBot(const RouteMap& routes);

}  // namespace tolvy::client
