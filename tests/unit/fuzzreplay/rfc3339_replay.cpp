/*
 * Runs each saved rfc3339 corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_rfc3339
#include "../../../fuzz/rfc3339.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(rfc3339)
