// The local files tolvy reads and writes, when they are not what they should
// be: a link to a device, a named pipe, a file far too large, a dangling
// link, a full disk, a relative HOME. A cloned repository can carry any of
// the links, and agent hooks run `prime` in it, so every call must end at
// once, refuse cleanly and write nothing where it does not belong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap/hooks.h"
#include "init_e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::ChildLimits;

// Every call here ends within a second when it refuses as it should; the
// bound only has to be far above that on a loaded machine.
constexpr std::chrono::seconds kBound{30};

// A call that reads without end fails to allocate instead of taking the
// machine. The address sanitizer reserves terabytes of address space up
// front, so under it the limit stays off.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned long long kAddressSpace = 0;
#else
constexpr unsigned long long kAddressSpace = 2ull << 30;
#endif

ProcessResult RunTolvy(const std::vector<std::string>& args, const Environment& env, const std::string& cwd,
                       const std::string& input = "", ChildLimits limits = {}) {
  std::vector<std::string> argv{TOLVY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  if (limits.address_space == 0) limits.address_space = kAddressSpace;
  ProcessResult r = testsupport::RunProcess(argv, env, cwd, input, kBound, limits);
  EXPECT_FALSE(r.timed_out) << "tolvy " << args.at(0) << " did not end within " << kBound.count() << "s";
  return r;
}

// ---- What a path can be instead of a small regular file.

struct BadFile {
  const char* name;
  // Puts the thing at the path; `valid` is content the reader would accept.
  std::function<void(const std::string& path, const std::string& valid)> make;
  std::string reason;  // what the read error says after "read <path>: "
};

std::vector<BadFile> BadFiles() {
  return {
      {"link to /dev/zero",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
       },
       "not a regular file (character device)"},
      {"named pipe",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       "not a regular file (named pipe)"},
      // Valid content that a reader without a bound would take: a comment
      // (YAML) or a string member (JSON) of five mebibytes.
      {"file over 4 MiB",
       [](const std::string& path, const std::string& valid) {
         const std::string pad(5 << 20, 'x');
         testsupport::WriteFile(path, valid.front() == '{' ? "{\"pad\": \"" + pad + "\", " + valid.substr(1)
                                                           : valid + "# " + pad + "\n");
       },
       "file too large (over 4 MiB)"},
  };
}

// What the thing at `path` is now, to show that a refusal left it alone.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "named pipe";
  if (S_ISREG(st.st_mode)) return "file of " + std::to_string(st.st_size) + " bytes";
  return "other";
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class LocalFiles : public InitE2E {
 protected:
  std::string Workspace() const { return repo.path() + "/.tolvy.yml"; }
  std::string Creds() const { return home.Path(".config/tolvy/credentials.yml"); }
  std::string Settings() const { return app + "/.claude/settings.json"; }
  std::string CredsText() const {
    return "credentials:\n    - server: " + server.BaseURL() + "\n      account: " + kBotUsername +
           "\n      token: " + kBotToken + "\n";
  }
  Environment EnvWithoutToken() const {
    Environment env = Env();
    env.erase("TOLVY_TOKEN");
    return env;
  }
  std::vector<std::string> InitArgs(std::vector<std::string> more) const {
    std::vector<std::string> args{"init"};
    for (const std::string& a : BaseArgs()) args.push_back(a);
    args.push_back("--yes-buckets");
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST_F(LocalFiles, WorkspaceFileThatIsNoSmallFileEndsPrimeAtOnce) {
  const std::string valid = config::Serialize(DefaultConfig());
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.name);
    testsupport::RemoveAll(Workspace());
    bad.make(Workspace(), valid);
    const std::string before = Describe(Workspace());
    for (const char* command : {"prime", "list"}) {
      SCOPED_TRACE(command);
      ProcessResult r = RunTolvy({command}, Env(), repo.path());
      ExpectFailure(r, "UNKNOWN", "read " + Workspace() + ": read " + Workspace() + ": " + bad.reason);
    }
    EXPECT_EQ(Describe(Workspace()), before);
  }
  EXPECT_THAT(RequestLines(), IsEmpty());
}

// The credentials file is read by every task command (and by prime for the
// project's title) when neither the keyring nor TOLVY_TOKEN has the token.
TEST_F(LocalFiles, CredentialsFileThatIsNoSmallFileIsNoToken) {
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.name);
    testsupport::RemoveAll(home.Path(".config"));
    bad.make(Creds(), CredsText());
    const std::string before = Describe(Creds());

    ProcessResult list = RunTolvy({"list"}, EnvWithoutToken(), repo.path());
    ExpectFailure(list, "AUTH_ERROR",
                  std::string("no token for ") + kBotUsername + " on " + server.BaseURL() +
                      " — run `tolvy login` to mint a fresh one");

    // prime goes on without the title, as it does without a token.
    ProcessResult prime = RunTolvy({"prime"}, EnvWithoutToken(), repo.path());
    EXPECT_EQ(prime.exit_code, 0) << prime.stderr_text;
    EXPECT_EQ(prime.stderr_text, "");
    EXPECT_THAT(prime.stdout_text, StartsWith("<EXTREMELY_IMPORTANT>\n"));
    EXPECT_THAT(prime.stdout_text, HasSubstr("\nProject: (unknown) (PROJ)\n"));
    EXPECT_EQ(Describe(Creds()), before);
  }
  EXPECT_THAT(RequestLines(), IsEmpty());
}

// The settings file is read only by init's hook installation, whose failure
// is a warning: init still succeeds, and the thing at the path stays as it was.
TEST_F(LocalFiles, SettingsFileThatIsNoSmallFileIsAHookWarning) {
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.name);
    testsupport::RemoveAll(app + "/.claude");
    testsupport::RemoveAll(ConfigPath());
    bad.make(Settings(), "{\"permissions\": {}}");
    const std::string before = Describe(Settings());

    ProcessResult r = RunTolvy(InitArgs({"--install-claude", "--install-opencode=false"}), InitEnv(), app);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_THAT(r.stderr_text, EndsWith(Progress("Wrote " + ConfigPath()) +
                                        "  ! hook install failed: install Claude Code hook: read " + Settings() +
                                        ": " + bad.reason + " (you can paste the snippets manually)\n"));
    EXPECT_EQ(Describe(Settings()), before);
    EXPECT_EQ(Entries(app + "/.claude"), std::vector<std::string>{"settings.json"});
  }
}

// A full disk, made reliable without root: a file-size limit on the child
// makes every write past it fail with EFBIG, as a full disk fails it.
TEST_F(LocalFiles, FullDiskLeavesTheSettingsFileWhole) {
  std::string old = "{\n  \"permissions\": {\n    \"allow\": [\n";
  for (int i = 0; i < 200; ++i) old += "      \"Bash(tool-" + std::to_string(i) + ":*)\",\n";
  old += "      \"Read\"\n    ]\n  }\n}\n";
  ASSERT_GT(old.size(), 4096u);
  testsupport::WriteFile(Settings(), old);
  ASSERT_EQ(::chmod(Settings().c_str(), 0640), 0);

  ProcessResult r = RunTolvy(InitArgs({"--install-claude", "--install-opencode=false"}), InitEnv(), app, "",
                             {.file_size = 4096});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  const size_t at = r.stderr_text.rfind("  ! hook install failed: ");
  ASSERT_NE(at, std::string::npos) << r.stderr_text;
  const std::string warning = r.stderr_text.substr(at);
  EXPECT_THAT(warning, StartsWith("  ! hook install failed: install Claude Code hook: write " + app +
                                  "/.claude/.settings.json-"));
  EXPECT_THAT(warning, EndsWith(".tmp: file too large (you can paste the snippets manually)\n"));
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;

  EXPECT_EQ(testsupport::ReadFile(Settings()), old);
  EXPECT_EQ(ModeOf(Settings()), 0640);
  EXPECT_EQ(Entries(app + "/.claude"), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(IsRegularFile(ConfigPath()));  // the small files before it were written
}

// A file with a second name is written in place, and a full disk must find
// it whole all the same: the new length is reserved before a byte changes.
TEST_F(LocalFiles, FullDiskLeavesAFileWithASecondNameWhole) {
  std::string oldSettings = "{\n  \"permissions\": {\n    \"allow\": [\n";
  for (int i = 0; i < 200; ++i) oldSettings += "      \"Bash(tool-" + std::to_string(i) + ":*)\",\n";
  oldSettings += "      \"Read\"\n    ]\n  }\n}\n";
  ASSERT_GT(oldSettings.size(), 4096u);
  testsupport::WriteFile(Settings(), oldSettings);
  ASSERT_EQ(::chmod(Settings().c_str(), 0640), 0);
  ASSERT_EQ(::link(Settings().c_str(), (app + "/.claude/settings.backup.json").c_str()), 0);

  ProcessResult hooks = RunTolvy(InitArgs({"--install-claude", "--install-opencode=false"}), InitEnv(), app, "",
                                 {.file_size = 4096});
  EXPECT_EQ(hooks.exit_code, 0) << hooks.stderr_text;
  EXPECT_THAT(hooks.stderr_text, EndsWith("  ! hook install failed: install Claude Code hook: write " + Settings() +
                                          ": file too large (you can paste the snippets manually)\n"));
  EXPECT_EQ(testsupport::ReadFile(Settings()), oldSettings);
  EXPECT_EQ(testsupport::ReadFile(app + "/.claude/settings.backup.json"), oldSettings);
  EXPECT_EQ(ModeOf(Settings()), 0640);
  EXPECT_EQ(Entries(app + "/.claude"), (std::vector<std::string>{"settings.backup.json", "settings.json"}));

  const std::string identifier(600, 'Q');
  testsupport::KanbanSeed seed = server.SeedKanbanProject({.title = "Wide", .identifier = identifier},
                                                          {"Todo", "In Progress", "In Review", "Done", "Scrapped"});
  const std::string oldWorkspace = "server: https://old.example\nproject_id: 1\n# kept\n";
  testsupport::WriteFile(ConfigPath(), oldWorkspace);
  ASSERT_EQ(::chmod(ConfigPath().c_str(), 0600), 0);
  ASSERT_EQ(::link(ConfigPath().c_str(), (app + "/workspace.yml").c_str()), 0);
  std::vector<std::string> args{"init", "--server", Address(), "--token", kHumanToken, "--project",
                                std::to_string(seed.project_id), "--yes-buckets", "--no-hooks"};
  ProcessResult init = RunTolvy(args, InitEnv(), app, "y\n", {.file_size = 400});
  EXPECT_EQ(ExpectInitFailure(init, "UNKNOWN"),
            "write " + ConfigPath() + ": write " + ConfigPath() + ": file too large");
  EXPECT_EQ(testsupport::ReadFile(ConfigPath()), oldWorkspace);
  EXPECT_EQ(testsupport::ReadFile(app + "/workspace.yml"), oldWorkspace);
  EXPECT_EQ(ModeOf(ConfigPath()), 0600);
  EXPECT_EQ(Entries(app), (std::vector<std::string>{".claude", ".git", ".tolvy.yml", "workspace.yml"}));
}

// The OpenCode plugin is created only where nothing stands, so a plugin cut
// by a full disk would count as the human's on every later run: it is put in
// place only once whole.
TEST_F(LocalFiles, FullDiskLeavesNoCutPlugin) {
  const std::string plugin = app + "/.opencode/plugin/tolvy-prime.ts";
  ProcessResult r = RunTolvy(InitArgs({"--install-claude=false", "--install-opencode"}), InitEnv(), app, "",
                             {.file_size = 600});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  const size_t at = r.stderr_text.rfind("  ! hook install failed: ");
  ASSERT_NE(at, std::string::npos) << r.stderr_text;
  const std::string warning = r.stderr_text.substr(at);
  EXPECT_THAT(warning, StartsWith("  ! hook install failed: install OpenCode hook: write " + app +
                                  "/.opencode/plugin/.tolvy-prime.ts-"));
  EXPECT_THAT(warning, EndsWith(".tmp: file too large (you can paste the snippets manually)\n"));
  EXPECT_TRUE(Entries(app + "/.opencode/plugin").empty());

  // With room again, the plugin is written rather than taken as configured.
  r = RunTolvy(InitArgs({"--install-claude=false", "--install-opencode"}), InitEnv(), app, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stderr_text, HasSubstr("Wrote OpenCode hook in " + plugin));
  EXPECT_EQ(testsupport::ReadFile(plugin), std::string(bootstrap::OpenCodePluginSource));
  EXPECT_EQ(ModeOf(plugin) & 0022, 0);
}

// The same for the workspace file: a project whose identifier alone is
// longer than the limit makes the new workspace file too large to write,
// while the credentials file, written just before, fits.
TEST_F(LocalFiles, FullDiskLeavesTheWorkspaceFileWhole) {
  const std::string identifier(600, 'Q');
  testsupport::KanbanSeed seed = server.SeedKanbanProject({.title = "Wide", .identifier = identifier},
                                                          {"Todo", "In Progress", "In Review", "Done", "Scrapped"});
  const std::string old = "server: https://old.example\nproject_id: 1\n# kept\n";
  testsupport::WriteFile(ConfigPath(), old);
  ASSERT_EQ(::chmod(ConfigPath().c_str(), 0600), 0);

  std::vector<std::string> args{"init", "--server", Address(), "--token", kHumanToken, "--project",
                                std::to_string(seed.project_id), "--yes-buckets", "--no-hooks"};
  ProcessResult r = RunTolvy(args, InitEnv(), app, "y\n", {.file_size = 400});
  const std::string message = ExpectInitFailure(r, "UNKNOWN");
  EXPECT_THAT(message, StartsWith("write " + ConfigPath() + ": write " + app + "/.tolvy.yml-"));
  EXPECT_THAT(message, EndsWith(".tmp: file too large"));

  EXPECT_EQ(testsupport::ReadFile(ConfigPath()), old);
  EXPECT_EQ(ModeOf(ConfigPath()), 0600);
  EXPECT_EQ(Entries(app), (std::vector<std::string>{".git", ".tolvy.yml"}));
  EXPECT_THAT(testsupport::ReadFile(CredsPath()), HasSubstr("account: bot-my-app\n"));
}

// init run by a user who may write the workspace and settings files through
// their group, but owns neither: both are updated and keep their owner, group
// and mode, whether or not that user may add names to their directories.
TEST_F(LocalFiles, InitAsAnotherUserKeepsTheFilesItUpdates) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files belong to one user and init runs as another";
  constexpr const char* kNobody = "65534";
  constexpr uid_t kOwner = 1234;
  constexpr gid_t kGroup = 65534;
  // The dropped user must reach everything but the files under test.
  for (const std::string& dir : {work.path(), home.path(), runtime_dir.path()}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(runtime_dir.path().c_str(), 65534, 65534), 0);
  Environment env = InitEnv();
  // git refuses a repository of another user unless told it is safe.
  env["GIT_CONFIG_COUNT"] = "1";
  env["GIT_CONFIG_KEY_0"] = "safe.directory";
  env["GIT_CONFIG_VALUE_0"] = "*";

  struct Case {
    const char* name;
    mode_t dirMode;
  };
  for (const Case& c : {Case{"directories open to all", 0777}, Case{"directories only their owner writes", 0755}}) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveAll(home.Path(".config"));
    std::filesystem::create_directories(app + "/.claude");
    testsupport::WriteFile(ConfigPath(), "server: https://old.example\nproject_id: 1\n");
    testsupport::WriteFile(Settings(), "{\"permissions\": {}}\n");
    for (const std::string& file : {ConfigPath(), Settings()}) {
      ASSERT_EQ(::chown(file.c_str(), kOwner, kGroup), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    }
    for (const std::string& dir : {app, app + "/.claude"}) ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);

    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups",
                                  TOLVY_BINARY};
    for (const std::string& a : InitArgs({"--install-claude", "--install-opencode=false"})) argv.push_back(a);
    ProcessResult r = testsupport::RunProcess(argv, env, app, "y\n", kBound);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_THAT(r.stderr_text, HasSubstr(Progress("Wrote " + ConfigPath())));
    EXPECT_THAT(r.stderr_text, HasSubstr(Progress("Updated Claude Code hook in " + Settings())));
    EXPECT_THAT(testsupport::ReadFile(ConfigPath()), HasSubstr("\n    username: bot-my-app\n"));
    EXPECT_THAT(testsupport::ReadFile(Settings()), HasSubstr("\"command\": \"tolvy prime\""));
    for (const std::string& file : {ConfigPath(), Settings()}) {
      SCOPED_TRACE(file);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOwner);
      EXPECT_EQ(st.st_gid, kGroup);
      EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
    EXPECT_EQ(Entries(app), (std::vector<std::string>{".claude", ".git", ".tolvy.yml"}));
    EXPECT_EQ(Entries(app + "/.claude"), std::vector<std::string>{"settings.json"});
  }
}

// A dangling link at .tolvy.yml is a file that exists: the overwrite question
// comes first, and nothing is ever created where the link points.
TEST_F(LocalFiles, DanglingWorkspaceLinkIsAnExistingFile) {
  const std::string outside = work.Path("outside");
  std::filesystem::create_directories(outside);
  const std::string target = outside + "/workspace.yml";
  ASSERT_EQ(::symlink(target.c_str(), ConfigPath().c_str()), 0);
  const std::string question =
      ConfigPath() + " already exists. Overwrite (token + project + view get replaced)? [y/N]: ";

  // Not confirmed: refused before any server call.
  ProcessResult refused = RunTolvy(InitArgs({"--no-hooks"}), InitEnv(), app);
  EXPECT_EQ(ExpectInitFailure(refused, "CONFLICT"),
            "refusing to overwrite " + ConfigPath() + " without confirmation (delete the file to re-init)");
  EXPECT_THAT(refused.stderr_text, StartsWith(question));
  EXPECT_THAT(RequestLines(), IsEmpty());
  EXPECT_EQ(Describe(ConfigPath()), "link to " + target);
  EXPECT_FALSE(testsupport::FileExists(target));

  // Confirmed: the link itself is replaced by the workspace file.
  ProcessResult agreed = RunTolvy(InitArgs({"--no-hooks"}), InitEnv(), app, "y\n");
  ASSERT_EQ(agreed.exit_code, 0) << agreed.stderr_text;
  EXPECT_THAT(agreed.stderr_text, StartsWith(question));
  ASSERT_TRUE(IsRegularFile(ConfigPath()));
  EXPECT_THAT(testsupport::ReadFile(ConfigPath()), HasSubstr("\n    username: bot-my-app\n"));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(ConfigPath()), static_cast<int>(0644 & ~mask));
  EXPECT_EQ(Entries(outside), std::vector<std::string>{});
}

// Links that lead somewhere: to a file, written through as before; to a
// device, replaced like a dangling one (the workspace must not vanish into it).
TEST_F(LocalFiles, WorkspaceLinksThatLeadSomewhere) {
  const std::string outside = work.Path("outside");
  std::filesystem::create_directories(outside);
  const std::string target = outside + "/workspace.yml";
  testsupport::WriteFile(target, "old: true\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(target.c_str(), ConfigPath().c_str()), 0);

  ProcessResult through = RunTolvy(InitArgs({"--no-hooks"}), InitEnv(), app, "y\n");
  ASSERT_EQ(through.exit_code, 0) << through.stderr_text;
  EXPECT_EQ(Describe(ConfigPath()), "link to " + target);
  EXPECT_THAT(testsupport::ReadFile(target), HasSubstr("\n    username: bot-my-app\n"));
  EXPECT_EQ(ModeOf(target), 0640);
  EXPECT_EQ(Entries(outside), std::vector<std::string>{"workspace.yml"});

  testsupport::RemoveAll(ConfigPath());
  ASSERT_EQ(::symlink("/dev/null", ConfigPath().c_str()), 0);
  ProcessResult device = RunTolvy(InitArgs({"--no-hooks"}), InitEnv(), app, "y\n");
  ASSERT_EQ(device.exit_code, 0) << device.stderr_text;
  ASSERT_TRUE(IsRegularFile(ConfigPath()));
  EXPECT_THAT(testsupport::ReadFile(ConfigPath()), HasSubstr("\n    username: bot-my-app\n"));
}

// The settings file follows the same rule: a dangling link there is replaced,
// never followed out of the repository.
TEST_F(LocalFiles, DanglingSettingsLinkIsReplaced) {
  const std::string outside = work.Path("outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(app + "/.claude");
  ASSERT_EQ(::symlink((outside + "/settings.json").c_str(), Settings().c_str()), 0);

  ProcessResult r = RunTolvy(InitArgs({"--install-claude", "--install-opencode=false"}), InitEnv(), app);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stderr_text, EndsWith(Progress("Wrote Claude Code hook in " + Settings())));
  ASSERT_TRUE(IsRegularFile(Settings()));
  EXPECT_EQ(testsupport::ReadFile(Settings()), kSettingsFile);
  EXPECT_EQ(ModeOf(Settings()), 0600);
  EXPECT_EQ(Entries(outside), std::vector<std::string>{});
}

// A HOME that is not an absolute path counts as unset: the token must never
// land under the working directory, inside the repository.
TEST_F(LocalFiles, RelativeHomeCountsAsUnset) {
  for (const char* relative : {".", "home"}) {
    SCOPED_TRACE(relative);
    testsupport::RemoveAll(app + "/.config");
    testsupport::RemoveAll(app + "/home");
    Environment env = InitEnv();
    env["HOME"] = relative;
    ProcessResult r = RunTolvy(InitArgs({"--no-hooks"}), env, app);
    EXPECT_EQ(ExpectInitFailure(r, "UNKNOWN"),
              "store bot token: file: no credentials path: $HOME is unset and no explicit path was given");
    EXPECT_EQ(Entries(app), std::vector<std::string>{".git"});
  }

  // Nor is a token read from there.
  testsupport::WriteFile(repo.path() + "/.config/tolvy/credentials.yml", CredsText());
  Environment env = EnvWithoutToken();
  env["HOME"] = ".";
  ProcessResult list = RunTolvy({"list"}, env, repo.path());
  ExpectFailure(list, "AUTH_ERROR",
                std::string("no token for ") + kBotUsername + " on " + server.BaseURL() +
                    " — run `tolvy login` to mint a fresh one");
}

}  // namespace
}  // namespace tolvy::e2e
