/*
 * Runs each saved httphead corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_httphead
#include "../../../fuzz/httphead.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(httphead)
