// How the task commands print their result: one compact JSON value and a
// newline on the command's output stream, written with a single write. A
// list prints as an array ("[]" when empty, never null); records print with
// their fields in declared order under their JSON keys.
#pragma once

#include <string>

#include "support/error.h"
#include "support/io.h"
#include "support/record.h"

namespace tolvy::commands {

// Writes `v` (a record such as client::Task, or a std::vector of them) to
// `w`. An encoding failure (a non-finite number, a time outside years
// 0-9999) or a failed write is returned as a plain error; nothing is written
// when encoding fails.
template <class T>
Error printJSON(support::Writer& w, const T& v) {
  std::string text;
  if constexpr (support::detail::kIsVector<T>) {
    // Room for a generous size per record, so that a long list is written
    // without the text being copied at each growth. Only the pages written to
    // are ever touched, so the room costs address space, not memory.
    text.reserve(v.size() * 2048 + 64);
  }
  if (Error err = support::AppendMarshalJSON(text, v)) return err;
  text.push_back('\n');
  return w.Write(text);
}

}  // namespace tolvy::commands
