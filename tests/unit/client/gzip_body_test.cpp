// Inflating a gzip body: the read limit counts inflated bytes, members follow
// one another, and a body cut short or followed by garbage fails.
#include <gtest/gtest.h>

#include "client/gzip_body.h"
#include "support/gzip.h"
#include "client/transport.h"

namespace tolvy::client {
namespace {

using testsupport::Gzip;

TEST(GzipBody, InflatedBytesStopAtTheLimit) {
  const size_t cap = static_cast<size_t>(maxBodyBytes);
  // 40 MiB of zeros in a few tens of KiB: only the first 32 MiB are kept.
  const std::string packed = Gzip(std::string(cap + (8u << 20), '\0'));
  ASSERT_LT(packed.size(), 1u << 20);
  gzipBody body;
  std::string out;
  bool full = false;
  size_t fed = 0;
  while (!full && fed < packed.size()) {
    const size_t n = std::min<size_t>(16384, packed.size() - fed);
    ASSERT_FALSE(body.feed(std::string_view(packed).substr(fed, n), out, cap, &full));
    fed += n;
  }
  EXPECT_TRUE(full);
  EXPECT_EQ(out.size(), cap);
  EXPECT_LT(fed, packed.size()) << "the rest of the body is not read";
}

TEST(GzipBody, MembersAndTheirEnds) {
  const std::string one = Gzip("hello, ");
  const std::string two = Gzip("world");
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    std::string feedErr;
    std::string finishErr;
  };
  const Case cases[] = {
      {"two members, one byte at a time", one + two, "hello, world", "", ""},
      {"nothing at all", "", "", "", ""},
      {"cut inside the header", one.substr(0, 4), "", "", "unexpected EOF"},
      {"cut before the checksum", one.substr(0, one.size() - 3), "hello, ", "", "unexpected EOF"},
      {"a wrong checksum", one.substr(0, one.size() - 8) + std::string("\0\0\0\0", 4) + one.substr(one.size() - 4),
       "hello, ", "gzip: invalid checksum", ""},
      {"not gzip", "{\"a\":1}", "", "gzip: invalid header", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gzipBody body;
    std::string out;
    bool full = false;
    Error err;
    for (char ch : c.in) {
      err = body.feed(std::string_view(&ch, 1), out, 1 << 20, &full);
      if (err) break;
    }
    EXPECT_EQ(err ? err.Message() : "", c.feedErr);
    if (!err) {
      Error fin = body.finish();
      EXPECT_EQ(fin ? fin.Message() : "", c.finishErr);
    }
    EXPECT_EQ(out, c.out);
  }
}

// A fault found past the last byte wanted is not the body's fault: the limit
// was reached first. Whether zlib got to the trailer in the same call depends
// only on how the body arrived, and so must not change the outcome.
TEST(GzipBody, ALimitReachedBeforeABadTrailerStopsTheBodyHoweverItArrives) {
  const std::string one = Gzip("hello, ");
  const std::string badSum = one.substr(0, one.size() - 8) + std::string("\0\0\0\0", 4) + one.substr(one.size() - 4);
  const std::string badLength = one.substr(0, one.size() - 4) + std::string("\1\0\0\0", 4);
  for (const std::string& in : {badSum, badLength}) {
    // Whole, and with the trailer in a read of its own.
    for (size_t firstRead : {in.size(), in.size() - 8}) {
      SCOPED_TRACE(firstRead);
      gzipBody body;
      std::string out;
      bool full = false;
      Error err = body.feed(std::string_view(in).substr(0, firstRead), out, 7, &full);
      EXPECT_EQ(err ? err.Message() : "", "");
      EXPECT_TRUE(full);
      EXPECT_EQ(out, "hello, ");
    }
  }
}

}  // namespace
}  // namespace tolvy::client
