// status::Parse: any text a user types after --status.
#include <algorithm>

#include "fuzz_check.h"
#include "status/status.h"
#include "support/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  const std::string_view text = fuzz::AsText(data, size);
  Expected<status::Status> s = status::Parse(text);
  if (!s) {
    // Every refusal must carry the validation code after AsCoded, whatever kind of error Parse
    // itself returned.
    const Error coded = AsCoded(s.error());
    FUZZ_CHECK(coded.Code() == ErrorCode::VALIDATION_ERROR, "code of {}",
               s.error().Message());
    return 0;
  }
  const auto& all = status::All();
  // An accepted text must land on one of the statuses listed by status::All, never on some other
  // value.
  FUZZ_CHECK(std::find(all.begin(), all.end(), *s) != all.end(), "{} is not canonical", s->String());
  // A canonical name reads back as itself.
  Expected<status::Status> again = status::Parse(s->String());
  FUZZ_CHECK(again && *again == *s, "{} does not read back", s->String());
  return 0;
}
