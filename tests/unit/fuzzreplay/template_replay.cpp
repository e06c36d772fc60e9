/*
 * Runs each saved template corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_template
#include "../../../fuzz/template.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(template)
