// config::Load on a workspace file of any content, and the record it gives
// saved and loaded again.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "config/config.h"
#include "fuzz_check.h"
#include "support/error.h"

namespace {

// Made once per process, under TMPDIR when it is set and not empty, else under /tmp; every input
// reuses the directory, so in.yml is rewritten each run, and a failed mkdtemp aborts because no
// input could be written.
const std::string& Dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvy-fuzz-workspace-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  const std::string in = Dir() + "/in.yml";
  {
    // Load takes a path, so the raw bytes go through a file; trunc drops whatever the previous,
    // possibly longer, input left behind.
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Expected<config::Config> cfg = config::Load(in);
  if (!cfg) {
    const Error coded = AsCoded(cfg.error());
    // Rejecting an input is fine only with VALIDATION_ERROR; any other code is a finding.
    FUZZ_CHECK(coded.Code() == ErrorCode::VALIDATION_ERROR, "{}", cfg.error().Message());
    return 0;
  }
  const std::string out = Dir() + "/out/.tolvy.yml";
  // SaveAs works on a copy, so nothing it may change on its object reaches *cfg, the record the
  // round trip is compared with.
  config::Config copy = *cfg;
  Error err = copy.SaveAs(out);
  FUZZ_CHECK(!err, "save: {}", err.Message());
  Expected<config::Config> back = config::Load(out);
  FUZZ_CHECK(back.has_value(), "saved file does not load: {}", back ? "" : back.error().Message());
  // Loading what was saved must give back the same record.
  if (back) FUZZ_CHECK(*back == *cfg, "the record changes when saved and loaded");
  return 0;
}
