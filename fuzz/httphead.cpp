// auth::findHeadEnd and auth::parseRequestHead: the request head that any
// local process may send the sign-in callback server. The input (cut into
// reads by its leading bytes) is scanned whole and read by read, as the
// server receives it; the end found must not depend on where reads ended, nor
// on bytes the scan says it has already looked at. An accepted head, written
// out again from what was parsed, must parse to the same request.
#include <string>

#include "auth/http_head.h"
#include "fuzz_check.h"

namespace {

using namespace tolvy;
constexpr size_t npos = std::string_view::npos;

// The end of the head as the plainest reading of "the first blank line" has
// it: split into lines at LF, and stop at one that is empty or a lone CR.
size_t plainHeadEnd(std::string_view buf) {
  size_t start = 0;
  for (;;) {
    const size_t nl = buf.find('\n', start);
    if (nl == npos) return npos;
    const std::string_view line = buf.substr(start, nl - start);
    start = nl + 1;
    if (line.empty() || line == "\r") return start;
  }
}

std::string describe(const auth::requestHead& r) {
  std::string out = fmt::format("{:?} {:?} path={:?} query={:?} 1.{}", r.method, r.target, r.path, r.rawQuery, r.minor);
  for (const auto& [name, value] : r.headers) out += fmt::format(" [{:?}: {:?}]", name, value);
  return out;
}

std::string writeHead(const auth::requestHead& r) {
  std::string out = fmt::format("{} {} HTTP/1.{}\r\n", r.method, r.target, r.minor);
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

// Scans the pieces one read at a time. Before each call every byte the scan
// has passed is overwritten with a line feed, which would end the head at
// once if it were looked at again.
size_t endReadByRead(const std::vector<std::string_view>& pieces) {
  std::string buf;
  auth::headScan scan;
  for (std::string_view piece : pieces) {
    FUZZ_CHECK(scan.next <= buf.size(), "scan at {} in {} bytes", scan.next, buf.size());
    std::fill_n(buf.begin(), std::min(scan.next, buf.size()), '\n');
    buf += piece;
    const size_t end = auth::findHeadEnd(buf, scan);
    if (end != npos) return end;
    FUZZ_CHECK(scan.next == buf.size(), "an unfinished head stopped at {} of {} bytes", scan.next, buf.size());
  }
  return npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Cut cut = fuzz::CutByPrefix(fuzz::AsText(data, size), 32);
  const std::string_view whole = cut.whole;

  auth::headScan scan;
  const size_t end = auth::findHeadEnd(whole, scan);
  FUZZ_CHECK(end == plainHeadEnd(whole), "end {} in {:?}, lines say {}", end, whole, plainHeadEnd(whole));
  const size_t split = endReadByRead(cut.pieces);
  FUZZ_CHECK(split == end, "end {} whole, {} in {} reads: {:?}", end, split, cut.pieces.size(), whole);
  if (end == npos) return 0;

  const std::string_view head = whole.substr(0, end);
  auto req = auth::parseRequestHead(head);
  if (!req) {
    const auth::headRefusal& r = req.error();
    FUZZ_CHECK(r.status == 400 || r.status == 505, "status {} for {:?}", r.status, head);
    FUZZ_CHECK(r.text.starts_with(fmt::format("{} ", r.status)), "text {:?} for status {}", r.text, r.status);
    return 0;
  }
  FUZZ_CHECK(req->minor >= 0 && req->minor <= 9, "HTTP/1.{}", req->minor);

  const std::string again = writeHead(*req);
  auth::headScan againScan;
  FUZZ_CHECK(auth::findHeadEnd(again, againScan) == again.size(), "written head {:?} ends early", again);
  auto reread = auth::parseRequestHead(again);
  FUZZ_CHECK(reread.has_value(), "{:?} parsed, written as {:?}, refused: {}", head, again,
             reread ? "" : reread.error().text);
  if (reread) {
    FUZZ_CHECK(describe(*req) == describe(*reread), "{:?} read as\n{}\nwritten and read again as\n{}", head,
               describe(*req), describe(*reread));
  }
  return 0;
}
