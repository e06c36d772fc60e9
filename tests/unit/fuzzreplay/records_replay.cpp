/*
 * Runs each saved records corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_records
#include "../../../fuzz/records.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(records)
