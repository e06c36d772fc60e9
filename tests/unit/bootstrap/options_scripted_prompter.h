// Test doubles shared by the onboarding tests: a prompter that answers from a
// script and a writer that always fails.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/prompt.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::bootstrap::testing {

// Answers questions in order from `answers`; past the script it behaves like
// standard input at its end (an empty answer, no error) unless `failAtEnd` is
// set, whose error is then returned. Records every prompt.
class ScriptedPrompter : public auth::Prompter {
 public:
  ScriptedPrompter() = default;
  explicit ScriptedPrompter(std::vector<std::string> script) : answers(script.begin(), script.end()) {}

  Expected<std::string> ReadLine(std::string_view prompt) override { return next(prompt); }
  Expected<std::string> ReadPassword(std::string_view prompt) override { return next(prompt); }

  std::deque<Expected<std::string>> answers;
  std::optional<Error> failAtEnd;
  std::vector<std::string> asked;

 private:
  Expected<std::string> next(std::string_view prompt) {
    asked.emplace_back(prompt);
    if (answers.empty()) {
      if (failAtEnd) return Fail(*failAtEnd);
      return std::string();
    }
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

class FailingWriter : public support::Writer {
 public:
  Error Write(std::string_view) override {
    ++calls;
    return Errorf("write failed");
  }
  int calls = 0;
};

}  // namespace tolvy::bootstrap::testing
