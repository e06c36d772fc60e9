/*
 * Writes progress lines and plain text to an optional writer. Output is dropped when the writer is
 * null, and failed writes are ignored.
 */
#include "bootstrap/options.h"

namespace tolvy::bootstrap {

void progressLine(support::Writer* w, std::string_view message) {
  if (w == nullptr) return;
  std::string line;
  line.reserve(message.size() + 8);
  line.append("  \u2192 ");
  line.append(message);
  line.push_back('\n');
  (void)w->Write(line);
}

void writeText(support::Writer* w, std::string_view text) {
  if (w == nullptr) return;
  (void)w->Write(text);
}

}  // namespace tolvy::bootstrap
