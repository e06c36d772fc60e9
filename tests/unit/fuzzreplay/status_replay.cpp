/*
 * Runs each saved status corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_status
#include "../../../fuzz/status.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(status)
