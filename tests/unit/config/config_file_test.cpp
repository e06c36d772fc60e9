/*
 * Tests the workspace config file. Serialize and SaveAs write a fixed YAML layout, Load reads it
 * back leniently and classifies failures by error code, and Find walks up from a directory to the
 * nearest .tolvy.yml. Round-trip tests save into a TempDir and compare Load's result to the
 * original Config by equality, also reading the raw file with yaml-cpp. Filesystem tests pin modes
 * with the Umask guard and check that a replaced file leaves no temporary sibling. One permission
 * test runs in a forked child so that root's permission bypass cannot hide the behaviour.
 */
#include "config/config.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "support/error.h"
#include "temp_dir.h"

namespace tolvy::config {
namespace {

using namespace std::chrono_literals;
using testing::ReadAll;
using testing::TempDir;

// Every field is non-zero, so serialization emits each key, including the optional http_timeout.
Config Typical() {
  Config c;
  c.Server = "https://tasks.example.com";
  c.ProjectID = 42;
  c.ProjectIdentifier = "PROJ";
  c.ViewID = 7;
  c.Buckets = {11, 12, 13, 14, 15};
  c.Bot = {"bot-my-repo", 99};
  c.HTTPTimeout = 45s;
  return c;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// so the result compares directly with values like 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for one scope so modes are predictable.
class Umask {
 public:
  // umask returns the previous mask. It is saved here and restored by the destructor because the
  // mask is process-wide and would otherwise leak into later tests.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// ---- Writing ----

TEST(SaveAs, WritesTheExactLayout) {
  // Nested keys are indented four spaces, and the timeout is written as duration text such as
  // "45s" rather than a number.
  EXPECT_EQ(Serialize(Typical()),
            "server: https://tasks.example.com\n"
            "project_id: 42\n"
            "project_identifier: PROJ\n"
            "view_id: 7\n"
            "buckets:\n"
            "    todo: 11\n"
            "    in_progress: 12\n"
            "    in_review: 13\n"
            "    done: 14\n"
            "    scrapped: 15\n"
            "bot:\n"
            "    username: bot-my-repo\n"
            "    user_id: 99\n"
            "http_timeout: 45s\n");
}

// Only project_identifier and http_timeout are dropped when empty. server and username print as
// "", and every number stays, including zero buckets and a negative project ID.
TEST(SaveAs, LeavesOutOnlyTheEmptyOptionalKeys) {
  Config c;
  c.ProjectID = -5;
  EXPECT_EQ(Serialize(c),
            "server: \"\"\n"
            "project_id: -5\n"
            "view_id: 0\n"
            "buckets:\n"
            "    todo: 0\n"
            "    in_progress: 0\n"
            "    in_review: 0\n"
            "    done: 0\n"
            "    scrapped: 0\n"
            "bot:\n"
            "    username: \"\"\n"
            "    user_id: 0\n");
}

TEST(SaveAs, AwkwardTextsReadBackEqual) {
  // Each text would be read as something else by an unquoted YAML scalar, or would break one:
  // booleans, nulls, numbers, comments, flow collections, leading dashes, padding, control
  // characters. So SaveAs must quote or escape all of them.
  const std::vector<std::string> texts = {
      "", "true", "null", "~", "123", "0x10", ": ", "@x", "#x", " padded ", "say \"hi\"", "it's", "Ünïcode 日本",
      "line\nbreak", "tab\there", "back\\slash", "- item", "{a: b}", "yes", "1e3", ".inf",
  };
  TempDir dir;
  for (const std::string& text : texts) {
    Config c = Typical();
    c.Server = text;
    c.ProjectIdentifier = text;
    c.Bot.Username = text;
    // The same path is reused, so each iteration overwrites the previous file.
    std::string path = dir / ".tolvy.yml";
    ASSERT_FALSE(c.SaveAs(path)) << text;

    // Both yaml-cpp directly and our reader see the same strings.
    YAML::Node doc = YAML::LoadFile(path);
    EXPECT_EQ(doc["server"].as<std::string>(""), text);
    EXPECT_EQ(doc["bot"]["username"].as<std::string>(""), text);
    auto loaded = Load(path);
    ASSERT_TRUE(loaded.has_value()) << ::testing::PrintToString(text) << ": " << loaded.error().Message();
    EXPECT_EQ(loaded->Server, text);
    EXPECT_EQ(loaded->ProjectIdentifier, text);
    EXPECT_EQ(loaded->Bot.Username, text);
    EXPECT_EQ(*loaded, c);
  }
}

// The extreme int64 values, negative durations, sub-microsecond durations (1500ns) and mixed-unit
// durations must all survive a write and read exactly.
TEST(SaveAs, DurationsAndExtremeNumbersRoundTrip) {
  TempDir dir;
  for (support::Duration d : {support::Duration(45s), support::Duration(-5s), support::Duration(1h + 30min),
                              support::Duration(1500ns), support::Duration(300ms)}) {
    Config c = Typical();
    c.HTTPTimeout = d;
    c.ProjectID = std::numeric_limits<int64_t>::min();
    c.Bot.UserID = std::numeric_limits<int64_t>::max();
    ASSERT_FALSE(c.SaveAs(dir / "c.yml"));
    auto loaded = Load(dir / "c.yml");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(*loaded, c) << d.count();
  }
}

// With umask 022, the intermediate directories come out 0755 and the file 0644. SaveAs also
// records the path returned by Path().
TEST(SaveAs, CreatesMissingDirectoriesAndSetsModes) {
  Umask um(022);
  TempDir dir;
  std::string path = dir / "a/b/.tolvy.yml";
  Config c = Typical();
  ASSERT_FALSE(c.SaveAs(path));
  EXPECT_EQ(c.Path(), path);
  EXPECT_EQ(ReadAll(path), Serialize(c));
  EXPECT_EQ(ModeOf(dir / "a"), 0755u);
  EXPECT_EQ(ModeOf(dir / "a/b"), 0755u);
  EXPECT_EQ(ModeOf(path), 0644u);
}

// The existing 5000-byte file is far longer than the new content, so any leftover tail would break
// the equality. The 0600 mode must survive, and the directory listing proves no temporary file
// remains.
TEST(SaveAs, ReplacesTheWholeFileKeepingTheModeAndLeavingNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.Write(".tolvy.yml", std::string(5000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  Config c = Typical();
  ASSERT_FALSE(c.SaveAs(path));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadAll(path), Serialize(c));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".tolvy.yml"});
}

// A regular file where a directory is needed makes directory creation fail with an uncoded error.
// Path() is still set to the requested path.
TEST(SaveAs, FailureStillRemembersThePath) {
  TempDir dir;
  std::string blocker = dir.Write("file", "x");
  Config c = Typical();
  std::string path = blocker + "/sub/.tolvy.yml";
  Error err = c.SaveAs(path);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.IsCoded());
  EXPECT_EQ(c.Path(), path);
  EXPECT_EQ(err.Message(), "mkdir " + blocker + ": not a directory");
}

// ---- Reading ----

TEST(Load, EmptyFileIsAnAllZeroRecordWithItsPath) {
  // An empty stream, a comment, a bare document marker and a null document all load as a zero
  // Config that still carries its path.
  TempDir dir;
  for (std::string content : {"", "# only a comment\n", "---\n", "~\n"}) {
    std::string path = dir.Write(".tolvy.yml", content);
    auto c = Load(path);
    ASSERT_TRUE(c.has_value()) << content << ": " << c.error().Message();
    EXPECT_EQ(*c, Config{});
    EXPECT_EQ(c->Path(), path);
  }
}

// Unknown keys are ignored at every level, and null values leave fields at zero. "0x10" reads as
// 16 and "+4" as 4. The number 123 is accepted as the username text "123", and "1h30m" becomes 90
// minutes.
TEST(Load, LenientAboutUnknownKeysAndNulls) {
  TempDir dir;
  std::string path = dir.Write(".tolvy.yml",
                               "theme: dark\n"
                               "server: https://x.example\n"
                               "project_id: 0x10\n"
                               "project_identifier:\n"
                               "extra: [1, 2, {a: b}]\n"
                               "view_id: ~\n"
                               "buckets:\n"
                               "  todo: 1\n"
                               "  colour: red\n"
                               "  done: +4\n"
                               "bot:\n"
                               "  username: 123\n"
                               "  nickname: x\n"
                               "http_timeout: 1h30m\n");
  auto c = Load(path);
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  Config want;
  want.Server = "https://x.example";
  want.ProjectID = 16;
  want.Buckets.Todo = 1;
  want.Buckets.Done = 4;
  want.Bot.Username = "123";
  want.HTTPTimeout = 90min;
  EXPECT_EQ(*c, want);
}

TEST(Load, HTTPTimeoutMustBeADurationText) {
  struct Case {
    std::string value;
    bool ok;
    support::Duration want;
  };
  // A timeout must be text carrying a unit; an empty (null) value yields zero. Bare numbers,
  // unitless zeros (quoted or not), booleans, sequences and maps are rejected. The quoted "-0s"
  // reads as zero.
  const std::vector<Case> cases = {
      {"45s", true, 45s},   {"-5s", true, -5s},  {"\"90m\"", true, 90min}, {"300ms", true, 300ms},
      {"1.5us", true, 1500ns}, {"0s", true, 0s}, {"\"-0s\"", true, 0s}, {"", true, 0s},
      {"30", false, {}},    {"0", false, {}},   {"\"30\"", false, {}},     {"1.5", false, {}},
      {"abc", false, {}},   {"true", false, {}}, {"[1s]", false, {}},      {"{a: 1s}", false, {}},
      // A zero without a unit is a text without a unit like any other.
      {"\"0\"", false, {}}, {"\"+0\"", false, {}}, {"'-0'", false, {}}, {"+0", false, {}}, {"-0", false, {}},
      {"\"00\"", false, {}}, {"\"0.0\"", false, {}},
  };
  TempDir dir;
  for (const Case& tc : cases) {
    std::string path = dir.Write(".tolvy.yml", "server: s\nhttp_timeout: " + tc.value + "\n");
    auto c = Load(path);
    if (tc.ok) {
      ASSERT_TRUE(c.has_value()) << tc.value << ": " << c.error().Message();
      EXPECT_EQ(c->HTTPTimeout, tc.want) << tc.value;
    } else {
      ASSERT_FALSE(c.has_value()) << tc.value;
      EXPECT_EQ(c.error().Code(), ErrorCode::VALIDATION_ERROR) << tc.value;
    }
  }
}

TEST(Load, WrongKindsAndBadSyntaxAreValidationErrors) {
  struct Case {
    std::string content;
    std::string reader_message;  // empty: only the prefix is checked
  };
  // Empty reader_message entries (integer overflow, broken syntax, tab indentation) check only the
  // wrapping. Several field errors are collected into one message, one line each. Long texts are
  // shortened in the message, and duplicate keys are rejected.
  const std::vector<Case> cases = {
      {"project_id: abc\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      {"server: s\nproject_id: \"12\"\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `12` into int64"},
      {"view_id: 1.5\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1.5` into int64"},
      {"view_id: true\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into int64"},
      {"view_id: 9223372036854775808\n", ""},
      {"buckets: 5\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into config.Buckets"},
      {"bot: [a]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Bot"},
      {"server: {a: 1}\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
      {"buckets:\n    todo: [1]\n    done: x\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into int64\n"
       "  line 3: cannot unmarshal !!str `x` into int64"},
      {"http_timeout: a-very-long-text\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a-very-...` into time.Duration"},
      {"http_timeout: \"30\"\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `30` into time.Duration"},
      {"http_timeout: \"0\"\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `0` into time.Duration"},
      {"server: s\nhttp_timeout: \"-0\"\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `-0` into time.Duration"},
      {"just text\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into config.Config"},
      {"- a\n- b\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Config"},
      {"server: a\nserver: b\n", "yaml: unmarshal errors:\n  line 2: mapping key \"server\" already defined at line 1"},
      {"server: [unclosed\n", ""},
      {"a: b: c\n", ""},
      {"\tserver: x\n", ""},
  };
  TempDir dir;
  for (const Case& tc : cases) {
    std::string path = dir.Write(".tolvy.yml", tc.content);
    auto c = Load(path);
    ASSERT_FALSE(c.has_value()) << tc.content;
    const Error& err = c.error();
    EXPECT_EQ(err.Code(), ErrorCode::VALIDATION_ERROR) << tc.content;
    ASSERT_TRUE(err.Cause()) << tc.content;
    // The outer message is always "parse <path>: " followed by the reader's own message, which is
    // kept as the cause.
    EXPECT_EQ(err.Message(), "parse " + path + ": " + err.Cause().Message());
    if (!tc.reader_message.empty()) {
      EXPECT_EQ(err.Cause().Message(), tc.reader_message);
    }
  }
}

// A missing file, even one whose directory is missing, is NOT_CONFIGURED rather than a read error.
// The underlying open failure is kept as the cause.
TEST(Load, MissingFileIsNotConfigured) {
  TempDir dir;
  std::string path = dir / "nope/.tolvy.yml";
  auto c = Load(path);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Code(), ErrorCode::NOT_CONFIGURED);
  EXPECT_EQ(c.error().Message(), "no .tolvy.yml at " + path);
  ASSERT_TRUE(c.error().Cause());
  EXPECT_EQ(c.error().Cause().Message(), "open " + path + ": no such file or directory");
}

// A directory at the path fails at read, not open, so the error stays uncoded and AsCoded reports
// UNKNOWN. "read <path>:" appears twice because the wrapper prefixes the cause's own text.
TEST(Load, UnreadablePathIsAPlainReadError) {
  TempDir dir;
  std::string path = dir.Mkdir(".tolvy.yml");
  auto c = Load(path);
  ASSERT_FALSE(c.has_value());
  EXPECT_FALSE(c.error().IsCoded());
  EXPECT_FALSE(AsCoded(c.error()).Code() != ErrorCode::UNKNOWN);
  EXPECT_EQ(c.error().Message(), "read " + path + ": read " + path + ": is a directory");
  ASSERT_TRUE(c.error().Cause());
  EXPECT_EQ(c.error().Cause().Message(), "read " + path + ": is a directory");
}

// ---- Finding ----

// Whether any ancestor of `dir` (the root included) holds a workspace file,
// which would make a "not found" test meaningless on this machine.
bool AncestorHasWorkspace(std::filesystem::path dir) {
  // parent_path of the root is the root itself, which ends the walk after the root has been
  // checked.
  for (;;) {
    if (std::filesystem::exists(dir / ".tolvy.yml")) return true;
    if (dir == dir.parent_path()) return false;
    dir = dir.parent_path();
  }
}

// Find returns the file's path, not its directory. Adding a file nearer the start changes the
// answer, and the start directory is checked before its parents.
TEST(Find, WalksUpToTheNearestFile) {
  TempDir dir;
  std::string top = dir.Write("repo/.tolvy.yml", "");
  std::string deep = dir.Mkdir("repo/a/b");
  auto found = Find(deep);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, top);

  // A nearer one wins.
  std::string near = dir.Write("repo/a/.tolvy.yml", "");
  EXPECT_EQ(Find(deep).value_or(""), near);
  // The start directory itself is looked at first.
  EXPECT_EQ(Find(dir / "repo/a").value_or(""), near);
}

// Find checks only that the name exists, so a directory matches. Load then fails with an uncoded
// read error, not NOT_CONFIGURED.
TEST(Find, ADirectoryOfThatNameCounts) {
  TempDir dir;
  std::string target = dir.Mkdir("repo/.tolvy.yml");
  std::string deep = dir.Mkdir("repo/sub");
  auto found = Find(deep);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, target);
  // ... and Load then refuses it as unreadable, not as missing.
  auto c = Load(*found);
  ASSERT_FALSE(c.has_value());
  EXPECT_FALSE(c.error().IsCoded());
}

// A dangling symlink named .tolvy.yml sits in the walk's path. Existence is judged through the
// link, so it does not count as a workspace file.
TEST(Find, NothingUpToTheRootIsErrNotFound) {
  TempDir dir;
  if (AncestorHasWorkspace(dir.path())) GTEST_SKIP() << "a .tolvy.yml exists above the temp directory";
  std::string deep = dir.Mkdir("x/y");
  // A dangling link of that name is not a workspace file.
  std::filesystem::create_symlink(dir / "missing", dir / "x/.tolvy.yml");
  auto found = Find(deep);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().Is(ErrNotFound));
  EXPECT_EQ(found.error().Message(), ".tolvy.yml not found in any parent directory");
  // Recognised by identity through a wrapper, not by text.
  EXPECT_TRUE(WrapErrorf(found.error(), "load: {}", found.error()).Is(ErrNotFound));
  EXPECT_FALSE(Error::Plain(".tolvy.yml not found in any parent directory").Is(ErrNotFound));
}

// The old working directory is restored before any assertion, so a failure cannot leave the
// process in the temp tree.
TEST(Find, EmptyStartMeansTheWorkingDirectory) {
  TempDir dir;
  std::string file = dir.Write("w/.tolvy.yml", "");
  std::string sub = dir.Mkdir("w/sub");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(sub);
  auto found = Find();
  std::filesystem::current_path(old);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, file);
}

// The walk keeps the relative form, so a file found in the working directory is reported as just
// ".tolvy.yml".
TEST(Find, RelativeStartStaysRelative) {
  TempDir dir;
  dir.Write("r/.tolvy.yml", "");
  dir.Mkdir("r/s/t");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir / "r");
  auto found = Find("s/t");
  std::filesystem::current_path(old);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, ".tolvy.yml");
}

// Mode 0311 lets the file be created inside locked without allowing a listing. Mode 0 then blocks
// lookups too, so Find must pass over locked/.tolvy.yml and reach top's file. The parent
// directories are opened to 0755 so a non-root child can traverse them.
TEST(Find, DirectoriesThatCannotBeExaminedArePassedOver) {
  TempDir dir;
  std::string top = dir.Write("top/.tolvy.yml", "");
  std::string locked = dir.Mkdir("top/locked");
  std::string deep = dir.Mkdir("top/locked/inner");
  ASSERT_EQ(::chmod(locked.c_str(), 0311), 0);  // entries cannot be listed...
  dir.Write("top/locked/.tolvy.yml", "");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);  // ...nor looked up at all
  // Root ignores permissions, so the walk runs in a child as an ordinary user.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "top").c_str(), 0755), 0);
  // Forking confines the user and group switch to the child. _exit ends the child without running
  // the parent test framework's exit handlers.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto found = Find(deep);
    ::_exit(found.has_value() && *found == top ? 0 : found.has_value() ? 1 : 2);
  }
  int status = 0;
  // WIFEXITED must hold, so a child killed by a signal fails the test instead of being read as a
  // status.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the locked file was found; 2: nothing found; 3: could not drop root";
}

}  // namespace
}  // namespace tolvy::config
