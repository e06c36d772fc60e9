// What the fuzz targets share: how a broken property is reported, and the
// input split into the pieces a target needs.
//
// A target is one file defining LLVMFuzzerTestOneInput. The fuzzer build links
// it with libFuzzer; the unit tests include the same file (with the entry
// renamed) to replay the saved corpus, where a broken property is a test
// failure instead of an abort.
#pragma once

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

}  // namespace tolvy::fuzz
