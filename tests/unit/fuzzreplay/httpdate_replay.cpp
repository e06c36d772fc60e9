/*
 * Runs each saved httpdate corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_httpdate
#include "../../../fuzz/httpdate.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(httpdate)
