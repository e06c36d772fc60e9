/*
 * Runs each saved apiquery corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_apiquery
#include "../../../fuzz/apiquery.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(apiquery)
