/*
 * Runs each saved keys corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_keys
#include "../../../fuzz/keys.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(keys)
