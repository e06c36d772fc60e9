#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_workspace
#include "../../../fuzz/workspace.cpp"
#include "replay.h"

TOLVY_FUZZ_REPLAY_TEST(workspace)
