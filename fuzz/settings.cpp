// The Claude Code settings file: support::json::Parse of any text, and the
// value written (indented, as the file is written, and compact) read again.
#include "fuzz_check.h"
#include "support/json_syntax.h"
#include "support/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  const std::string_view text = fuzz::AsText(data, size);
  Result<support::json::Value> v = support::json::Parse(text);
  const std::string syntax = support::JSONSyntaxError(text);
  if (!v) {
    const std::string& m = v.error().Message();
    // The one refusal beyond syntax: a number outside the range of a double.
    FUZZ_CHECK(syntax.empty() ? m.starts_with("number overflow parsing '") && m.size() <= 110 : m == syntax,
               "refused with {:?}", m);
    return 0;
  }
  FUZZ_CHECK(syntax.empty(), "invalid JSON accepted: {}", syntax);
  for (int indent : {2, 0}) {
    const std::string written = support::json::Write(*v, indent);
    Result<support::json::Value> back = support::json::Parse(written);
    FUZZ_CHECK(back.has_value(), "written value does not read back: {:?}", written);
    if (!back) return 0;
    FUZZ_CHECK(*back == *v, "value changes on a round trip: {:?}", written);
    // Written once more, the text settles; it may differ from the first only
    // where -0 was written, which reads back as the integer 0.
    const std::string rewritten = support::json::Write(*back, indent);
    Result<support::json::Value> third = support::json::Parse(rewritten);
    FUZZ_CHECK(third && support::json::Write(*third, indent) == rewritten, "text does not settle: {:?}", rewritten);
    FUZZ_CHECK(rewritten == written || written.find("-0") != std::string::npos, "written differently twice: {:?}",
               written);
  }
  return 0;
}
