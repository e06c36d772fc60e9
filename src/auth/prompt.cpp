#include "auth/prompt.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "support/errno_text.h"

namespace tolvy::auth {
namespace {

std::string inputName(int fd) { return fd == 0 ? "/dev/stdin" : "/dev/fd/" + std::to_string(fd); }

Error readError(int fd, int e) { return Errorf("read {}: {}", inputName(fd), support::ErrnoText(e)); }

void trimLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// Puts the terminal back as it was, whatever way the read ends.
class terminalRestorer {
 public:
  terminalRestorer(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~terminalRestorer() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  terminalRestorer(const terminalRestorer&) = delete;
  terminalRestorer& operator=(const terminalRestorer&) = delete;

 private:
  int fd_;
  termios saved_;
};

}  // namespace

StdPrompter::StdPrompter(prompterIO io)
    : fd_(io.inputFD),
      prompts_(io.prompts ? io.prompts : &support::Stderr()),
      isTerminal_(io.isTerminal ? std::move(io.isTerminal) : [](int fd) { return ::isatty(fd) == 1; }),
      buf_(new char[kBufferSize]) {}

Error StdPrompter::writePrompt(std::string_view prompt) {
  if (prompt.empty()) return {};
  return prompts_->Write(prompt);
}

Expected<std::string> StdPrompter::readThroughNewline() {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buf_.get() + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      if (nl) {
        size_t n = static_cast<const char*>(nl) - begin + 1;
        line.append(begin, n);
        start_ += n;
        return line;
      }
      line.append(begin, end_ - start_);
      start_ = end_ = 0;
    }
    const ssize_t n = support::ReadWaiting(fd_, buf_.get(), kBufferSize);
    if (n < 0) return Fail(readError(fd_, errno));
    if (n == 0) return line;  // end of input: what came before it is the line
    start_ = 0;
    end_ = static_cast<size_t>(n);
  }
}

Expected<std::string> StdPrompter::ReadLine(std::string_view prompt) {
  if (auto err = writePrompt(prompt)) return Fail(err);
  auto line = readThroughNewline();
  if (!line) return line;
  // Typed on a terminal, the answer and its line feed were echoed after the
  // prompt; from a pipe or a file nothing was, and the prompt's line stays open.
  if (!line->empty() && line->back() == '\n' && isTerminal_(fd_)) prompts_->AnswerEchoed();
  trimLineEnd(*line);
  return line;
}

Expected<std::string> StdPrompter::ReadPassword(std::string_view prompt) {
  if (auto err = writePrompt(prompt)) return Fail(err);
  if (!isTerminal_(fd_)) return ReadLine("");
  auto secret = readPasswordFromTerminal();
  (void)prompts_->Write("\n");  // the typed line feed was not echoed
  return secret;
}

// Reads straight from the terminal, past the line buffer, with echo off while
// the line discipline still handles line editing and the interrupt keys.
Expected<std::string> StdPrompter::readPasswordFromTerminal() {
  termios saved{};
  if (::tcgetattr(fd_, &saved) != 0) return Fail(Errorf("{}", support::ErrnoText(errno)));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return Fail(Errorf("{}", support::ErrnoText(errno)));
  terminalRestorer restore(fd_, saved);

  std::string secret;
  for (;;) {
    char c;
    const ssize_t n = support::ReadWaiting(fd_, &c, 1);
    if (n < 0) return Fail(readError(fd_, errno));
    if (n == 0) {
      if (secret.empty()) return Fail(Error::Plain("EOF"));
      return secret;
    }
    switch (c) {
      case '\b':
        if (!secret.empty()) secret.pop_back();
        break;
      case '\r':
        break;
      case '\n':
        return secret;
      default:
        secret.push_back(c);
    }
  }
}

std::unique_ptr<StdPrompter> NewStdPrompter() { return std::make_unique<StdPrompter>(); }

}  // namespace tolvy::auth
