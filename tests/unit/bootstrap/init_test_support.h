// Doubles for the onboarding tests: a prompter that answers from a script and
// writes its questions into the same transcript as the progress lines, and a
// token store in memory.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/prompt.h"
#include "credentials/store.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::bootstrap::testutil {

// Answers ReadLine/ReadPassword from `answers`; once they run out every
// question gets the empty answer, as a prompter does at end of input. An
// answer given as an error is returned as the read failure.
class ScriptedPrompter : public auth::Prompter {
 public:
  explicit ScriptedPrompter(support::StringWriter* transcript = nullptr) : transcript_(transcript) {}

  Expected<std::string> ReadLine(std::string_view prompt) override { return next(prompt); }
  Expected<std::string> ReadPassword(std::string_view prompt) override { return next(prompt); }

  void Answer(std::string text) { answers.push_back(std::move(text)); }
  void FailNext(std::string message) { answers.push_back(Fail(Error::Plain(std::move(message)))); }

  std::deque<Expected<std::string>> answers;
  std::vector<std::string> asked;

 private:
  Expected<std::string> next(std::string_view prompt) {
    asked.emplace_back(prompt);
    if (transcript_) (void)transcript_->Write(prompt);
    if (answers.empty()) return std::string();
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }

  support::StringWriter* transcript_;
};

// Keeps tokens in a map; Set fails with `setError` when it is not empty.
class MemoryStore : public credentials::Store {
 public:
  Expected<std::string> Get(std::string_view server, std::string_view account) override {
    auto it = tokens.find({std::string(server), std::string(account)});
    if (it == tokens.end()) return Fail(credentials::ErrNotFound);
    return it->second;
  }
  std::string Name() const override { return "memory"; }
  Error Set(std::string_view server, std::string_view account, std::string_view token) override {
    ++sets;
    if (setError) return setError;
    tokens[{std::string(server), std::string(account)}] = std::string(token);
    return {};
  }

  std::map<std::pair<std::string, std::string>, std::string> tokens;
  Error setError;
  int sets = 0;
};

}  // namespace tolvy::bootstrap::testutil
