// Interactive questions: a prompt on standard error, one answer line (or one
// password) from standard input.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/io.h"

namespace tolvy::auth {

// Every question the program asks goes through a Prompter.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // Writes `prompt` and reads one line; the trailing run of carriage returns
  // and line feeds is removed. End of input is not an error.
  virtual Expected<std::string> ReadLine(std::string_view prompt) = 0;
  // Writes `prompt` and reads one secret line (echo off on a terminal).
  virtual Expected<std::string> ReadPassword(std::string_view prompt) = 0;
};

// Where a StdPrompter reads and writes. The defaults are the process's
// standard input and standard error; tests put pipes or a pseudo-terminal here.
struct prompterIO {
  int inputFD = 0;
  support::Writer* prompts = nullptr;         // standard error when null
  std::function<bool(int fd)> isTerminal;     // isatty when empty
};

// The one Prompter: a 4096-byte buffered reader over the input, so input read
// ahead for one question is kept for the next.
class StdPrompter : public Prompter {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit StdPrompter(prompterIO io = {});
  StdPrompter(const StdPrompter&) = delete;
  StdPrompter& operator=(const StdPrompter&) = delete;

  Expected<std::string> ReadLine(std::string_view prompt) override;
  Expected<std::string> ReadPassword(std::string_view prompt) override;

  // Bytes taken from the input but not yet handed out.
  size_t buffered() const { return end_ - start_; }

 private:
  Error writePrompt(std::string_view prompt);
  Expected<std::string> readPasswordFromTerminal();
  // Reads up to and including the first line feed; on end of input the text
  // read so far, on any other failure the error.
  Expected<std::string> readThroughNewline();

  int fd_;
  support::Writer* prompts_;
  std::function<bool(int)> isTerminal_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

// A StdPrompter over standard input, prompting on standard error.
std::unique_ptr<StdPrompter> NewStdPrompter();

}  // namespace tolvy::auth
