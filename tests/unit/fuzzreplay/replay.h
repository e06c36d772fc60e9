// Replays the saved corpus of one fuzz target through the target's own entry
// function, so every input that once mattered (and every past crash) is
// checked by the ordinary test run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvy::fuzzreplay {

using Entry = int (*)(const uint8_t*, size_t);

inline std::filesystem::path CorpusDir(const std::string& target) {
  // This header sits in tests/unit/fuzzreplay; the corpus in fuzz/corpus.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "fuzz" /
         "corpus" / target;
}

inline void Replay(const std::string& target, Entry entry) {
  const std::filesystem::path dir = CorpusDir(target);
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

// The folder a target makes for its files, removed when the test ends whether
// its checks passed or not. A target makes it once per process and keeps its
// name, so it is made again when an earlier round of the same process
// (--gtest_repeat) removed it.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

 private:
  std::filesystem::path dir_;
};

// Replays like Replay, for a target that keeps its files in `scratch`, and
// checks that nothing of them is left afterwards.
inline void ReplayAndClean(const std::string& target, Entry entry, const std::filesystem::path& scratch) {
  {
    const ScratchFolder folder(scratch);
    Replay(target, entry);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch << " left behind";
}

}  // namespace tolvy::fuzzreplay

// One test per target: TOLVY_FUZZ_REPLAY_TEST(status) after including
// fuzz/status.cpp with LLVMFuzzerTestOneInput renamed to Fuzz_status.
#define TOLVY_FUZZ_REPLAY_TEST(name) \
  TEST(FuzzCorpus, name) { tolvy::fuzzreplay::Replay(#name, Fuzz_##name); }
