// Shared ground for the end-to-end tests of the task commands: a started
// stand-in server seeded with a standard world (an owner, the bot user and its
// token, a project PROJ with a Kanban view and the five status buckets), a
// fresh HOME, a git repository on "main" holding the workspace file, and a
// runner of the real binary with a controlled environment.
//
//   class ShowE2E : public tolvy::e2e::TolvyE2E {};
//   TEST_F(ShowE2E, Prints) {
//     int64_t id = AddTaskIn(buckets.Todo, "Write docs");
//     ProcessResult r = Run({"show", "PROJ-1"});
//     EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/projects/1/tasks?...", ...));
//   }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/fake_morvane.h"
#include "../support/files.h"
#include "../support/process.h"
#include "config/config.h"

namespace tolvy::e2e {

using testsupport::Environment;
using testsupport::FakeMorvane;
using testsupport::FakeTask;
using testsupport::ProcessResult;
using testsupport::RecordedRequest;
using testsupport::TempDir;

// The bot's user name in the standard world and in the default workspace file.
inline constexpr const char* kBotUsername = "bot-repo";
// The token the runner hands over in TOLVY_TOKEN (the fake accepts it for the bot).
inline constexpr const char* kBotToken = "tk-bot-secret";

class TolvyE2E : public ::testing::Test {
 protected:
  TolvyE2E();

  // ---- The world (seeded by the constructor).
  FakeMorvane server;
  TempDir home{"tolvy-e2e-home"};
  TempDir repo{"tolvy-e2e-repo"};  // a git repository on "main" with one commit
  int64_t owner_id = 0;
  int64_t bot_id = 0;
  int64_t project_id = 0;  // identifier "PROJ"
  int64_t view_id = 0;     // its Kanban view
  config::Buckets buckets;  // Todo, In Progress, In Review, Done, Scrapped on that view

  // ---- The workspace file.
  // The workspace of the standard world (server without trailing slash,
  // identifier PROJ, every bucket, bot kBotUsername with its ID).
  config::Config DefaultConfig() const;
  // Writes `cfg` (or a raw text) as .tolvy.yml in `dir` (default: the repository).
  void WriteWorkspace(const config::Config& cfg, const std::string& dir = {});
  void WriteWorkspaceText(const std::string& yaml, const std::string& dir = {});

  // ---- Tasks of the standard project.
  // Adds `t` to the project (project_id filled in when 0) and returns its ID.
  int64_t AddTask(FakeTask t);
  // A task titled `title` in `bucket` of the Kanban view.
  int64_t AddTaskIn(int64_t bucket, const std::string& title);

  // ---- Running things.
  // The environment the binary gets: this process's, without TOLVY_TOKEN, the
  // session bus (so the keyring is skipped at once), git's variables and
  // proxies; with HOME, TOLVY_TOKEN = kBotToken and no_proxy for loopback.
  Environment Env() const;
  // Runs tolvy with `args` in the repository.
  ProcessResult Run(const std::vector<std::string>& args);
  // Runs tolvy with `args` in `cwd` with exactly `env`.
  ProcessResult RunWith(const std::vector<std::string>& args, const Environment& env, const std::string& cwd,
                        const std::string& stdin_text = "");
  // Runs git in the repository (user and system settings kept out); throws on failure.
  void Git(const std::vector<std::string>& args);

  // ---- The request log.
  // Each request as "METHOD /path?raw-query" (no "?" without a query), in order.
  std::vector<std::string> RequestLines() const;
  // The requests that changed something (every method but GET).
  std::vector<RecordedRequest> Writes() const;
};

// The failure shape of every command: status 1, nothing on standard output,
// and exactly one envelope line with `code` and `message` on standard error.
void ExpectFailure(const ProcessResult& r, std::string_view code, std::string_view message);

// The same shape for a failure whose message comes from elsewhere (the
// server's text): checks the code and returns the message.
std::string ExpectFailureCode(const ProcessResult& r, std::string_view code);

// The success shape of a task command: status 0, nothing on standard error,
// exactly one line of JSON on standard output; returns it parsed.
nlohmann::json ExpectJSONLine(const ProcessResult& r);

}  // namespace tolvy::e2e
