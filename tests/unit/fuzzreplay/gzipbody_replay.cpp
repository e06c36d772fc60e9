/*
 * Runs each saved gzipbody corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_gzipbody
#include "../../../fuzz/gzipbody.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(gzipbody)
