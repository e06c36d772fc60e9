// A pseudo-terminal for tests: the code under test gets the terminal side,
// the test plays the human at the other end.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class Pty {
 public:
  // Opens the pair with the given window size; ok() tells whether it worked.
  explicit Pty(int columns = 80, int rows = 24);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && tty_ >= 0; }
  // The terminal side, for the code under test.
  int tty() const { return tty_; }

  // Types bytes as the human would.
  bool Type(std::string_view bytes);
  // Reads what was drawn until `want` appears; false after `timeout_ms`.
  bool WaitFor(std::string_view want, int timeout_ms = 5000);
  // Everything read so far.
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  int tty_ = -1;
  std::string output_;
};

}  // namespace testsupport
