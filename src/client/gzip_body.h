// Undoing the one compression the transport negotiates: a response body
// labelled "Content-Encoding: gzip" is inflated as it arrives, member after
// member; every other body is handed on as it came.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::client {

class gzipBody {
 public:
  gzipBody();
  ~gzipBody();
  gzipBody(const gzipBody&) = delete;
  gzipBody& operator=(const gzipBody&) = delete;

  // Inflates `in` and appends to `out` until `out` holds `limit` bytes; sets
  // `*full` when it stopped there (the rest of the input is not wanted).
  Error feed(std::string_view in, std::string& out, size_t limit, bool* full);
  // The body has ended: a member cut short is "unexpected EOF".
  Error finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvy::client
