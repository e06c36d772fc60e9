/*
 * Runs each saved callback corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_callback
#include "../../../fuzz/callback.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(callback)
