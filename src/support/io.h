// Writers: where a component writes text (standard output, standard error, a
// test's buffer). Components take a Writer* so tests can capture or fail writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::support {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` in as few system calls as the stream allows (one for
  // a file descriptor unless it is interrupted or short).
  virtual Error Write(std::string_view data) = 0;

  // Whether the last byte written was not a line feed: a prompt answered
  // without echo leaves its line open, and a line that must stand alone (the
  // error envelope) then starts with one. Writers that keep no track say no.
  virtual bool LineOpen() const { return false; }
  // A terminal echoed the line feed of an answer typed after what was written
  // here. Where this writer shows on that terminal, the echo ended the line.
  virtual void AnswerEchoed() {}
};

// Writes to a file descriptor; the descriptor is not owned. A descriptor that
// is non-blocking and full is waited on (see WriteWaiting), not failed.
class FDWriter : public Writer {
 public:
  explicit FDWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;
  bool LineOpen() const override { return lineOpen_; }
  // Believed only when the descriptor is a terminal: on a pipe or a file the
  // echo went elsewhere and the line here is still open.
  void AnswerEchoed() override;

 private:
  std::string name() const;
  int fd_;
  bool lineOpen_ = false;
};

// Collects everything written; for tests and for building text in memory.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    text_.append(data);
    return {};
  }
  const std::string& Str() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// The process's standard output and standard error.
Writer& Stdout();
Writer& Stderr();

// Writes `line` to `w` so that it is a line of its own, in one write: a line
// feed goes first when `w` has a line left open (a prompt whose answer was
// not echoed). For lines a reader picks out of standard error: the error
// envelope, the credential store's notice.
Error WriteLineOfItsOwn(Writer& w, std::string line);

// read(2) and write(2) for a descriptor whose open file description other
// processes may share and may have made non-blocking (a standard stream
// inherited from a parent): an interrupted call is tried again, and one that
// would block waits in poll(2) until the descriptor is ready. The descriptor's
// flags are left alone, since the other holders depend on them. Results and
// errno as for read(2) and write(2).
ssize_t ReadWaiting(int fd, void* buf, size_t size);
ssize_t WriteWaiting(int fd, const void* buf, size_t size);

}  // namespace tolvy::support
