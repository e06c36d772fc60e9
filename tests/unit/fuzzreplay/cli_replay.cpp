/*
 * Runs each saved cli corpus file through the fuzz entry as one test.
 */
#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_cli
#include "../../../fuzz/cli.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(cli)
