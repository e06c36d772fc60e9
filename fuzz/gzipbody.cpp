// client::gzipBody: a response body labelled gzip, as the transport inflates
// it. The first byte picks the limit on inflated bytes; the rest is the body,
// cut into reads by its leading bytes. Fed whole or read by read, the body
// must give the same bytes, the same stop at the limit and the same error;
// the output never passes the limit, and a larger limit only lets more of the
// same bytes through.
#include <string>

#include "client/gzip_body.h"
#include "fuzz_check.h"

namespace {

using namespace tolvy;

// Small enough that a body packed a thousandfold stays quick to inflate,
// and on both sides of the inflater's own 64 KiB step.
constexpr size_t kLimits[] = {0, 1, 2, 3, 7, 64, 100, 1000, 4096, 65535, 65536, 65537, 200000, 1 << 18};
constexpr size_t kLargest = 1 << 18;

struct outcome {
  std::string out;
  bool full = false;
  std::string feedErr;
  std::string finishErr;
};

std::string describe(const outcome& o) {
  return fmt::format("{} bytes, full={}, feed error {:?}, finish error {:?}", o.out.size(), o.full, o.feedErr,
                     o.finishErr);
}

bool same(const outcome& a, const outcome& b) {
  return a.out == b.out && a.full == b.full && a.feedErr == b.feedErr && a.finishErr == b.finishErr;
}

// Feeds the reads as the transport does: the first error, or the limit
// reached, ends the body; a body read to its end is then finished.
outcome inflate(const std::vector<std::string_view>& reads, size_t limit) {
  outcome o;
  client::gzipBody body;
  for (std::string_view read : reads) {
    const size_t before = o.out.size();
    Error err = body.feed(read, o.out, limit, &o.full);
    FUZZ_CHECK(o.out.size() <= limit, "{} bytes inflated past the limit of {}", o.out.size(), limit);
    FUZZ_CHECK(o.out.size() >= before, "a feed took back bytes already handed out");
    FUZZ_CHECK(o.full == (o.out.size() >= limit) || err, "full={} with {} of {} bytes", o.full, o.out.size(), limit);
    if (err) {
      o.feedErr = err.Message();
      return o;
    }
    if (o.full) return o;
  }
  if (Error err = body.finish()) o.finishErr = err.Message();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t limit = kLimits[data[0] % std::size(kLimits)];
  const fuzz::Cut cut = fuzz::CutByPrefix(fuzz::AsText(data + 1, size - 1), 32);

  const outcome whole = inflate({cut.whole}, limit);
  const outcome reads = inflate(cut.pieces, limit);
  FUZZ_CHECK(same(whole, reads), "limit {}: whole: {}\nin {} reads: {}", limit, describe(whole), cut.pieces.size(),
             describe(reads));

  for (const std::string& msg : {whole.feedErr, whole.finishErr}) {
    FUZZ_CHECK(msg.empty() || msg == "gzip: invalid header" || msg == "gzip: invalid checksum" ||
                   msg == "unexpected EOF" || msg.starts_with("flate: corrupt input: "),
               "not an inflater's message: {:?}", msg);
  }

  if (limit < kLargest) {
    const outcome more = inflate({cut.whole}, kLargest);
    if (whole.full) {
      FUZZ_CHECK(more.out.starts_with(whole.out), "limit {} kept bytes that limit {} does not: {}\n{}", limit,
                 kLargest, describe(whole), describe(more));
    } else {
      FUZZ_CHECK(same(whole, more), "below the limit of {}: {}\nwith {}: {}", limit, describe(whole), kLargest,
                 describe(more));
    }
  }
  return 0;
}
