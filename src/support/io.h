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
};

// Writes to a file descriptor; the descriptor is not owned.
class FDWriter : public Writer {
 public:
  explicit FDWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  std::string name() const;
  int fd_;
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
