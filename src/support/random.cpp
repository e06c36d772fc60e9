/*
 * Fills a buffer from getrandom(2), looping because a call may return fewer bytes than asked, or
 * fail with EINTR, which is retried.
 */
#include "support/random.h"

#include <cerrno>

#include <sys/random.h>

#include "support/errno_text.h"

namespace tolvy::support {

Error SecureRandom(unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errorf("secure random source failed: {}", ErrnoText(errno));
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace tolvy::support
