/*
 * Runs each saved responsehead corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_responsehead
#include "../../../fuzz/responsehead.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(responsehead)
