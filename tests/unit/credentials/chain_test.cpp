/*
 * Tests Chain, which asks its Backends in order. Get returns the first token found; "not found"
 * moves on to the next store, and another failure is kept but dropped when a later store has the
 * token. Set writes to the first store that accepts. A refusal that is followed by a successful
 * fallback produces one notice on Notices. A read-only refusal produces none. FakeStore records
 * every call in a log shared by a fixture's stores, so a test can check which stores were asked
 * and in which order. The real EnvBackend never logs. DefaultWithoutBus runs the Default chain
 * with no session bus and HOME in a temp dir.
 */
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credentials/chain.h"
#include "credentials/file_backend.h"
#include "credentials/keyring.h"
#include "helpers.h"

namespace tolvy::credentials {
namespace {

using testing::NoSessionBus;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// A store that holds tokens in memory, can be told to fail, and logs calls.
class FakeStore : public Store {
 public:
  // The log is shared by all fakes of one chain, so its entries show the order of calls across
  // stores.
  FakeStore(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}

  // The call is logged before the failure check, so failing calls show up in the log too; a set
  // get_error wins over any stored token.
  Expected<std::string> Get(std::string_view server, std::string_view account) override {
    log_->push_back("get " + name_);
    if (get_error) return Fail(get_error);
    auto it = tokens.find(key(server, account));
    if (it == tokens.end()) return Fail(ErrNotFound);
    return it->second;
  }
  std::string Name() const override { return name_; }
  // A refused write leaves tokens untouched, which lets tests see which store took the token.
  Error Set(std::string_view server, std::string_view account, std::string_view token) override {
    log_->push_back("set " + name_);
    if (set_error) return set_error;
    tokens[key(server, account)] = token;
    return {};
  }

  // Keyed by key(server, account), the same joined form the chain passes on.
  std::map<std::string, std::string> tokens;
  // An empty Error counts as false, so a default-built fake never fails.
  Error get_error;
  Error set_error;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Every write fails, to show that a notice that cannot be written does not change what Set
// returns.
class FailingWriter : public support::Writer {
 public:
  Error Write(std::string_view) override { return Error::Plain("write /dev/fd/2: broken pipe"); }
};

// Where a chain's notices are collected.
class CapturedNotices {
 public:
  // Default-built for tests that hand writer() to Default instead of attaching to an existing
  // chain.
  CapturedNotices() = default;
  // Collects the notices of `chain`.
  explicit CapturedNotices(Chain& chain) { chain.Notices = &text_; }
  support::Writer* writer() { return &text_; }
  std::string str() const { return text_.Str(); }

 private:
  support::StringWriter text_;
};

// The default order with fakes for the keyring and the file and the real environment store.
struct Fixture {
  std::vector<std::string> log;
  // The pointers are taken before the unique_ptrs move into the chain. The chain owns the stores,
  // so these pointers stay valid only while the chain lives.
  FakeStore* keyring;
  FakeStore* file;
  Chain chain;

  Fixture() {
    auto k = std::make_unique<FakeStore>("keyring", &log);
    auto f = std::make_unique<FakeStore>("file", &log);
    keyring = k.get();
    file = f.get();
    chain.Backends.push_back(std::move(k));
    chain.Backends.push_back(std::make_unique<EnvBackend>());
    chain.Backends.push_back(std::move(f));
  }
};

// A single static instance, so tests can put it into a store and later check with Is whether the
// reported error wraps it.
const Error& Boom() {
  static const Error err = Error::Plain("org.freedesktop.DBus.Error.ServiceUnknown");
  return err;
}

TEST(Chain, GetTakesTheFirstStoreThatHasTheToken) {
  const std::string k = key("https://s", "bot");
  struct Case {
    const char* name;
    std::optional<std::string> keyring, env, file;
    bool keyring_fails, file_fails;
    // Starting with "!" marks an expected failure; the rest is the expected message.
    std::string want;  // token, or the error text after "!"
    // The env store is the real EnvBackend and never logs, so only keyring and file calls appear.
    // "get file" is missing exactly when an earlier store already had a token.
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"keyring wins over env", "from-keyring", "from-env", "from-file", false, false, "from-keyring",
       {"get keyring"}},
      {"empty keyring token is a token", "", "from-env", {}, false, false, "", {"get keyring"}},
      {"env when the keyring has none", {}, "from-env", "from-file", false, false, "from-env", {"get keyring"}},
      {"file when neither has one", {}, {}, "from-file", false, false, "from-file", {"get keyring", "get file"}},
      {"empty env counts as unset", {}, "", "from-file", false, false, "from-file", {"get keyring", "get file"}},
      {"nobody has one", {}, {}, {}, false, false, "!credential not found", {"get keyring", "get file"}},
      {"a failure hidden by a later token", {}, {}, "from-file", true, false, "from-file",
       {"get keyring", "get file"}},
      {"the last failure is reported", {}, {}, {}, true, true, "!file: parse /x: broken",
       {"get keyring", "get file"}},
      {"a failure after not found", {}, {}, {}, false, true, "!file: parse /x: broken", {"get keyring", "get file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // nullopt unsets the variable; an empty string sets it empty, which the chain treats as unset.
    ScopedEnv env(EnvBackend::kVariable, c.env);
    if (c.keyring) f.keyring->tokens[k] = *c.keyring;
    if (c.file) f.file->tokens[k] = *c.file;
    if (c.keyring_fails) f.keyring->get_error = Error::Plain("keyring: locked");
    // The message of the final failure is the store name, then ": ", then this text, as in "file:
    // parse /x: broken". Is checks that the original error stays attached.
    const Error file_failure = Error::Plain("parse /x: broken");
    if (c.file_fails) f.file->get_error = file_failure;
    CapturedNotices notices(f.chain);

    auto got = f.chain.Get("https://s", "bot");
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want.substr(1));
      // When the file store does not fail, the only error case is "nobody has one", which must
      // wrap ErrNotFound.
      if (c.file_fails) EXPECT_TRUE(got.error().Is(file_failure));
      else EXPECT_TRUE(got.error().Is(ErrNotFound));
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
    EXPECT_EQ(f.log, c.asked);
    // Reading never writes a notice, even when a store failed.
    EXPECT_EQ(notices.str(), "");
  }
}

TEST(Chain, WrappedNotFoundCountsAsNotFound) {
  Fixture f;
  ScopedEnv env(EnvBackend::kVariable, std::nullopt);
  // The keyring's error wraps ErrNotFound. The chain treats it as plain absence, so the final
  // message is "credential not found" and not the wrapping text.
  f.keyring->get_error = WrapErrorf(ErrNotFound, "lookup: {}", ErrNotFound);
  auto got = f.chain.Get("s", "a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "credential not found");
}

// The environment holds a token, yet Set neither reads nor writes it; the keyring accepts, so no
// later store is asked.
TEST(Chain, SetStopsAtTheFirstStoreThatTakesIt) {
  Fixture f;
  ScopedEnv env(EnvBackend::kVariable, "in-env");
  CapturedNotices notices(f.chain);
  ASSERT_FALSE(f.chain.Set("https://s", "bot", "tok"));
  EXPECT_EQ(f.log, std::vector<std::string>{"set keyring"});
  EXPECT_EQ(f.keyring->tokens.at(key("https://s", "bot")), "tok");
  EXPECT_EQ(notices.str(), "");
}

TEST(Chain, RefusedWriteFallsBackWithOneNotice) {
  Fixture f;
  f.keyring->set_error = Boom();
  CapturedNotices notices(f.chain);
  ASSERT_FALSE(f.chain.Set("https://s", "bot", "s3cr3t-token"));
  EXPECT_EQ(f.log, (std::vector<std::string>{"set keyring", "set file"}));
  EXPECT_EQ(f.file->tokens.at(key("https://s", "bot")), "s3cr3t-token");
  EXPECT_EQ(notices.str(),
            "tolvy: credential store: keyring rejected write (org.freedesktop.DBus.Error.ServiceUnknown); "
            "falling back to file\n");
  EXPECT_EQ(notices.str().find("s3cr3t"), std::string::npos);
}

// Standard error as the tool writes it: a password prompt answered from a
// pipe leaves its line open, and the notice must still be a line of its own,
// its line feed in the same write.
TEST(Chain, NoticeStartsOnALineOfItsOwn) {
  const std::string notice =
      "tolvy: credential store: keyring rejected write (org.freedesktop.DBus.Error.ServiceUnknown); "
      "falling back to file\n";
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string want;
  };
  const Case cases[] = {
      {"nothing before", {}, notice},
      {"a prompt left open", {"Morvane password: "}, "Morvane password: \n" + notice},
      {"a progress line after the prompt", {"Morvane server URL: ", "  → Connected\n"},
       "Morvane server URL:   → Connected\n" + notice},
  };
  // All writes happen before reading and are short enough to sit in the pipe's buffer, so writing
  // first cannot block. Closing the write end lets the read loop stop at end of file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // FDWriter tracks whether the last text written left a line open. The prompt case needs a "\n"
    // before the notice; after "  → Connected\n" none is added.
    support::FDWriter err(fds[1]);
    for (const std::string& text : c.before) ASSERT_FALSE(err.Write(text));
    Fixture f;
    f.keyring->set_error = Boom();
    f.chain.Notices = &err;
    EXPECT_FALSE(f.chain.Set("https://s", "bot", "tok"));
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, c.want);
  }

  // LineOpen always says a line is open, so the notice must come as one write that starts with its
  // own line feed.
  struct Recording : support::Writer {
    Error Write(std::string_view data) override {
      writes.emplace_back(data);
      return {};
    }
    bool LineOpen() const override { return true; }
    std::vector<std::string> writes;
  } open;
  Fixture f;
  f.keyring->set_error = Boom();
  f.chain.Notices = &open;
  EXPECT_FALSE(f.chain.Set("https://s", "bot", "tok"));
  EXPECT_EQ(open.writes, std::vector<std::string>{"\n" + notice});
}

TEST(Chain, NoticeNamesTheLastRefusingStore) {
  std::vector<std::string> log;
  Chain chain;
  // Stores a and b refuse and c accepts. The single notice names b, the last store that refused,
  // and c, the store that took the token.
  for (const char* name : {"a", "b", "c"}) chain.Backends.push_back(std::make_unique<FakeStore>(name, &log));
  static_cast<FakeStore*>(chain.Backends[0].get())->set_error = Error::Plain("first refusal");
  static_cast<FakeStore*>(chain.Backends[1].get())->set_error = Error::Plain("second refusal");
  CapturedNotices notices(chain);
  ASSERT_FALSE(chain.Set("s", "a", "t"));
  EXPECT_EQ(notices.str(), "tolvy: credential store: b rejected write (second refusal); falling back to c\n");
}

TEST(Chain, ReadOnlyStoresAreSkippedSilently) {
  std::vector<std::string> log;
  Chain chain;
  auto ro = std::make_unique<FakeStore>("ro", &log);
  // A wrapped errReadOnly is still recognized: Set is still tried on the store (see the log), but
  // its refusal gives no notice.
  ro->set_error = WrapErrorf(errReadOnly, "ro: {}", errReadOnly);
  chain.Backends.push_back(std::move(ro));
  chain.Backends.push_back(std::make_unique<FakeStore>("file", &log));
  CapturedNotices notices(chain);
  ASSERT_FALSE(chain.Set("s", "a", "t"));
  EXPECT_EQ(notices.str(), "");
  EXPECT_EQ(log, (std::vector<std::string>{"set ro", "set file"}));
}

TEST(Chain, SetFailures) {
  {
    // No fallback succeeded, so there is no notice. The error is the last store's error with its
    // name in front, and it wraps that store's cause, not the keyring's.
    SCOPED_TRACE("every store refuses: the last one is reported alone");
    Fixture f;
    f.keyring->set_error = Boom();
    const Error disk = Error::Plain("mkdir /h/.config: permission denied");
    f.file->set_error = disk;
    CapturedNotices notices(f.chain);
    Error err = f.chain.Set("s", "a", "t");
    EXPECT_EQ(err.Message(), "file: mkdir /h/.config: permission denied");
    EXPECT_TRUE(err.Is(disk));
    EXPECT_FALSE(err.Is(Boom()));
    EXPECT_EQ(notices.str(), "");
  }
  {
    SCOPED_TRACE("only the environment");
    ScopedEnv env(EnvBackend::kVariable, "set");
    Chain chain;
    chain.Backends.push_back(std::make_unique<EnvBackend>());
    // EnvBackend refuses every write as read-only, which leaves no writable store.
    EXPECT_EQ(chain.Set("s", "a", "t").Message(), "no writable backend available");
  }
  {
    SCOPED_TRACE("no store at all");
    Chain chain;
    EXPECT_EQ(chain.Set("s", "a", "t").Message(), "no writable backend available");
    auto got = chain.Get("s", "a");
    ASSERT_FALSE(got);
    // With no stores, Get reports absence, not a separate error.
    EXPECT_TRUE(got.error().Is(ErrNotFound));
  }
}

TEST(Chain, NoticeThatCannotBeWrittenChangesNothing) {
  FailingWriter broken;
  // A failing writer and a null one: in both cases Set succeeds and the file store holds the
  // token.
  for (support::Writer* w : {static_cast<support::Writer*>(&broken), static_cast<support::Writer*>(nullptr)}) {
    Fixture f;
    f.keyring->set_error = Boom();
    f.chain.Notices = w;
    EXPECT_FALSE(f.chain.Set("s", "a", "t"));
    EXPECT_EQ(f.file->tokens.at(key("s", "a")), "t");
  }
}

// The variable's value is returned for any server and account, with no trimming. Set is refused
// with errReadOnly and leaves the variable as it was.
TEST(EnvBackend, ServesEveryKeyAndIsNeverWritten) {
  EnvBackend env;
  EXPECT_EQ(env.Name(), "env");
  {
    ScopedEnv unset(EnvBackend::kVariable, std::nullopt);
    EXPECT_TRUE(env.Get("s", "a").error().Is(ErrNotFound));
  }
  {
    ScopedEnv empty(EnvBackend::kVariable, "");
    EXPECT_TRUE(env.Get("s", "a").error().Is(ErrNotFound));
  }
  ScopedEnv set(EnvBackend::kVariable, " tok with spaces \n");
  EXPECT_EQ(env.Get("https://a", "x").value_or("<error>"), " tok with spaces \n");
  EXPECT_EQ(env.Get("https://b/", "y").value_or("<error>"), " tok with spaces \n");
  Error err = env.Set("s", "a", "other");
  EXPECT_TRUE(err.Is(errReadOnly));
  EXPECT_EQ(err.Message(), "read-only backend");
  EXPECT_STREQ(std::getenv(EnvBackend::kVariable), " tok with spaces \n");
}

TEST(Key, JoinsServerAndAccountAsWritten) {
  EXPECT_EQ(key("https://tasks.example.com", "tolvy-bot"), "https://tasks.example.com::tolvy-bot");
  // The parts are joined with "::" and left unnormalized, so a trailing slash makes a different
  // key.
  EXPECT_NE(key("https://x", "bot"), key("https://x/", "bot"));
}

// Default orders the stores keyring, env, file and passes the notice writer through. The file path
// is built from HOME and is empty when HOME is unset.
TEST(Default, KeyringThenEnvThenFileUnderHome) {
  {
    ScopedEnv home("HOME", "/home/ada");
    support::StringWriter notices;
    Chain chain = Default(&notices);
    EXPECT_EQ(chain.Notices, &notices);
    ASSERT_EQ(chain.Backends.size(), 3u);
    EXPECT_EQ(chain.Backends[0]->Name(), "keyring");
    EXPECT_EQ(chain.Backends[1]->Name(), "env");
    EXPECT_EQ(chain.Backends[2]->Name(), "file");
    EXPECT_EQ(chain.Name(), "chain");
    auto* file = dynamic_cast<FileBackend*>(chain.Backends[2].get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Path(), "/home/ada/.config/tolvy/credentials.yml");
  }
  ScopedEnv home("HOME", std::nullopt);
  Chain chain = Default(nullptr);
  auto* file = dynamic_cast<FileBackend*>(chain.Backends[2].get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Path(), "");
}

// The default chain on a machine without a session bus.
class DefaultWithoutBus : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp exists before home reads its path. They are
  // destroyed in reverse, so HOME is restored before tmp is removed.
  NoSessionBus no_bus;
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path()};
  ScopedEnv token{EnvBackend::kVariable, std::nullopt};
  std::string path = tmp.path() + "/.config/tolvy/credentials.yml";
};

TEST_F(DefaultWithoutBus, SetFallsBackToTheFileWithOneNotice) {
  CapturedNotices notices;
  Chain chain = Default(notices.writer());
  ASSERT_FALSE(chain.Set("https://tasks.example.com", "tolvy-bot", "tk"));
  EXPECT_EQ(notices.str(),
            "tolvy: credential store: keyring rejected write (no D-Bus session bus); falling back to file\n");
  // A separate Default chain reads the token back from the file, so the token was really stored on
  // disk.
  EXPECT_EQ(Default(nullptr).Get("https://tasks.example.com", "tolvy-bot").value_or("<error>"), "tk");
  // The first line feed is the last character, so the notice text is exactly one line.
  EXPECT_EQ(notices.str().size(), notices.str().find('\n') + 1) << "exactly one line";
}

TEST_F(DefaultWithoutBus, EnvironmentTokenServesAnyKeyQuietly) {
  // The file holds a token for the same key, yet the environment store comes earlier and wins. It
  // also answers a key the file lacks.
  ASSERT_FALSE(FileBackend(path).Set("https://s", "bot", "from-file"));
  ScopedEnv env(EnvBackend::kVariable, "from-env");
  CapturedNotices notices;
  EXPECT_EQ(Default(notices.writer()).Get("https://s", "bot").value_or("<error>"), "from-env");
  EXPECT_EQ(Default(notices.writer()).Get("https://other", "someone").value_or("<error>"), "from-env");
  EXPECT_EQ(notices.str(), "");
}

TEST_F(DefaultWithoutBus, GarbledFileIsReportedUnderItsStoreName) {
  std::filesystem::create_directories(tmp.path() + "/.config/tolvy");
  WriteFile(path, "credentials: [\n");
  auto got = Default(nullptr).Get("https://s", "bot");
  ASSERT_FALSE(got);
  // The file store's parse error comes out with "file: " in front, and reading leaves the garbled
  // file as it was.
  EXPECT_EQ(got.error().Message().rfind("file: parse " + path + ": ", 0), 0u) << got.error().Message();
  EXPECT_EQ(ReadFile(path), "credentials: [\n");
}

TEST_F(DefaultWithoutBus, WithoutHomeNothingCanBeStored) {
  ScopedEnv no_home("HOME", std::nullopt);
  CapturedNotices notices;
  Error err = Default(notices.writer()).Set("https://s", "bot", "tk");
  // Without HOME the file store has no path. Its error is the final one, and no notice is written
  // because no store took the token.
  EXPECT_EQ(err.Message(), "file: no credentials path: $HOME is unset and no explicit path was given");
  EXPECT_EQ(notices.str(), "");
  auto got = Default(nullptr).Get("https://s", "bot");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNotFound));
}

}  // namespace
}  // namespace tolvy::credentials
