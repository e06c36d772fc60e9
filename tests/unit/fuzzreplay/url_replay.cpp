/*
 * Runs each saved url corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_url
#include "../../../fuzz/url.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(url)
