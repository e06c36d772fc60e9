/*
 * Runs each saved duration corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_duration
#include "../../../fuzz/duration.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(duration)
