// client::responseHead: the header lines of an answer as libcurl hands them
// to the transport, one line (with its line ending) per call; the input is cut
// into lines after each line feed. Beyond not crashing, the reading must keep
// to what HTTP says a head is:
// - a line ending of CRLF or LF alone, and the letter case of field names,
//   change nothing;
// - the answer is the first head that is not interim 1xx; its fields are read
//   from it alone (the outcome is that of the answer's head read on its own)
//   and nothing after it (trailers of a chunked body) changes them;
// - of repeated Retry-After, Content-Encoding and Location fields the first
//   counts (for Location, the first with a value);
// - an answer is never a 1xx, and a redirect is always one of the followed
//   statuses with a Location.
#include <cctype>
#include <string>
#include <vector>

#include "client/response_head.h"
#include "fuzz_check.h"

namespace {

using namespace tolvy;

struct outcome {
  bool started = false;
  bool ended = false;
  long status = 0;
  bool redirect = false;
  std::string location;
  std::string retryAfter;
  bool gzip = false;

  bool operator==(const outcome&) const = default;
};

std::string describe(const outcome& o) {
  return fmt::format("started={} ended={} status={} redirect={} location={:?} retry-after={:?} gzip={}", o.started,
                     o.ended, o.status, o.redirect, o.location, o.retryAfter, o.gzip);
}

outcome of(const client::responseHead& h) {
  return {h.Started(), h.Ended(), h.Status(), h.Redirect(), h.Location(), h.RetryAfter(), h.Gzip()};
}

outcome read(const std::vector<std::string>& lines, size_t from = 0) {
  client::responseHead h;
  for (size_t i = from; i < lines.size(); ++i) h.Line(lines[i]);
  return of(h);
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Whether a head's lines hold a field of that name (a Location only counts
// with a value).
bool hasField(const std::vector<std::string>& lines, size_t from, size_t to, std::string_view name) {
  for (size_t i = from; i < to; ++i) {
    std::string_view line = lines[i];
    if (!startsWithFold(line, name) || line.size() == name.size() || line[name.size()] != ':') continue;
    if (name != "Location") return true;
    for (char c : line.substr(name.size() + 1)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = splitLines(fuzz::AsText(data, size));

  // Line by line, noting where the answer's head ended.
  client::responseHead head;
  size_t endLine = lines.size();
  outcome atEnd;
  for (size_t i = 0; i < lines.size(); ++i) {
    head.Line(lines[i]);
    if (head.Ended() && endLine == lines.size()) {
      endLine = i;
      atEnd = of(head);
    }
  }
  const outcome whole = of(head);

  FUZZ_CHECK(!whole.ended || whole.status < 100 || whole.status >= 200, "an interim head taken for the answer: {}",
             describe(whole));
  FUZZ_CHECK(!whole.redirect || (client::isFollowedRedirect(whole.status) && !whole.location.empty()),
             "a redirect that is none: {}", describe(whole));
  FUZZ_CHECK(whole.status >= 0 && whole.status <= 999, "status {}", whole.status);
  if (whole.ended) {
    FUZZ_CHECK(whole == atEnd, "lines after the head changed it:\nat its end: {}\nafterwards: {}", describe(atEnd),
               describe(whole));
  }

  // The line endings of either kind.
  std::vector<std::string> lf = lines, crlf = lines, upper = lines;
  for (std::string& l : lf) {
    if (l.ends_with("\r\n")) l.erase(l.size() - 2, 1);
  }
  for (std::string& l : crlf) {
    if (l.ends_with('\n') && !l.ends_with("\r\n")) l.insert(l.size() - 1, 1, '\r');
  }
  // Field names in upper case (a status line is no field).
  for (std::string& l : upper) {
    if (startsWithFold(l, "HTTP/")) continue;
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    for (size_t i = 0; i < colon; ++i) l[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(l[i])));
  }
  const outcome withLF = read(lf), withCRLF = read(crlf), withUpper = read(upper);
  FUZZ_CHECK(withLF == whole, "LF endings:\n{}\nas received:\n{}", describe(withLF), describe(whole));
  FUZZ_CHECK(withCRLF == whole, "CRLF endings:\n{}\nas received:\n{}", describe(withCRLF), describe(whole));
  FUZZ_CHECK(withUpper == whole, "names in upper case:\n{}\nas received:\n{}", describe(withUpper), describe(whole));

  if (!whole.ended) return 0;

  // The answer's head read on its own, without the interim heads before it.
  size_t start = endLine;
  while (start > 0 && !lines[start].starts_with("HTTP/")) --start;
  FUZZ_CHECK(lines[start].starts_with("HTTP/"), "an answer without a status line: {}", describe(whole));
  for (size_t i = start + 1; i < endLine; ++i) {
    FUZZ_CHECK(lines[i].find_first_not_of(" \t\r\n") != std::string::npos,
               "the answer's head runs past a blank line (line {}): {}", i, describe(whole));
  }
  const outcome alone = read(lines, start);
  FUZZ_CHECK(alone == whole, "the answer's head alone:\n{}\nafter interim heads:\n{}", describe(alone),
             describe(whole));

  // Fields added at the end of the answer's head count only where the head
  // had none of them.
  std::vector<std::string> more(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(endLine));
  more.insert(more.end(), {"Retry-After: 999\r\n", "Content-Encoding: gzip\r\n", "Location: /elsewhere\r\n"});
  more.insert(more.end(), lines.begin() + static_cast<std::ptrdiff_t>(endLine), lines.end());
  outcome want = whole;
  if (!hasField(lines, start, endLine, "Retry-After")) want.retryAfter = "999";
  if (!hasField(lines, start, endLine, "Content-Encoding")) want.gzip = true;
  if (!hasField(lines, start, endLine, "Location")) {
    want.location = "/elsewhere";
    want.redirect = client::isFollowedRedirect(want.status);
  }
  const outcome added = read(more);
  FUZZ_CHECK(added == want, "with fields added after the head's own:\n{}\nwanted:\n{}", describe(added),
             describe(want));
  return 0;
}
