// client::parseRetryAfter and support::ParseHTTPDate: the Retry-After header
// of a refused request, in seconds or as an HTTP date.
#include <charconv>

#include "client/http_error.h"
#include "fuzz_check.h"
#include "support/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  const std::string_view text = fuzz::AsText(data, size);
  const support::Time now = support::Time::Date(2024, 5, 17, 12, 0, 0, 0);

  std::optional<support::Time> date = support::ParseHTTPDate(text);
  const support::Duration wait = client::parseRetryAfter(text, now);
  FUZZ_CHECK(wait >= support::Duration::zero(), "negative delay {} for {:?}", wait.count(), text);

  // A plain number of seconds is taken as it is.
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  if (ec == std::errc() && end == text.data() + text.size() && secs >= 0 && secs < (int64_t{1} << 32)) {
    FUZZ_CHECK(wait == std::chrono::seconds(secs), "{:?} gave {}ns", text, wait.count());
  }
  // A date waits until that date, and a past one not at all.
  if (date && !(ec == std::errc() && end == text.data() + text.size())) {
    const support::Duration until = date->Sub(now);
    FUZZ_CHECK(wait == (until > support::Duration::zero() ? until : support::Duration::zero()),
               "{:?} gave {}ns", text, wait.count());
  }
  return 0;
}
