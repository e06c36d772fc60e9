/*
 * Runs each saved taskref corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_taskref
#include "../../../fuzz/taskref.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(taskref)
