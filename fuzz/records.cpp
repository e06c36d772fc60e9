// support::FromJSON into each record of the server's answers, then back out
// with support::ToJSON; and the one-pass decoder against the slow one. The
// first byte picks the record; the rest is the body.
#include <optional>
#include <vector>

#include "client/client.h"
#include "client/paging.h"
#include "client/records.h"
#include "client/task_records.h"
#include "fuzz_check.h"
#include "support/json_syntax.h"
#include "support/record.h"

namespace {

using namespace tolvy;

// The one-pass decoder reads a body only as the slow one does: whatever it
// takes, the slow decoder takes too and reads into the same record.
template <class T>
void SameAsSlow(std::string_view body) {
  T fast{};
  if (!support::detail::FastDecode(body, fast)) return;
  T slow{};
  Error err = support::SlowFromJSON(body, slow);
  FUZZ_CHECK(!err, "one pass took a body the slow decoder refuses: {}", err.Message());
  if (err) return;
  FUZZ_CHECK(support::ToJSON(fast) == support::ToJSON(slow), "decoders disagree:\n{:?}\n{:?}", support::ToJSON(fast),
             support::ToJSON(slow));
}

template <class T>
void RoundTrip(std::string_view body) {
  SameAsSlow<T>(body);
  T first{};
  Error err = support::FromJSON(body, first);
  if (err) {
    const std::string syntax = support::JSONSyntaxError(body);
    // A body the syntax check passes must be parsed; any failure is then about
    // the kinds of values, never the parser's own complaint.
    if (!syntax.empty()) {
      FUZZ_CHECK(err.Message() == syntax, "syntax message {:?} vs {:?}", err.Message(), syntax);
    }
    const std::string& m = err.Message();
    FUZZ_CHECK(m.starts_with("json: ") || m.starts_with("invalid character ") ||
                   m == "unexpected end of JSON input" || m.starts_with("parsing time ") ||
                   m.starts_with("Time.UnmarshalJSON: ") ||
                   (m.starts_with("number overflow parsing '") && m.size() <= 110),
               "not a decoder's message: {:?}", m);
    return;
  }
  const std::string once = support::ToJSON(first);
  FUZZ_CHECK(support::JSONSyntaxError(once).empty(), "written JSON is not valid: {:?}", once);
  T second{};
  Error again = support::FromJSON(once, second);
  FUZZ_CHECK(!again, "written record does not read back: {:?}: {}", once, again.Message());
  const std::string twice = support::ToJSON(second);
  FUZZ_CHECK(once == twice, "record changes on a round trip:\n{:?}\n{:?}", once, twice);
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    RoundTrip<client::Task>,
    RoundTrip<client::TaskPatch>,
    RoundTrip<client::Bucket>,
    RoundTrip<client::Label>,
    RoundTrip<client::TaskComment>,
    RoundTrip<client::TaskRelation>,
    RoundTrip<client::TaskAssignee>,
    RoundTrip<client::LabelTask>,
    RoundTrip<client::Project>,
    RoundTrip<client::ProjectView>,
    RoundTrip<client::ProjectUser>,
    RoundTrip<client::User>,
    RoundTrip<client::BotUser>,
    RoundTrip<client::APIToken>,
    RoundTrip<client::Info>,
    RoundTrip<client::LoginResponse>,
    RoundTrip<client::OAuthTokenResponse>,
    RoundTrip<client::RouteMap>,
    RoundTrip<client::Paginated<client::Task>>,
    RoundTrip<std::vector<std::optional<client::Project>>>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body = tolvy::fuzz::AsText(data + 1, size - 1);
  kReaders[data[0] % std::size(kReaders)](body);
  return 0;
}
