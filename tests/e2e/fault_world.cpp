/*
 * Builds the worlds the fault and secret tests run in and the tools that judge them. A World is
 * the fixture's world plus distinctive secrets, a workspace with a one-second HTTP time-out, and
 * the bot's token seeded only into HOME's credentials file. A Stage is a bare server seeded the
 * same way. Recorded requests are sent into it with Replay, and Snapshot turns its state into JSON
 * for comparison. ExpectNoSecretLeaked and ExpectCredentialFilesPrivate check what a run left in
 * its output and on disk.
 */
#include "fault_world.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "credentials/file_backend.h"

namespace tolvy::e2e::faults {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What a World adds to the fixture's standard world on the server.
void AddSecrets(FakeMorvane& server, const Ids& ids) {
  // The owner signs in with texts that cannot be mistaken for anything else.
  testsupport::FakeUser owner = *server.GetUser(ids.owner);
  // The owner's record is fetched, given the secret password and one-time code, and handed back to
  // the server.
  owner.password = kSecretPassword;
  owner.totp = kSecretTOTP;
  server.AddUser(owner);
  server.AddToken(kSecretHumanToken, ids.owner);
  server.AddToken(kSecretBotToken, ids.bot);
}

}  // namespace

Stage::Stage() {
  // The fixture's standard world, made the same way (tests compare a Stage
  // with a World before they rely on it).
  server.Start();
  ids.owner = server.AddUser({.username = "owner", .name = "Owner", .password = "owner-pass"});
  ids.bot = server.AddBotUser(ids.owner, kBotUsername, "Repo bot");
  server.AddToken(kBotToken, ids.bot);
  testsupport::KanbanSeed seed = server.SeedKanbanProject(
      {.title = "Project", .identifier = "PROJ"}, {"Todo", "In Progress", "In Review", "Done", "Scrapped"});
  ids.project = seed.project_id;
  ids.view = seed.view_id;
  ids.buckets = {.Todo = seed.bucket_ids[0],
                 .InProgress = seed.bucket_ids[1],
                 .InReview = seed.bucket_ids[2],
                 .Done = seed.bucket_ids[3],
                 .Scrapped = seed.bucket_ids[4]};
  // Secrets come last because they need the owner and bot IDs made above.
  AddSecrets(server, ids);
}

World::World() {
  // The base fixture's constructor has already run, so IDs() names its seeded users.
  AddSecrets(server, IDs());

  config::Config cfg = DefaultConfig();
  cfg.HTTPTimeout = kWorkspaceTimeout;
  WriteWorkspace(cfg);

  credentials::FileBackend file(CredentialsPath());
  // The token is stored under the workspace's server and bot name; a failure throws, so no test
  // runs in a world without it.
  if (Error err = file.Set(cfg.Server, cfg.Bot.Username, kSecretBotToken)) {
    throw std::runtime_error("seed credentials: " + err.Message());
  }
}

std::string World::CredentialsPath() const { return home.Path(".config/tolvy/credentials.yml"); }

std::string World::StoredToken() const {
  credentials::FileBackend file(CredentialsPath());
  Expected<std::string> token = file.Get(server.BaseURL(), kBotUsername);
  // Any failure to read gives "", so a missing entry and a read error look the same to callers.
  return token ? *token : std::string();
}

Environment World::RunEnv() const {
  Environment env = Env();
  // Without TOLVY_TOKEN, a run can get the bot's token only from the credentials file.
  env.erase("TOLVY_TOKEN");
  return env;
}

TimedResult World::Timed(const std::vector<std::string>& args, const std::string& stdin_text) {
  const auto start = std::chrono::steady_clock::now();
  TimedResult out;
  out.r = RunWith(args, RunEnv(), repo.path(), stdin_text);
  // The time covers the whole process, start-up included, which is why the rules allow
  // kBusyAllowance on top.
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return out;
}

json Snapshot(const FakeMorvane& server, int64_t project_id) {
  json tasks = json::array();
  for (const testsupport::FakeTask& t : server.Tasks(project_id)) {
    json buckets_of = json::object();
    // JSON object keys must be strings, so view IDs are turned into text.
    for (const auto& [view, bucket] : t.buckets) buckets_of[std::to_string(view)] = bucket;
    json comments = json::array();
    for (const auto& c : server.Comments(t.id)) comments.push_back({c.id, c.author_id, c.comment});
    json relations = json::array();
    for (const auto& rel : server.Relations(t.id)) relations.push_back({rel.other_task_id, rel.relation_kind});
    tasks.push_back({{"id", t.id},
                     {"index", t.index},
                     {"title", t.title},
                     {"description", t.description},
                     {"done", t.done},
                     {"priority", t.priority},
                     {"buckets", buckets_of},
                     {"assignees", t.assignee_ids},
                     {"labels", t.label_ids},
                     {"comments", comments},
                     {"relations", relations}});
  }
  json labels = json::array();
  for (const auto& l : server.Labels()) labels.push_back({l.id, l.title, l.owner_id});
  json shares = json::array();
  for (const auto& s : server.Shares()) shares.push_back({s.project_id, s.user_id, s.permission});
  json users = json::array();
  for (const auto& u : server.Users()) users.push_back({u.id, u.username, u.bot_owner_id});
  json tokens = json::array();
  for (const auto& t : server.Tokens()) tokens.push_back({t.id, t.user_id, t.title, t.api_token});
  json projects = json::array();
  for (const auto& p : server.Projects()) projects.push_back({p.id, p.title, p.identifier});
  return {{"tasks", tasks}, {"labels", labels}, {"shares", shares},
          {"users", users}, {"tokens", tokens}, {"projects", projects}};
}

void Replay(FakeMorvane& server, const std::vector<RecordedRequest>& requests) {
  httplib::Client cli("127.0.0.1", server.Port());
  for (const RecordedRequest& rec : requests) {
    httplib::Request req;
    req.method = rec.method;
    // The query goes back onto the path, since the request carries it there.
    req.path = rec.path + (rec.raw_query.empty() ? "" : "?" + rec.raw_query);
    // Headers are added only when the original had them, so a request recorded without
    // authorization is replayed without it.
    if (rec.has_authorization) req.headers.emplace("Authorization", rec.authorization);
    if (rec.has_content_type) req.headers.emplace("Content-Type", rec.content_type);
    req.body = rec.body;
    httplib::Result res = cli.send(req);
    // Only a missing answer throws; any status, error statuses included, counts as delivered.
    if (!res) throw std::runtime_error("replay " + rec.method + " " + rec.path + ": no answer");
  }
}

std::vector<std::string> World::Secrets() const {
  std::vector<std::string> out{kSecretBotToken, kSecretHumanToken, kSecretPassword, kSecretTOTP};
  for (const auto& t : server.Tokens()) {
    // Seeded tokens are skipped, so each secret is listed once.
    if (std::find(out.begin(), out.end(), t.token) == out.end()) out.push_back(t.token);
  }
  return out;
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable directory from throwing: a missing one
  // gives an empty list, and an error mid-walk stops it with what was found so far.
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), dir).string());
  }
  return out;
}

void World::ExpectNoSecretLeaked(const ProcessResult& r) const {
  const std::vector<std::string> secrets = Secrets();
  auto scan = [&](const std::string& where, const std::string& text) {
    for (const std::string& s : secrets) {
      EXPECT_EQ(text.find(s), std::string::npos) << "secret " << s << " found in " << where;
    }
  };
  scan("standard output", r.stdout_text);
  scan("standard error", r.stderr_text);
  // The credentials file is meant to hold the bot token, so it alone is left out. It is compared
  // by relative path because FilesUnder returns relative paths.
  const std::string creds = fs::relative(CredentialsPath(), home.path()).string();
  for (const std::string& f : FilesUnder(home.path())) {
    if (f != creds) scan("~/" + f, testsupport::ReadFile(home.Path(f)));
  }
  for (const std::string& f : FilesUnder(repo.path())) scan("repo/" + f, testsupport::ReadFile(repo.Path(f)));
}

void World::ExpectCredentialFilesPrivate() const {
  auto mode = [](const std::string& path) -> int {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // The mask keeps the permission bits and drops the file-type bits. -1 from a failed stat makes
    // a missing file fail the expectations below.
    return static_cast<int>(st.st_mode & 07777);
  };
  const std::string file = CredentialsPath();
  const std::string dir = fs::path(file).parent_path().string();
  EXPECT_EQ(mode(file), 0600) << file;
  EXPECT_EQ(mode(dir), 0700) << dir;
  EXPECT_EQ(mode(file + ".lock"), 0600) << file << ".lock";
  for (const std::string& f : FilesUnder(dir)) {
    EXPECT_FALSE(f.starts_with(".credentials-")) << "temporary file left: " << f;
  }
}

}  // namespace tolvy::e2e::faults
