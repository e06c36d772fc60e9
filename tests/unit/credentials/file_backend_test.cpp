/*
 * Tests FileBackend, which keeps tokens in a YAML file as a list of credentials entries, each with
 * server, account and token. Get reads without locking and creates nothing. Set takes a sibling
 * ".lock" file, reads the current entries, replaces the first entry with a matching key or appends
 * a new one, then writes a temp file in the same directory that takes the place of the file. A
 * file that cannot be parsed is reported by both calls and never rewritten. Child processes are
 * used to impose a file-size limit and to run concurrent writers.
 */
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "credentials/file_backend.h"
#include "helpers.h"

namespace tolvy::credentials {
namespace {

using testing::Mode;
using testing::Names;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// The names expected in the directory after any Set, whether it worked or not: the file and its
// lock, and no leftover temp file.
const std::set<std::string> kSettled = {"credentials.yml", "credentials.yml.lock"};

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(FileBackend, FirstWriteMakesPrivateDirectoriesLockAndFile) {
  // With a 022 umask, plain creation would give 0755 directories and 0644 files, so 0700 and 0600
  // below must come from the backend itself.
  UmaskGuard mask(022);
  TempDir tmp;
  const std::string home = tmp / "home";
  const std::string path = home + "/.config/tolvy/credentials.yml";
  FileBackend store(path);

  auto missing = store.Get("https://tasks.example.com", "tolvy-bot");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
  // Mode gives -1 for a path that does not exist, so this shows that a failed read created no
  // directories.
  EXPECT_EQ(Mode(home), -1) << "a read must create nothing";

  ASSERT_FALSE(store.Set("https://tasks.example.com", "tolvy-bot", "tk_abc123"));
  EXPECT_EQ(ReadFile(path),
            "credentials:\n"
            "    - server: https://tasks.example.com\n"
            "      account: tolvy-bot\n"
            "      token: tk_abc123\n");
  EXPECT_EQ(Mode(home), 0700);
  EXPECT_EQ(Mode(home + "/.config"), 0700);
  EXPECT_EQ(Mode(home + "/.config/tolvy"), 0700);
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Mode(path + ".lock"), 0600);
  EXPECT_EQ(Names(home + "/.config/tolvy"), kSettled);
  EXPECT_EQ(store.Get("https://tasks.example.com", "tolvy-bot").value_or("<error>"), "tk_abc123");
}

// A directory that already exists keeps its mode, while the credentials file is tightened to 0600
// on rewrite.
TEST(FileBackend, ExistingDirectoryKeepsItsModeAndFileBecomesPrivate) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string path = tmp / "credentials.yml";
  WriteFile(path, "credentials:\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_FALSE(FileBackend(path).Set("s", "a", "t"));
  EXPECT_EQ(Mode(tmp.path()), 0755);
  EXPECT_EQ(Mode(path), 0600);
}

TEST(FileBackend, AwkwardTextsReadBackExactly) {
  // Texts YAML would otherwise read as other types, syntax or nothing at all: null, booleans,
  // numbers, indicators, documents, quotes, control bytes and non-ASCII.
  const std::vector<std::string> texts = {
      "",           " lead",      "trail ",     "a: b",      "a #b",       "#start",     "- item",
      "? key",      "[x]",        "{y}",        "*alias",    "&anchor",    "!tag",       "%dir",
      "@at",        "`tick",      "'single'",   "\"double\"", "back\\slash", "line\nbreak", "tab\there",
      "cr\rhere",   "\x01\x7f",   "null",       "~",         "true",       "no",         "0123",
      "1e3",        "0x1F",       ".inf",       "-",         "---",        "...",        "ünïcödé",
      "\u2028sep",  "emoji \U0001F600", "\xC2\xA0nbsp", "https://x.example/p?q=1#f", "tk_ABC.def-123=="};
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  FileBackend writer(path);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    // Each text once as server, once as account, once as token.
    ASSERT_FALSE(writer.Set(t, "acct-" + std::to_string(i), "srv" + t)) << i;
    ASSERT_FALSE(writer.Set("srv-" + std::to_string(i), t, "acct" + t)) << i;
    ASSERT_FALSE(writer.Set("tok", std::to_string(i), t)) << i;
  }
  FileBackend reader(path);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    EXPECT_EQ(reader.Get(t, "acct-" + std::to_string(i)).value_or("<error>"), "srv" + t) << i;
    EXPECT_EQ(reader.Get("srv-" + std::to_string(i), t).value_or("<error>"), "acct" + t) << i;
    EXPECT_EQ(reader.Get("tok", std::to_string(i)).value_or("<error>"), t) << i;
  }
  auto all = decodeFile(ReadFile(path));
  ASSERT_TRUE(all) << all.error().Message();
  // Each text is used once as server, account and token under distinct keys, so 3 × 40 = 120
  // entries show that no two texts, such as "null" and "~", were read as the same value.
  EXPECT_EQ(all->Credentials.size(), 3 * texts.size()) << "no two texts may collapse into one key";
}

TEST(FileBackend, KeysMatchExactlyAndFirstEntryCounts) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  // Comments, unknown top-level keys and unknown entry fields are accepted on read. The key
  // a.example/bot appears twice.
  WriteFile(path,
            "# kept by hand\n"
            "version: 3\n"
            "credentials:\n"
            "  - server: https://a.example\n"
            "    account: bot\n"
            "    token: first\n"
            "    note: unknown key\n"
            "  - server: https://b.example\n"
            "    account: bot\n"
            "    token: \"\"\n"
            "  - server: https://a.example\n"
            "    account: bot\n"
            "    token: second\n"
            "  - server: https://c.example\n"
            "    account: bot\n"
            "    token:\n");
  FileBackend store(path);
  // The first matching entry wins, so "first" is returned and "second" is never reached.
  EXPECT_EQ(store.Get("https://a.example", "bot").value_or("<error>"), "first");
  EXPECT_EQ(store.Get("https://b.example", "bot").value_or("<error>"), "") << "an empty token is a token";
  EXPECT_EQ(store.Get("https://c.example", "bot").value_or("<error>"), "") << "a null token is empty";
  for (auto [server, account] : std::vector<std::pair<std::string, std::string>>{
           {"https://a.example/", "bot"}, {"HTTPS://A.EXAMPLE", "bot"}, {"https://a.example", "Bot"}, {"", ""}}) {
    auto r = store.Get(server, account);
    ASSERT_FALSE(r) << server << " " << account;
    EXPECT_TRUE(r.error().Is(ErrNotFound));
  }

  ASSERT_FALSE(store.Set("https://a.example", "bot", "rotated"));
  ASSERT_FALSE(store.Set("https://d.example", "bot", "new"));
  // The rewrite changes the first a.example entry in place, keeps the later duplicate and appends
  // d.example at the end. The comment, version and note are dropped, and the null token is written
  // as "".
  EXPECT_EQ(ReadFile(path),
            "credentials:\n"
            "    - server: https://a.example\n"
            "      account: bot\n"
            "      token: rotated\n"
            "    - server: https://b.example\n"
            "      account: bot\n"
            "      token: \"\"\n"
            "    - server: https://a.example\n"
            "      account: bot\n"
            "      token: second\n"
            "    - server: https://c.example\n"
            "      account: bot\n"
            "      token: \"\"\n"
            "    - server: https://d.example\n"
            "      account: bot\n"
            "      token: new\n");
}

TEST(FileBackend, LenientReading) {
  struct Case {
    const char* text;
    std::vector<fileEntry> want;
  };
  // Scalars of any YAML type come back as their text, so 0123 stays "0123". A null entry becomes
  // an all-empty entry, a missing field is empty, and a block scalar keeps its final line feed.
  const Case cases[] = {
      {"", {}},
      {"# only a comment\n", {}},
      {"other: [1, 2]\n", {}},
      {"credentials:\n", {}},
      {"credentials: []\n", {}},
      {"credentials:\n  - ~\n", {{}}},
      {"credentials:\n  - server: 8080\n    account: true\n    token: 0123\n", {{"8080", "true", "0123"}}},
      {"credentials:\n  - {server: s, account: a, token: 'it''s'}\n", {{"s", "a", "it's"}}},
      {"credentials:\n  - server: s\n    token: |\n      two\n      lines\n", {{"s", "", "two\nlines\n"}}},
  };
  for (const Case& c : cases) {
    auto got = decodeFile(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->Credentials, c.want) << c.text;
  }
}

TEST(FileBackend, UnparsableFileFailsBothWaysAndIsNeverOverwritten) {
  // Each is refused: bad syntax, credentials that is not a list, a root that is not a mapping, a
  // token that is not a scalar, a repeated field, and an entry that is a list.
  const char* garbled[] = {
      "credentials: [\n",
      "credentials: 5\n",
      "- a\n- b\n",
      "just text\n",
      "credentials:\n  - server: s\n    token: {a: b}\n",
      "credentials:\n  - server: s\n    server: t\n",
      "credentials:\n  - [1, 2]\n",
  };
  for (const char* text : garbled) {
    TempDir tmp;
    const std::string path = tmp / "credentials.yml";
    WriteFile(path, text);
    FileBackend store(path);
    const std::string prefix = "parse " + path + ": ";

    auto got = store.Get("s", "a");
    ASSERT_FALSE(got) << text;
    EXPECT_FALSE(got.error().Is(ErrNotFound)) << text;
    EXPECT_EQ(got.error().Message().rfind(prefix, 0), 0u) << got.error().Message();
    EXPECT_GT(got.error().Message().size(), prefix.size()) << "the reader's message follows";
    EXPECT_TRUE(got.error().Cause()) << "the reader's failure stays attached";

    // Set fails with the same message as Get and leaves the file byte for byte. Only the lock file
    // is added.
    Error set = store.Set("s", "a", "t");
    ASSERT_TRUE(set) << text;
    EXPECT_EQ(set.Message(), got.error().Message());
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(Names(tmp.path()), kSettled);
  }
}

TEST(FileBackend, UnreadableFileIsAnErrorNotAbsence) {
  TempDir tmp;
  // A directory in place of the file is unreadable for everyone, root included.
  const std::string dir_path = tmp / "credentials.yml";
  ASSERT_EQ(::mkdir(dir_path.c_str(), 0700), 0);
  FileBackend store(dir_path);
  auto got = store.Get("s", "a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "read " + dir_path + ": is a directory");
  EXPECT_EQ(store.Set("s", "a", "t").Message(), "read " + dir_path + ": is a directory");

  // Root ignores file permission bits, so the mode-0 file can only be tested for other users.
  if (::geteuid() != 0) {
    const std::string path = tmp / "locked.yml";
    WriteFile(path, "credentials: []\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    auto denied = FileBackend(path).Get("s", "a");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().Message(), "open " + path + ": permission denied");
    EXPECT_TRUE(FileBackend(path).Set("s", "a", "t"));
  }
}

// An existing lock file is only opened, never rewritten or re-moded, across two separate writes.
TEST(FileBackend, LockFileFromEarlierRunIsReusedUntouched) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  WriteFile(path + ".lock", "left by an earlier run");
  ASSERT_EQ(::chmod((path + ".lock").c_str(), 0640), 0);
  ASSERT_FALSE(FileBackend(path).Set("s", "a", "t"));
  ASSERT_FALSE(FileBackend(path).Set("s", "b", "u"));
  EXPECT_EQ(ReadFile(path + ".lock"), "left by an earlier run");
  EXPECT_EQ(Mode(path + ".lock"), 0640);
  EXPECT_EQ(Names(tmp.path()), kSettled);
}

TEST(FileBackend, NoPathFindsNothingAndCreatesNothing) {
  TempDir tmp;
  const std::string cwd = std::filesystem::current_path();
  // The working directory is moved into tmp so that any file created under a relative or empty
  // path would show up in Names.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  FileBackend store("");
  auto got = store.Get("s", "a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNotFound));
  EXPECT_EQ(store.Set("s", "a", "t").Message(), "no credentials path: $HOME is unset and no explicit path was given");
  EXPECT_TRUE(Names(tmp.path()).empty());
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(store.Name(), "file");
  EXPECT_EQ(NewFileBackend("/x/y.yml").Path(), "/x/y.yml");
}

TEST(FileBackend, DefaultPathComesFromHomeOnly) {
  {
    ScopedEnv home("HOME", "/home/ada");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere");
    // Only HOME is used; XDG_CONFIG_HOME is ignored.
    EXPECT_EQ(defaultCredsPath(), "/home/ada/.config/tolvy/credentials.yml");
  }
  {
    ScopedEnv home("HOME", "/home/ada/");
    // A trailing slash on HOME does not give a double slash in the path.
    EXPECT_EQ(defaultCredsPath(), "/home/ada/.config/tolvy/credentials.yml");
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(defaultCredsPath(), "");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(defaultCredsPath(), "");
  }
  // A relative HOME would lead into the working directory: it counts as unset.
  for (const char* relative : {".", "home", "./home", "~"}) {
    ScopedEnv home("HOME", relative);
    EXPECT_EQ(defaultCredsPath(), "") << relative;
  }
}

// Runs `child` in a forked process and returns what it wrote to the pipe and its exit status.
template <class Fn>
std::pair<std::string, int> InChild(Fn child) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  // Running in a forked child keeps the rlimit and signal setting out of the test process. The
  // child ends with _exit, so gtest's teardown and exit handlers never run twice.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    int code = child(text);
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(code);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit normally, for example one killed by a signal.
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(FileBackend, FailedWriteKeepsOldFileAndLeavesNoTempFile) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  ASSERT_FALSE(FileBackend(path).Set("s", "a", "old"));
  const std::string before = ReadFile(path);

  // A file-size limit makes the write of the new content fail half-way.
  auto [message, code] = InChild([&](std::string& text) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The 8192-byte token cannot fit under the 1024-byte limit. The child exits 0 only when Set
    // fails.
    Error err = FileBackend(path).Set("s", "a", std::string(8192, 'x'));
    text = err.Message();
    return err ? 0 : 1;
  });
  ASSERT_EQ(code, 0) << "the oversized write must fail";
  // The failing write is to a ".credentials-…tmp" file in the same directory, not the credentials
  // file, which keeps its earlier content.
  EXPECT_EQ(message.rfind("write " + tmp.path() + "/.credentials-", 0), 0u) << message;
  EXPECT_NE(message.find(".tmp: file too large"), std::string::npos) << message;
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(Names(tmp.path()), kSettled);
}

TEST(FileBackend, ConcurrentWritersInSeparateProcessesKeepEveryEntry) {
  TempDir tmp;
  const std::string path = tmp / "cfg/credentials.yml";
  ASSERT_FALSE(FileBackend(path).Set("seed", "seed", "seed"));

  constexpr int kWriters = 6;
  constexpr int kKeys = 8;
  constexpr int kReads = 400;
  // Every child blocks reading the gate. Once the parent closes its ends and each child has closed
  // its write end, the read returns end of file and all children start together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  auto spawn = [&](auto body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // returns when the parent opens the gate
      ::_exit(body());
    }
    children.push_back(pid);
  };
  for (int w = 0; w < kWriters; ++w) {
    spawn([&, w] {
      FileBackend store(path);
      for (int k = 0; k < kKeys; ++k) {
        if (store.Set("https://w" + std::to_string(w), "bot" + std::to_string(k),
                      "token-" + std::to_string(w) + "-" + std::to_string(k))) {
          // Exit code 1 marks a failed Set; the parent then sees a non-zero status.
          return 1;
        }
      }
      return 0;
    });
  }
  // A reader takes no lock, yet must always see a whole file.
  spawn([&] {
    FileBackend store(path);
    for (int i = 0; i < kReads; ++i) {
      // A file caught half-written would fail to parse or lack the seed entry, giving "" here and
      // exit code 2.
      if (store.Get("seed", "seed").value_or("") != "seed") return 2;
    }
    return 0;
  });
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
  }

  FileBackend store(path);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(store.Get("https://w" + std::to_string(w), "bot" + std::to_string(k)).value_or("<lost>"),
                "token-" + std::to_string(w) + "-" + std::to_string(k));
    }
  }
  auto all = decodeFile(ReadFile(path));
  ASSERT_TRUE(all);
  // 1 seed plus 6 × 8 writer entries make 49. Fewer would mean one writer's update overwrote
  // another's.
  EXPECT_EQ(all->Credentials.size(), 1u + kWriters * kKeys);
  EXPECT_EQ(Names(tmp / "cfg"), kSettled);
}

}  // namespace
}  // namespace tolvy::credentials
