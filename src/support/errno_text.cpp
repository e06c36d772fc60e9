/*
 * Makes strerror text read like Go's by lower-casing a leading capital only when the second letter
 * is not a capital too.
 */
#include "support/errno_text.h"

#include <cstring>

namespace tolvy::support {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  const bool acronym = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !acronym) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tolvy::support
