// SHA-256 (FIPS 180-4), for the PKCE challenge of the browser sign-in.
//
// One digest of a few dozen bytes per sign-in does not justify loading a
// crypto library; the input is no secret of ours (the verifier goes to the
// server in clear later in the same flow), so a plain implementation is enough.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvy::support {

using SHA256Digest = std::array<uint8_t, 32>;

SHA256Digest SHA256(std::string_view data);

}  // namespace tolvy::support
