// The per-flow secrets of the browser sign-in: the PKCE pair and the state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::auth {

struct PKCEPair {
  std::string Verifier;   // 86 characters: 64 random bytes, base64url
  std::string Challenge;  // 43 characters: base64url of SHA-256 of the verifier's text
};

// Fills a buffer from a secure random source.
using RandomSource = std::function<Error(unsigned char* out, size_t n)>;
// The kernel's secure random source (getrandom).
Error secureRandom(unsigned char* out, size_t n);

// The URL-safe Base64 form without "=" padding.
std::string base64URLEncode(std::string_view bytes);

// The S256 challenge of a verifier.
std::string pkceChallenge(std::string_view verifier);

Expected<PKCEPair> generatePKCE(const RandomSource& random = secureRandom);
// 32 characters: 24 random bytes, base64url.
Expected<std::string> generateState(const RandomSource& random = secureRandom);

}  // namespace tolvy::auth
