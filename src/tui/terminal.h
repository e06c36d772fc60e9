// The terminal facilities the event loop needs: raw mode that is always
// undone, the window size, and signals turned into bytes on a pipe.
#pragma once

#include <signal.h>
#include <termios.h>

#include "support/error.h"

namespace tolvy::tui {

// Puts a terminal into raw mode (no echo, no line editing, no signals from
// keys, bytes delivered one by one) and puts the saved settings back when
// restore() is called or the object goes away. A descriptor that is not a
// terminal is left alone.
class rawMode {
 public:
  rawMode() = default;
  rawMode(const rawMode&) = delete;
  rawMode& operator=(const rawMode&) = delete;
  ~rawMode() { restore(); }

  Error enter(int fd);
  void restore();

 private:
  int fd_ = -1;
  termios saved_{};
};

struct Size {
  int width = 0;
  int height = 0;
};

// The size of the terminal on `fd`; zeros when it is not a terminal.
Size windowSize(int fd);

// While it lives, SIGINT, SIGTERM and SIGWINCH no longer act on the process:
// each becomes one byte (the signal's number) readable from `fd()`. The
// previous dispositions come back when it goes away. One at a time per process.
class signalPipe {
 public:
  signalPipe() = default;
  signalPipe(const signalPipe&) = delete;
  signalPipe& operator=(const signalPipe&) = delete;
  ~signalPipe() { stop(); }

  Error start();
  void stop();
  int fd() const { return readFD_; }

 private:
  bool started_ = false;
  int readFD_ = -1;
  int writeFD_ = -1;
  struct sigaction saved_[3] = {};
};

}  // namespace tolvy::tui
