/*
 * Runs each saved credentials corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_credentials
#include "../../../fuzz/credentials.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(credentials)
