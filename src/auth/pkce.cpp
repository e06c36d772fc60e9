/*
 * Produces the PKCE verifier and challenge, and the OAuth state value, from a caller-supplied
 * random source, all as unpadded base64url. The challenge is the SHA-256 of the verifier's encoded
 * text, not of the raw random bytes, which is why generatePKCE encodes first and hashes second.
 */
#include "auth/pkce.h"

#include <array>

#include "support/random.h"
#include "support/sha256.h"

namespace tolvy::auth {

Error secureRandom(unsigned char* out, size_t n) { return support::SecureRandom(out, n); }

std::string base64URLEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Exact output length for unpadded output: 64 bytes give (256+2)/3 = 86 characters, and 32 bytes
  // give (128+2)/3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  // Each full group of three bytes (24 bits) becomes four characters of six bits each.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // A one-byte tail gives two characters and a two-byte tail gives three, with no "=" added.
  // Example: a 32-byte digest is 10 groups plus 2 bytes, so 40 + 3 = 43 characters.
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::string pkceChallenge(std::string_view verifier) {
  const support::SHA256Digest digest = support::SHA256(verifier);
  return base64URLEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Expected<PKCEPair> generatePKCE(const RandomSource& random) {
  std::array<unsigned char, 64> raw{};
  // A failure of the random source is returned unchanged, and the partly filled buffer is not
  // used.
  if (auto err = random(raw.data(), raw.size())) return Fail(err);
  PKCEPair pair;
  pair.Verifier = base64URLEncode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  pair.Challenge = pkceChallenge(pair.Verifier);
  return pair;
}

Expected<std::string> generateState(const RandomSource& random) {
  std::array<unsigned char, 24> raw{};
  if (auto err = random(raw.data(), raw.size())) return Fail(err);
  return base64URLEncode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace tolvy::auth
