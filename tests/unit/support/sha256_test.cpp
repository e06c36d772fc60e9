/*
 * Tests SHA256 and SecureRandom. SHA256 returns a fixed-size digest. Hex prints it in lower-case
 * hex for the standard vectors, and it is compared byte for byte with OpenSSL's SHA256 for inputs
 * of 0 to 300 bytes. SecureRandom fills a caller's buffer and returns an error value that is falsy
 * on success.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>

#include "support/random.h"

namespace tolvy::support {
namespace {

// Two lower-case hex digits per byte. The 3-byte buffer leaves room for the null that snprintf
// writes.
std::string Hex(const SHA256Digest& d) {
  std::string out;
  for (uint8_t b : d) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The failure note gives the size instead of the input, because the last input is a million
  // bytes.
  for (const auto& c : cases) EXPECT_EQ(Hex(SHA256(c.in)), c.want) << c.in.size() << " bytes";
}

// Every length around the block and padding boundaries (55/56 and 63/64
// bytes decide between one and two closing blocks), with every byte value,
// against OpenSSL's digest.
TEST(Sha256, AgreesWithOpenSSLAcrossBlockBoundaries) {
  std::string input;
  for (size_t n = 0; n <= 300; ++n) {
    unsigned char want[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), want);
    const SHA256Digest got = SHA256(input);
    ASSERT_EQ(std::string(got.begin(), got.end()), std::string(want, want + sizeof want)) << n << " bytes";
    // Each step appends one byte computed from n, so input holds n bytes when it is hashed. 151 is
    // odd, so over 256 steps n*151+7 modulo 256 takes every byte value.
    input.push_back(static_cast<char>((n * 151 + 7) & 0xff));
  }
}

TEST(SecureRandom, FillsTheWholeBuffer) {
  // Large enough that getrandom may hand it over in parts.
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  ASSERT_FALSE(SecureRandom(reinterpret_cast<unsigned char*>(a.data()), a.size()));
  ASSERT_FALSE(SecureRandom(reinterpret_cast<unsigned char*>(b.data()), b.size()));
  // Two fills of 2^20 bytes that came out equal would mean the output is not random.
  EXPECT_NE(a, b);
  // The last 64 bytes would still be zero if only part of the buffer had been filled.
  EXPECT_NE(a.substr(a.size() - 64), std::string(64, '\0')) << "the tail was left unfilled";
  // A zero-length request with a null pointer succeeds.
  EXPECT_FALSE(SecureRandom(nullptr, 0));
}

}  // namespace
}  // namespace tolvy::support
