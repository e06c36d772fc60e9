// The credentials file: decodeFile on any text, and encodeFile's text of
// what it read decoded again.
#include "credentials/file_format.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvy;
  Expected<credentials::fileSchema> file = credentials::decodeFile(fuzz::AsText(data, size));
  if (!file) return 0;
  const std::string text = credentials::encodeFile(*file);
  Expected<credentials::fileSchema> back = credentials::decodeFile(text);
  FUZZ_CHECK(back.has_value(), "written file does not read back: {:?}: {}", text,
             back ? "" : back.error().Message());
  if (!back) return 0;
  FUZZ_CHECK(back->Credentials == file->Credentials, "entries change on a round trip: {:?}", text);
  FUZZ_CHECK(credentials::encodeFile(*back) == text, "written differently twice: {:?}", text);
  return 0;
}
