// A self-contained world for the fault and secret tests: the standard world
// of TolvyE2E, made so that a test can build as many as it needs (one per
// faulted run, one more to replay the calls that should have landed), with
// secrets that are easy to spot anywhere they should not be:
//
//   - the bot's token lives only in the credentials file under HOME (the
//     runs get no TOLVY_TOKEN and no session bus);
//   - the owner signs in with a distinctive password and one-time code and
//     has a distinctive personal token;
//   - the workspace file sets `http_timeout: 1s`, so a stalled call costs
//     about a second.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace tolvy::e2e::faults {

inline constexpr const char* kSecretBotToken = "tok-SECRET-7f3a91c0de";
inline constexpr const char* kSecretHumanToken = "hum-SECRET-2b8e44a1f9";
inline constexpr const char* kSecretPassword = "pw-SECRET-c9d2e7b4a0";
inline constexpr const char* kSecretTOTP = "totp-SECRET-5a1f0c";
inline constexpr std::chrono::seconds kWorkspaceTimeout{1};

// The IDs of the standard world.
struct Ids {
  int64_t owner = 0, bot = 0, project = 0, view = 0;
  config::Buckets buckets;
  friend bool operator==(const Ids&, const Ids&) = default;
};

struct TimedResult {
  ProcessResult r;
  std::chrono::milliseconds took{0};
};

class World : public TolvyE2E {
 public:
  World();
  void TestBody() override {}

  FakeMorvane& Server() { return server; }
  const FakeMorvane& Server() const { return server; }
  const std::string& RepoDir() const { return repo.path(); }
  const std::string& HomeDir() const { return home.path(); }
  int64_t ProjectID() const { return project_id; }
  int64_t ViewID() const { return view_id; }
  int64_t OwnerID() const { return owner_id; }
  int64_t BotID() const { return bot_id; }
  const config::Buckets& BucketIDs() const { return buckets; }
  Ids IDs() const { return {owner_id, bot_id, project_id, view_id, buckets}; }
  using TolvyE2E::AddTask;
  using TolvyE2E::AddTaskIn;
  using TolvyE2E::DefaultConfig;
  using TolvyE2E::Git;
  using TolvyE2E::RunWith;
  using TolvyE2E::WriteWorkspace;

  // The credentials file and what it holds for the workspace's key ("" when nothing).
  std::string CredentialsPath() const;
  std::string StoredToken() const;

  // The environment of every run: the fixture's, without TOLVY_TOKEN.
  Environment RunEnv() const;
  // Runs tolvy in the repository with RunEnv(), timed.
  TimedResult Timed(const std::vector<std::string>& args, const std::string& stdin_text = "");

  // Every secret the world knows: the seeded ones and every token the server
  // has handed out since.
  std::vector<std::string> Secrets() const;
  // No secret in the run's standard output or error, nor in any file under
  // HOME (but the credentials file) or the repository.
  void ExpectNoSecretLeaked(const ProcessResult& r) const;
  // Files that hold the token: the credentials file 0600 in a 0700
  // directory, its lock file 0600, no temporary file left behind.
  void ExpectCredentialFilesPrivate() const;
};

// A bare stand-in server seeded exactly as a World's server is, for replaying
// calls into: no HOME, no repository, nothing run.
class Stage {
 public:
  Stage();
  FakeMorvane server;
  Ids ids;
};

// The server's state without times and secrets: the project's tasks (fields,
// buckets, assignees, labels, comments, relations), labels, shares, users,
// tokens and projects.
nlohmann::json Snapshot(const FakeMorvane& server, int64_t project_id);
// Sends the requests to `server` as they were recorded (method, path, query,
// body, content type, authorization).
void Replay(FakeMorvane& server, const std::vector<RecordedRequest>& requests);

// Every regular file under `dir`, recursively (paths relative to `dir`).
std::vector<std::string> FilesUnder(const std::string& dir);

}  // namespace tolvy::e2e::faults
