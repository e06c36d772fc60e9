// What the fuzz targets share: how a broken property is reported, and the
// input split into the pieces a target needs.
//
// A target is one file defining LLVMFuzzerTestOneInput. The fuzzer build links
// it with libFuzzer; the unit tests include the same file (with the entry
// renamed) to replay the saved corpus, where a broken property is a test
// failure instead of an abort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#ifdef TOLVY_FUZZ_REPLAY
#include <gtest/gtest.h>
#define FUZZ_CHECK(cond, ...)                                                          \
  do {                                                                                 \
    if (!(cond)) ADD_FAILURE() << "property broken: " #cond ": " << fmt::format(__VA_ARGS__); \
  } while (0)
#else
#define FUZZ_CHECK(cond, ...)                                                        \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "property broken: %s: %s\n", #cond, fmt::format(__VA_ARGS__).c_str()); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)
#endif

namespace tolvy::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between NUL bytes (a command line, a list of keys).
inline std::vector<std::string> SplitNul(std::string_view text, size_t max_pieces) {
  std::vector<std::string> out;
  while (out.size() < max_pieces) {
    size_t nul = text.find('\0');
    out.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return out;
}

// `text` as a reader may receive it, cut where its own leading bytes say, for
// readers of bytes that may hold NUL: the first byte gives the number of cuts
// (at most `max_cuts`), each of the next ones the length of one piece (0 to
// 255), and the last piece takes what is left. The pieces joined are `whole`.
struct Cut {
  std::string_view whole;
  std::vector<std::string_view> pieces;
};

inline Cut CutByPrefix(std::string_view text, size_t max_cuts) {
  Cut out;
  if (text.empty()) {
    out.pieces.push_back(text);
    return out;
  }
  size_t cuts = static_cast<unsigned char>(text[0]) % (max_cuts + 1);
  text.remove_prefix(1);
  cuts = std::min(cuts, text.size());
  const std::string_view lengths = text.substr(0, cuts);
  text.remove_prefix(cuts);
  out.whole = text;
  for (unsigned char len : lengths) {
    const size_t n = std::min<size_t>(len, text.size());
    out.pieces.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  out.pieces.push_back(text);
  return out;
}

}  // namespace tolvy::fuzz
