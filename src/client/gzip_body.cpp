#include "client/gzip_body.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tolvy::client {

struct gzipBody::State {
  z_stream zs{};
  bool ready = false;
  bool inMember = false;  // a member has begun and has not ended
  ~State() {
    if (ready) inflateEnd(&zs);
  }
};

namespace {

Error inflateError(const z_stream& zs) {
  const char* msg = zs.msg != nullptr ? zs.msg : "";
  if (std::strcmp(msg, "incorrect header check") == 0 || std::strcmp(msg, "unknown compression method") == 0 ||
      std::strcmp(msg, "unknown header flags set") == 0) {
    return Errorf("gzip: invalid header");
  }
  if (std::strcmp(msg, "incorrect data check") == 0 || std::strcmp(msg, "incorrect length check") == 0) {
    return Errorf("gzip: invalid checksum");
  }
  return Errorf("flate: corrupt input: {}", msg);
}

}  // namespace

gzipBody::gzipBody() : state_(std::make_unique<State>()) {}
gzipBody::~gzipBody() = default;

Error gzipBody::feed(std::string_view in, std::string& out, size_t limit, bool* full) {
  *full = false;
  State& st = *state_;
  if (!st.ready) {
    // 16 + window bits: a gzip wrapper and nothing else.
    if (inflateInit2(&st.zs, 16 + MAX_WBITS) != Z_OK) return Errorf("gzip: cannot start inflating");
    st.ready = true;
  }
  st.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  st.zs.avail_in = static_cast<uInt>(in.size());
  while (st.zs.avail_in > 0) {
    if (out.size() >= limit) {
      *full = true;
      return {};
    }
    // Inflate in steps of at most 64 KiB, so a small body that unpacks to
    // gigabytes never takes more than the limit.
    const size_t step = std::min<size_t>(limit - out.size(), 64 * 1024);
    const size_t before = out.size();
    out.resize(before + step);
    st.zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    st.zs.avail_out = static_cast<uInt>(step);
    st.inMember = true;
    const uInt inBefore = st.zs.avail_in;
    const int rc = inflate(&st.zs, Z_NO_FLUSH);
    out.resize(before + (step - st.zs.avail_out));
    if (rc == Z_BUF_ERROR && st.zs.avail_in == inBefore && out.size() == before) {
      return inflateError(st.zs);  // no progress possible: never spin
    }
    if (rc == Z_STREAM_END) {
      // Another member may follow; what follows must be one.
      st.inMember = false;
      inflateReset(&st.zs);
      continue;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // zlib reads on past the last byte it writes, into the trailer, when
      // the input is there: a fault it finds after the limit was filled lies
      // in the part not wanted, which smaller reads would never have fed.
      if (out.size() >= limit) {
        *full = true;
        return {};
      }
      return inflateError(st.zs);
    }
  }
  // Whatever more the stream holds lies beyond the limit and is not read.
  *full = out.size() >= limit;
  return {};
}

Error gzipBody::finish() const {
  if (state_->inMember) return Errorf("unexpected EOF");
  return {};
}

}  // namespace tolvy::client
