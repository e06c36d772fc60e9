#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_settings
#include "../../../fuzz/settings.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(settings)
