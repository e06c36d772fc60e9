// Writers: where a component writes text (standard output, standard error, a
// test's buffer). Components take a Writer* so tests can capture or fail writes.
#pragma once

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

// Writes to a file descriptor; the descriptor is not owned.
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

}  // namespace tolvy::support
