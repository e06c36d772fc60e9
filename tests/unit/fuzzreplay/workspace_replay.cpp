#define TOLVY_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput Fuzz_workspace
#include "../../../fuzz/workspace.cpp"
#include "replay.h"

// The target writes each input, and the record saved from it, in a folder of its own.
TEST(FuzzCorpus, workspace) { tolvy::fuzzreplay::ReplayAndClean("workspace", Fuzz_workspace, Dir()); }
