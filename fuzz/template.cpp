// support::Template: Parse and Execute of any template text against a record
// shaped like the agent prompt's data.
#include "fuzz_check.h"
#include "support/io.h"
#include "support/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  using support::TemplateValue;
  const std::string_view text = fuzz::AsText(data, size);
  Expected<support::Template> t = support::Template::Parse("prompt", text);
  if (!t) {
    FUZZ_CHECK(t.error().Message().starts_with("template: prompt:"), "{}", t.error().Message());
    return 0;
  }
  static const TemplateValue record = TemplateValue::Record({
      {"ProjectTitle", "Tolvy"},
      {"ProjectIdentifier", ""},
      {"ProjectID", int64_t{7}},
      {"Done", false},
      {"Nothing", TemplateValue()},
      {"Buckets", TemplateValue::Record({{"Todo", int64_t{1}}, {"Done", int64_t{0}}})},
  });
  support::StringWriter w;
  Error err = t->Execute(w, record);
  if (err) {
    FUZZ_CHECK(err.Message().starts_with("template: prompt:"), "{}", err.Message());
  }
  // Text without actions is written unchanged.
  if (text.find("{{") == std::string_view::npos) {
    FUZZ_CHECK(!err && w.Str() == text, "{:?} written as {:?}", text, w.Str());
  }
  return 0;
}
