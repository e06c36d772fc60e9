// Eight bytes at a time: tests that tell whether any byte of a word is one of
// a few values, so that long runs of plain text are passed over in strides.
// Each test is exact for "any byte of the word"; which byte it was is found
// by the caller's own byte loop.
#pragma once

#include <cstdint>
#include <cstring>

namespace tolvy::support::detail {

inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ULL;

inline uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when some byte of `w` is `b`.
inline uint64_t AnyByteIs(uint64_t w, unsigned char b) {
  const uint64_t x = w ^ (kByteOnes * b);
  return (x - kByteOnes) & ~x & kByteHighs;
}

// Non-zero when some byte of `w` is below 0x20 or at 0x80 and above.
inline uint64_t AnyControlOrHigh(uint64_t w) { return ((w - kByteOnes * 0x20) | w) & kByteHighs; }

}  // namespace tolvy::support::detail
