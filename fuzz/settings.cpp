// The Claude Code settings file: support::json::Parse of any text, and the
// value written (indented, as the file is written, and compact) read again;
// and bootstrap::readJSONOrEmpty on a file holding the text.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bootstrap/hooks.h"
#include "fuzz_check.h"
#include "support/json_syntax.h"
#include "support/json_value.h"

namespace {

using namespace tolvy;

const std::string& SettingsPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvy-fuzz-settings-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/settings.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  Expected<support::json::Value> v = support::json::Parse(text);
  const std::string syntax = support::JSONSyntaxError(text);

  {
    std::ofstream f(SettingsPath(), std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Expected<bootstrap::JSONFile> file = bootstrap::readJSONOrEmpty(SettingsPath());
  if (text.empty() || (v && v->IsNull())) {
    FUZZ_CHECK(file && file->existed && file->object.empty(), "empty or null file not read as empty");
  } else if (v && v->IsObject()) {
    FUZZ_CHECK(file && file->object == v->AsObject(), "object file read differently");
  } else {
    FUZZ_CHECK(!file && file.error().Message().starts_with("parse " + SettingsPath() + ": "), "{}",
               file ? "accepted" : file.error().Message());
  }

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
    Expected<support::json::Value> back = support::json::Parse(written);
    FUZZ_CHECK(back.has_value(), "written value does not read back: {:?}", written);
    if (!back) return 0;
    FUZZ_CHECK(*back == *v, "value changes on a round trip: {:?}", written);
    // Written once more, the text settles; it may differ from the first only
    // where -0 was written, which reads back as the integer 0.
    const std::string rewritten = support::json::Write(*back, indent);
    Expected<support::json::Value> third = support::json::Parse(rewritten);
    FUZZ_CHECK(third && support::json::Write(*third, indent) == rewritten, "text does not settle: {:?}", rewritten);
    FUZZ_CHECK(rewritten == written || written.find("-0") != std::string::npos, "written differently twice: {:?}",
               written);
  }
  return 0;
}
