// support::ParseRFC3339 and FormatRFC3339Nano: every time in a server answer.
#include "fuzz_check.h"
#include "support/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  const std::string_view text = fuzz::AsText(data, size);
  Expected<support::Time> t = support::ParseRFC3339(text);
  // Only text the parser accepts is checked further; a refused one passes as long as nothing
  // crashes.
  if (!t) return 0;
  const std::string shown = support::FormatRFC3339Nano(*t);
  Expected<support::Time> back = support::ParseRFC3339(shown);
  FUZZ_CHECK(back.has_value(), "{:?} -> {:?} does not read back: {}", text, shown,
             back ? "" : back.error().Message());
  if (!back) return 0;
  // Both the instant and the offset are compared, so text that reads back as the same moment in
  // another offset still fails.
  FUZZ_CHECK(*back == *t && back->Offset() == t->Offset(), "{:?} -> {:?} reads back as another time", text, shown);
  // Formatting the read-back time must give the same text again, so one write is enough for the
  // text to settle.
  FUZZ_CHECK(support::FormatRFC3339Nano(*back) == shown, "{:?} is not written the same twice", shown);
  return 0;
}
