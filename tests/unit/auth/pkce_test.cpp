/*
 * Tests the PKCE helpers: unpadded URL-safe base64, the S256 challenge of a verifier, and the
 * generation of verifiers and states from the default or an injected random source.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "auth/pkce.h"

namespace tolvy::auth {
namespace {

bool urlSafeAlphabet(const std::string& s) {
  // An empty string passes, because find_first_not_of returns npos on it.
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(Base64URL, KnownVectorsWithoutPadding) {
  struct Case {
    std::string in, want;
  };
  // The padding is dropped: 1 input byte gives 2 characters, 2 give 3, and 3 give 4.
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7"
                    "\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                    48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64URLEncode(c.in), c.want);
}

TEST(PKCE, ChallengeIsS256OfTheVerifierText) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, FreshPairsAndStatesHaveTheRightShape) {
  std::set<std::string> seen;
  // Twenty rounds of fresh values. Verifiers and states share one set, so any repeat across either
  // kind fails the test.
  for (int i = 0; i < 20; ++i) {
    auto pair = generatePKCE();
    ASSERT_TRUE(pair) << pair.error().Message();
    EXPECT_EQ(pair->Verifier.size(), 86u);
    // A SHA-256 digest is 32 bytes, which encodes to 43 characters without padding.
    EXPECT_EQ(pair->Challenge.size(), 43u);
    EXPECT_TRUE(urlSafeAlphabet(pair->Verifier)) << pair->Verifier;
    EXPECT_TRUE(urlSafeAlphabet(pair->Challenge)) << pair->Challenge;
    EXPECT_EQ(pair->Challenge, pkceChallenge(pair->Verifier));
    auto state = generateState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size(), 32u);
    EXPECT_TRUE(urlSafeAlphabet(*state)) << *state;
    EXPECT_TRUE(seen.insert(pair->Verifier).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
}

TEST(PKCE, UsesTheRandomSourceBytesAndItsFailure) {
  size_t asked = 0;
  RandomSource counting = [&](unsigned char* out, size_t n) {
    asked = n;
    for (size_t i = 0; i < n; ++i) out[i] = 0xff;
    return Error{};
  };
  auto pair = generatePKCE(counting);
  ASSERT_TRUE(pair);
  // 64 bytes give 86 characters: 21 full groups of three make 84, and the one leftover byte makes
  // 2. With every byte 0xff, each group encodes as "____" and the last byte as "_w".
  EXPECT_EQ(asked, 64u);
  EXPECT_EQ(pair->Verifier, std::string(85, '_') + "w");
  auto state = generateState(counting);
  ASSERT_TRUE(state);
  // 24 bytes are eight full groups, so the state is 32 '_' characters with no tail.
  EXPECT_EQ(asked, 24u);
  EXPECT_EQ(*state, std::string(32, '_'));

  RandomSource broken = [](unsigned char*, size_t) { return Errorf("entropy exhausted"); };
  ASSERT_FALSE(generatePKCE(broken));
  // The source's error is returned as it is, with no prefix added at this level.
  EXPECT_EQ(generatePKCE(broken).error().Message(), "entropy exhausted");
  EXPECT_EQ(generateState(broken).error().Message(), "entropy exhausted");
}

}  // namespace
}  // namespace tolvy::auth
