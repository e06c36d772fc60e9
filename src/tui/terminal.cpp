/*
 * Implements raw mode, the window-size query and the signal pipe. The handler writes each signal's
 * number as one byte to a pipe whose write end is published in an atomic. signalPipeTaken lets
 * only one started signalPipe exist per process at a time.
 */
#include "tui/terminal.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvy::tui {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGWINCH};

// -1 means no pipe is open, and the handler then writes nothing.
std::atomic<int> signalWriteFD{-1};
std::atomic<bool> signalPipeTaken{false};

extern "C" void onSignal(int signo) {
  // write in the handler may change errno, so errno is put back for the interrupted code.
  int savedErrno = errno;
  int fd = signalWriteFD.load();
  if (fd >= 0) {
    auto b = static_cast<unsigned char>(signo);
    // A full pipe already holds enough wake-ups; the byte may be dropped.
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = savedErrno;
}

}  // namespace

Error rawMode::enter(int fd) {
  // Any earlier raw mode is undone first, so saved_ holds the settings from before this call.
  restore();
  // A non-terminal gives success with fd_ left at -1, which makes restore() do nothing.
  if (!isatty(fd)) return {};
  termios t{};
  if (tcgetattr(fd, &t) != 0) return Errorf("get terminal settings: {}", std::strerror(errno));
  saved_ = t;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // read returns as soon as one byte is available, with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return Errorf("set terminal to raw mode: {}", std::strerror(errno));
  fd_ = fd;
  return {};
}

void rawMode::restore() {
  if (fd_ < 0) return;
  // Only EINTR is retried. fd_ is cleared either way.
  while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  fd_ = -1;
}

Size windowSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

Error signalPipe::start() {
  if (started_) return {};
  // exchange returns the earlier value, so true means another signalPipe is started.
  if (signalPipeTaken.exchange(true)) return Error::Plain("another terminal program is already running");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    signalPipeTaken = false;
    return Errorf("create signal pipe: {}", std::strerror(errno));
  }
  readFD_ = fds[0];
  writeFD_ = fds[1];
  // The fd is published before any handler is installed, so a delivered signal always finds the
  // pipe.
  signalWriteFD = writeFD_;
  started_ = true;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    if (sigaction(kSignals[i], &sa, &saved_[i]) != 0) {
      int err = errno;
      // Handlers installed before the failing one are put back, then the pipe is closed and
      // released.
      for (int j = 0; j < i; ++j) sigaction(kSignals[j], &saved_[j], nullptr);
      signalWriteFD = -1;
      ::close(readFD_);
      ::close(writeFD_);
      readFD_ = writeFD_ = -1;
      started_ = false;
      signalPipeTaken = false;
      return Errorf("install signal handler: {}", std::strerror(err));
    }
  }
  return {};
}

void signalPipe::stop() {
  if (!started_) return;
  // Dispositions come back before the fd is cleared and the pipe closed.
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  signalWriteFD = -1;
  ::close(readFD_);
  ::close(writeFD_);
  readFD_ = writeFD_ = -1;
  started_ = false;
  signalPipeTaken = false;
}

}  // namespace tolvy::tui
