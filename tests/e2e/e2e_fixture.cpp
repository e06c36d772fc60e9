/*
 * Builds the standard world for the end-to-end tests, runs the binary and git against it, and
 * checks the shapes of their output. The constructor seeds the server, makes the repository and
 * writes the workspace, in that order, so every later helper can rely on the stored IDs. Env gives
 * each child process a controlled environment, which Run, RunWith and Git all use. RequestLines
 * and Writes read the server's request log. The three Expect functions check a finished run's
 * single output line.
 */
#include "e2e_fixture.h"

#include <stdexcept>

namespace tolvy::e2e {

TolvyE2E::TolvyE2E() {
  server.Start();
  owner_id = server.AddUser({.username = "owner", .name = "Owner", .password = "owner-pass"});
  bot_id = server.AddBotUser(owner_id, kBotUsername, "Repo bot");
  server.AddToken(kBotToken, bot_id);
  testsupport::KanbanSeed seed = server.SeedKanbanProject(
      {.title = "Project", .identifier = "PROJ"}, {"Todo", "In Progress", "In Review", "Done", "Scrapped"});
  project_id = seed.project_id;
  view_id = seed.view_id;
  buckets = {.Todo = seed.bucket_ids[0],
             .InProgress = seed.bucket_ids[1],
             .InReview = seed.bucket_ids[2],
             .Done = seed.bucket_ids[3],
             .Scrapped = seed.bucket_ids[4]};
  testsupport::MakeGitRepo(repo.path(), "main");
  // Must come last, because DefaultConfig reads project_id, view_id and buckets, and the file
  // lands in the repository made just before.
  WriteWorkspace(DefaultConfig());
}

config::Config TolvyE2E::DefaultConfig() const {
  config::Config cfg;
  cfg.Server = server.BaseURL();
  cfg.ProjectID = project_id;
  cfg.ProjectIdentifier = "PROJ";
  cfg.ViewID = view_id;
  cfg.Buckets = buckets;
  cfg.Bot = {.Username = kBotUsername, .UserID = bot_id};
  return cfg;
}

void TolvyE2E::WriteWorkspace(const config::Config& cfg, const std::string& dir) {
  WriteWorkspaceText(config::Serialize(cfg), dir);
}

void TolvyE2E::WriteWorkspaceText(const std::string& yaml, const std::string& dir) {
  // An empty dir means the repository, so WriteWorkspaceText(yaml) writes <repo>/.tolvy.yml.
  testsupport::WriteFile((dir.empty() ? repo.path() : dir) + "/.tolvy.yml", yaml);
}

int64_t TolvyE2E::AddTask(FakeTask t) {
  // Zero counts as unset; a task that already names another project keeps it.
  if (t.project_id == 0) t.project_id = project_id;
  return server.AddTask(std::move(t));
}

int64_t TolvyE2E::AddTaskIn(int64_t bucket, const std::string& title) {
  return AddTask({.title = title, .buckets = {{view_id, bucket}}});
}

Environment TolvyE2E::Env() const {
  Environment env = testsupport::CurrentEnvironment();
  // erase returns the following iterator, so the loop only advances by hand when it keeps an
  // entry.
  for (auto it = env.begin(); it != env.end();) {
    const std::string& name = it->first;
    const bool drop = name.starts_with("GIT_") || name == "TOLVY_TOKEN" || name == "DBUS_SESSION_BUS_ADDRESS" ||
                      name == "XDG_RUNTIME_DIR" || name == "http_proxy" || name == "https_proxy" ||
                      name == "HTTP_PROXY" || name == "HTTPS_PROXY" || name == "all_proxy" || name == "ALL_PROXY";
    it = drop ? env.erase(it) : std::next(it);
  }
  // These are set after the filtering so they replace anything inherited; TOLVY_TOKEN was removed
  // above and is now always the bot's token.
  env["HOME"] = home.path();
  env["TOLVY_TOKEN"] = kBotToken;
  env["no_proxy"] = "127.0.0.1,localhost";
  env["NO_PROXY"] = "127.0.0.1,localhost";
  // Keep the user's git settings out of the repositories the tests make.
  env["GIT_CONFIG_NOSYSTEM"] = "1";
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  return env;
}

ProcessResult TolvyE2E::Run(const std::vector<std::string>& args) { return RunWith(args, Env(), repo.path()); }

ProcessResult TolvyE2E::RunWith(const std::vector<std::string>& args, const Environment& env, const std::string& cwd,
                                const std::string& stdin_text) {
  // The binary's path is argv[0], and the caller's arguments follow it.
  std::vector<std::string> argv{TOLVY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv, env, cwd, stdin_text);
}

void TolvyE2E::Git(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Git gets the same environment as the binary and a 30-second limit; a nonzero exit throws with
  // git's standard error.
  ProcessResult r = testsupport::RunProcess(argv, Env(), repo.path(), "", std::chrono::seconds(30));
  if (r.exit_code != 0) throw std::runtime_error("git " + args.at(0) + " failed: " + r.stderr_text);
}

std::vector<std::string> TolvyE2E::RequestLines() const {
  std::vector<std::string> lines;
  for (const RecordedRequest& req : server.Requests()) {
    // For example, a GET of /api/x with raw_query "page=2" gives "GET /api/x?page=2".
    lines.push_back(req.method + " " + req.path + (req.raw_query.empty() ? "" : "?" + req.raw_query));
  }
  return lines;
}

std::vector<RecordedRequest> TolvyE2E::Writes() const {
  std::vector<RecordedRequest> out;
  // The log is walked as returned, and each non-GET entry is moved out of it.
  for (RecordedRequest& req : server.Requests()) {
    if (req.method != "GET") out.push_back(std::move(req));
  }
  return out;
}

void ExpectFailure(const ProcessResult& r, std::string_view code, std::string_view message) {
  EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "");
  const nlohmann::json expected = {{"code", code}, {"error", message}};
  ASSERT_FALSE(r.stderr_text.empty());
  // The position of the first newline equals size-1 only if that newline is the last character;
  // "a\nb\n" finds 1, not 3.
  EXPECT_EQ(r.stderr_text.find('\n'), r.stderr_text.size() - 1) << "more than one line: " << r.stderr_text;
  // With exceptions off, bad JSON yields a discarded value that fails the comparison below instead
  // of throwing.
  const nlohmann::json got = nlohmann::json::parse(r.stderr_text, nullptr, false);
  EXPECT_EQ(got, expected) << r.stderr_text;
}

std::string ExpectFailureCode(const ProcessResult& r, std::string_view code) {
  EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text.find('\n'), r.stderr_text.size() - 1) << "not exactly one line: " << r.stderr_text;
  const nlohmann::json got = nlohmann::json::parse(r.stderr_text, nullptr, false);
  // An envelope must have exactly these two keys; on any other shape the test fails and an empty
  // message is returned.
  if (!got.is_object() || !got.contains("code") || !got.contains("error") || got.size() != 2) {
    ADD_FAILURE() << "not an envelope: " << r.stderr_text;
    return {};
  }
  EXPECT_EQ(got["code"], code) << r.stderr_text;
  return got["error"].get<std::string>();
}

nlohmann::json ExpectJSONLine(const ProcessResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  // The emptiness check matters because, for "", find gives npos and size()-1 also wraps to npos,
  // so the second test alone would pass.
  if (r.stdout_text.empty() || r.stdout_text.find('\n') != r.stdout_text.size() - 1) {
    ADD_FAILURE() << "not exactly one line: " << r.stdout_text;
    return nlohmann::json();
  }
  nlohmann::json got = nlohmann::json::parse(r.stdout_text, nullptr, false);
  EXPECT_FALSE(got.is_discarded()) << r.stdout_text;
  return got;
}

}  // namespace tolvy::e2e
