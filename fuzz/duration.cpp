// support::ParseDuration and FormatDuration: the text of http_timeout in the
// workspace file, and every delay the program prints.
#include <cstring>

#include "fuzz_check.h"
#include "support/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  using support::Duration;
  const std::string_view text = fuzz::AsText(data, size);
  if (Expected<Duration> d = support::ParseDuration(text)) {
    const std::string shown = support::FormatDuration(*d);
    Expected<Duration> back = support::ParseDuration(shown);
    FUZZ_CHECK(back && *back == *d, "{:?} -> {} -> {}", text, shown, back ? back->count() : 0);
  }
  // Every duration, the extremes included, prints as text that reads back.
  if (size >= 8) {
    int64_t n = 0;
    std::memcpy(&n, data, 8);
    const Duration d{n};
    const std::string shown = support::FormatDuration(d);
    Expected<Duration> back = support::ParseDuration(shown);
    FUZZ_CHECK(back && *back == d, "{} -> {}", n, shown);
  }
  return 0;
}
