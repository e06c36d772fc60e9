// `api --query` entries (split at NUL bytes) through parseAPIQuery and the
// query encoding of the request URL, which must decode back to the same
// keys and values; and the failure message of an error answer whose body is
// the whole input.
#include "commands/api.h"
#include "fuzz_check.h"
#include "output/output.h"
#include "support/json_syntax.h"
#include "support/query.h"

namespace {

using namespace tolvy;

// Only digits and upper-case A to F count; a lower-case digit gives -1, so FormUnescape refuses
// that escape.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoder writes upper-case digits only
}

std::optional<std::string> FormUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // An escape needs two more characters: in "a%2" (size 3, i = 1) i + 2 is 3, so it fails,
      // while "%41" decodes to 'A'.
      if (i + 2 >= s.size() || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) return std::nullopt;
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::vector<std::string> entries = fuzz::SplitNul(text, 32);

  Expected<support::Query> q = commands::parseAPIQuery(entries);
  // parseAPIQuery must accept exactly when every entry holds an '='.
  const bool all_pairs =
      std::all_of(entries.begin(), entries.end(), [](const std::string& e) { return e.find('=') != e.npos; });
  FUZZ_CHECK(q.has_value() == all_pairs, "accepted: {}", q.has_value());
  if (q) {
    const std::string encoded = support::EncodeQuery(*q);
    support::Query back;
    size_t pairs = 0;
    for (std::string_view rest = encoded; !rest.empty();) {
      const size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == rest.npos ? std::string_view() : rest.substr(amp + 1);
      const size_t eq = pair.find('=');
      FUZZ_CHECK(eq != pair.npos, "pair without '=' in {:?}", encoded);
      // In replay builds FUZZ_CHECK only records a failure, so the loop returns here rather than
      // reading past a broken pair.
      if (eq == pair.npos) return 0;
      auto key = FormUnescape(pair.substr(0, eq));
      auto value = FormUnescape(pair.substr(eq + 1));
      FUZZ_CHECK(key && value, "bad escape in {:?}", encoded);
      if (!key || !value) return 0;
      back[*key].push_back(*value);
      ++pairs;
    }
    // Each entry must become one pair, so duplicate keys keep every value.
    FUZZ_CHECK(pairs == entries.size(), "{} entries encoded as {:?}", entries.size(), encoded);
    FUZZ_CHECK(back == *q, "query changes when encoded: {:?}", encoded);
  }

  // The status and duration come from the input size, so corpus inputs cover 400 to 599: size 250
  // gives status 450 and one second.
  const int64_t status = 400 + static_cast<int64_t>(size % 200);
  Error err = commands::apiStatusError(status, "GET", "/tasks/1", text, std::chrono::seconds(size % 3));
  const std::string line = output::EnvelopeLine(err);
  // The only newline must be the final byte.
  FUZZ_CHECK(line.find('\n') == line.size() - 1, "envelope is not one line");
  FUZZ_CHECK(support::JSONSyntaxError(line).empty(), "envelope is not JSON: {:?}", line);
  // The message may quote at most maxAPIErrorSnippet bytes of the body, plus up to 80 bytes of
  // other text, however long the input.
  FUZZ_CHECK(err.Message().size() <= 80 + commands::maxAPIErrorSnippet, "message of {} bytes", err.Message().size());
  return 0;
}
