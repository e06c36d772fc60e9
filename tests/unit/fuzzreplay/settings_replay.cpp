#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_settings
#include "../../../fuzz/settings.cpp"
#include "replay.h"

// The target writes each input to a settings file in a folder of its own.
TEST(FuzzCorpus, settings) {
  tolvy::fuzzreplay::ReplayAndClean("settings", Fuzz_settings, std::filesystem::path(SettingsPath()).parent_path());
}
