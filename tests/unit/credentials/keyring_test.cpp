// The keyring store against a real Secret Service (gnome-keyring on a private
// session bus, as scripts/test.sh runs it), and against buses that never answer.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "credentials/chain.h"
#include "credentials/file_backend.h"
#include "credentials/keyring.h"
#include "helpers.h"
#include "secret_service_view.h"

namespace tolvy::credentials {
namespace {

using testing::Attributes;
using testing::CreateItemMonitor;
using testing::kLogin;
using testing::NoSessionBus;
using testing::RawSecretService;
using testing::ScopedEnv;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since start, truncated; the timing bounds in the
// tests below are measured with it.
long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test here needs a live session bus: SetUp skips the test otherwise, and TearDown deletes
// every item whose username was registered through Server(), so no run leaves items behind.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus is checked before raw_ is built, so a skipped test never creates the D-Bus view, and
    // TearDown's null check depends on that.
    if (!sessionBusPresent()) {
      GTEST_SKIP() << "no D-Bus session bus; run under dbus-run-session with scripts/with-keyring.sh";
    }
    raw_ = std::make_unique<RawSecretService>();
  }

  void TearDown() override {
    // raw_ is still null when SetUp skipped, so there is nothing to delete.
    if (!raw_) return;
    for (const std::string& user : users_) {
      // Items are matched by username alone, not by service, so items made by CreateForeign or
      // under another service value are removed too.
      for (const auto& item : raw_->Find({{"username", user}})) raw_->Delete(item.path);
    }
  }

  // A server URL of this test alone, so runs and tests never share items.
  std::string Server(const std::string& suffix = "") {
    std::string server = "https://keyring-test.invalid/" + std::to_string(::getpid()) + "/" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
    // The usernames for both accounts the tests use are registered before any item exists, so
    // cleanup also catches items left by a test that failed midway.
    for (const char* account : {"bot", "other-bot"}) users_.push_back(key(server, account));
    // The trailing-slash form is registered as well, because KeysAndServiceMatchExactly looks it
    // up and nothing stored under it may outlive the test.
    users_.push_back(key(server + "/", "bot"));
    return server;
  }

  std::unique_ptr<RawSecretService> raw_;
  std::vector<std::string> users_;
};

TEST_F(Keyring, StoresReadsAndReplaces) {
  // One backend serves all three rounds, so each Set has to replace the item the round before
  // made.
  KeyringBackend keyring;
  const std::string server = Server();
  // Non-ASCII UTF-8, a newline, a tab, quotes, a backslash and a trailing space; the token must
  // come back byte for byte.
  const std::string awkward = "tk_\xC3\xBCn\xC3\xAF\n\t 'q\" \\ end ";
  for (const std::string& token : {std::string("first"), awkward, std::string("third")}) {
    ASSERT_FALSE(keyring.Set(server, "bot", token));
    EXPECT_EQ(keyring.Get(server, "bot").value_or("<error>"), token);
  }
  // Three Sets under one key must leave exactly one item.
  EXPECT_EQ(raw_->Find({{"service", "tolvy"}, {"username", key(server, "bot")}}).size(), 1u)
      << "storing again replaces the item";
}

TEST_F(Keyring, ItemCarriesExactlyTheTwoAttributesAndTheLabel) {
  const std::string server = Server();
  const std::string user = key(server, "bot");
  const std::string label = "Password for '" + user + "' on 'tolvy'";
  // The monitor has to exist before Set, or the CreateItem call would pass unseen.
  CreateItemMonitor monitor;
  ASSERT_FALSE(KeyringBackend().Set(server, "bot", "tk"));

  // For waits up to about two seconds for the bus to pass the call on.
  auto sent = monitor.For(user);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].attributes, (Attributes{{"service", "tolvy"}, {"username", user}}));
  EXPECT_EQ(sent[0].label, label);
  EXPECT_EQ(sent[0].content_type, "text/plain; charset=utf8");

  auto items = raw_->Find({{"username", user}});
  ASSERT_EQ(items.size(), 1u);
  // A copy, so the tolerated schema attribute can be erased before comparing.
  Attributes attrs = items[0].attributes;
  // gnome-keyring itself may report the generic schema; nothing else is tolerated.
  if (auto it = attrs.find("xdg:schema"); it != attrs.end() && it->second == "org.freedesktop.Secret.Generic") {
    attrs.erase(it);
  }
  EXPECT_EQ(attrs, (Attributes{{"service", "tolvy"}, {"username", user}}));
  EXPECT_EQ(items[0].label, label);
  // rfind at position 0 is a prefix test: the item must sit in the login collection.
  EXPECT_EQ(items[0].path.rfind(std::string(kLogin) + "/", 0), 0u) << items[0].path;
}

TEST_F(Keyring, FindsAnItemAnotherProgramMade) {
  const std::string server = Server();
  const std::string user = key(server, "bot");
  // The foreign item carries its own xdg:schema; Get still has to match it on service and
  // username.
  raw_->CreateForeign({{"service", "tolvy"}, {"username", user}, {"xdg:schema", "org.example.Other"}}, "foreign");
  EXPECT_EQ(KeyringBackend().Get(server, "bot").value_or("<error>"), "foreign");
}

TEST_F(Keyring, EmptySecretIsAToken) {
  const std::string server = Server();
  KeyringBackend keyring;
  // An empty secret is stored and read back as an empty string, not reported as missing.
  ASSERT_FALSE(keyring.Set(server, "bot", ""));
  auto got = keyring.Get(server, "bot");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "");
}

TEST_F(Keyring, KeysAndServiceMatchExactly) {
  const std::string server = Server();
  ASSERT_FALSE(KeyringBackend().Set(server, "bot", "tk"));
  struct Case {
    const char* name;
    std::string service, server, account;
  };
  // Each case differs from the stored item in exactly one part.
  const Case misses[] = {
      {"trailing slash", "tolvy", server + "/", "bot"},
      {"other account", "tolvy", server, "other-bot"},
      {"other service", "tolvy-other", server, "bot"},
  };
  for (const Case& c : misses) {
    // The constructor argument is the service attribute searched for, so the third case looks
    // under another service.
    auto got = KeyringBackend(c.service).Get(c.server, c.account);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(ErrNotFound)) << c.name;
  }
}

TEST_F(Keyring, WorkingKeyringTakesPrecedenceAndWritesNoFile) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yml";
  const std::string server = Server();
  Chain chain;
  // Order sets precedence: keyring first, then the environment variable, then the file.
  chain.Backends.push_back(std::make_unique<KeyringBackend>());
  chain.Backends.push_back(std::make_unique<EnvBackend>());
  chain.Backends.push_back(std::make_unique<FileBackend>(path));
  support::StringWriter notices;
  chain.Notices = &notices;
  Error err = chain.Set(server, "bot", "from-keyring");
  ASSERT_FALSE(err) << err.Message();
  // No notice means the chain never fell back.
  EXPECT_EQ(notices.Str(), "");
  // Mode gives -1 here: the file was never created.
  EXPECT_EQ(testing::Mode(path), -1);
  // The variable is set only after the write, and Get must still prefer the keyring's value over
  // it.
  ScopedEnv env(EnvBackend::kVariable, "from-env");
  EXPECT_EQ(chain.Get(server, "bot").value_or("<error>"), "from-keyring");
}

TEST(KeyringWithoutBus, SkipsAtOnce) {
  NoSessionBus no_bus;
  // With both variables unset, no bus is detected.
  EXPECT_FALSE(sessionBusPresent());
  auto start = Clock::now();
  auto got = KeyringBackend().Get("https://s", "bot");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNotFound));
  // Set reports the missing bus as an error, while Get above reports not found.
  EXPECT_EQ(KeyringBackend().Set("https://s", "bot", "tk").Message(), "no D-Bus session bus");
  // Under 100 ms shows that no connection attempt or time-out was waited for.
  EXPECT_LT(MillisSince(start), 100);

  // A runtime directory alone is not enough; a "bus" entry inside it is what makes
  // sessionBusPresent true.
  TempDir runtime;
  ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path());
  EXPECT_FALSE(sessionBusPresent());
  testing::WriteFile(runtime / "bus", "");
  EXPECT_TRUE(sessionBusPresent());
}

// A unix socket that takes connections (the kernel completes them) but whose
// owner never reads or answers.
int ListenSilently(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts an over-long path to fit sun_path and always ends it with a terminator.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // Any failure ends the whole process with code 3 instead of returning, since this runs inside
  // the death-test child; _exit skips exit handlers.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::perror("listen");
    ::_exit(3);
  }
  // With no ServeMutely, nobody accepts; the kernel still completes connections up to the backlog
  // of 16, so a client waits for a handshake reply that never comes.
  return fd;
}

// Completes the D-Bus authentication handshake on every connection, then
// never answers a message (the bus's Hello included).
void ServeMutely(int listener) {
  // The acceptor thread and every connection thread are detached and end only with the process.
  std::thread([listener] {
    for (;;) {
      int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) return;
      std::thread([conn] {
        std::string pending;
        char buf[256];
        bool begun = false;
        // After BEGIN every byte read is thrown away, so the bus's Hello and all later calls go
        // unanswered.
        for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) {
          if (begun) continue;
          pending.append(buf, static_cast<size_t>(n));
          // Every complete CRLF-ended line in the buffer is handled; a partial line waits for the
          // next read.
          for (size_t eol; !begun && (eol = pending.find("\r\n")) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            // A client opens with one NUL byte before its first command; it is stripped so the
            // line compares as text.
            if (!line.empty() && line[0] == '\0') line.erase(0, 1);
            std::string reply;
            // A bare AUTH asks for the mechanisms; offering only EXTERNAL steers the client to it.
            if (line == "AUTH") reply = "REJECTED EXTERNAL\r\n";
            else if (line == "AUTH EXTERNAL") reply = "DATA\r\n";
            else if (line.starts_with("AUTH") || line.starts_with("DATA")) reply = "OK 0123456789abcdef0123456789abcdef\r\n";
            else if (line.starts_with("NEGOTIATE_UNIX_FD")) reply = "AGREE_UNIX_FD\r\n";
            else if (line.starts_with("BEGIN")) begun = true;
            else reply = "ERROR\r\n";
            // Write results are ignored; the (void)! silences the unused-result warning.
            if (!reply.empty()) (void)!::write(conn, reply.data(), reply.size());
          }
        }
      }).detach();
    }
  }).detach();
}

// Runs in a process of its own (GLib keeps one session-bus connection per
// process): the keyring on a bus that never answers must give up within its
// time-out, and the chain must then store the token in the file.
[[noreturn]] void ProbeDeafBus(bool answer_handshake) {
  ::alarm(30);  // a hang ends this process as a failure instead of stalling the run
  // mkdtemp replaces the X's in place, so the template must be a writable array.
  char dir_template[] = "/tmp/tolvy-deaf-bus-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  int listener = ListenSilently(dir + "/bus");
  // false leaves a socket nobody accepts on; true completes the handshake and then stays silent.
  if (answer_handshake) ServeMutely(listener);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/bus").c_str(), 1);
  constexpr std::chrono::milliseconds kTimeout{1000};

  auto start = Clock::now();
  auto got = KeyringBackend("tolvy", kTimeout).Get("https://s", "bot");
  const long long get_ms = MillisSince(start);

  Chain chain;
  chain.Backends.push_back(std::make_unique<KeyringBackend>("tolvy", kTimeout));
  chain.Backends.push_back(std::make_unique<FileBackend>(dir + "/credentials.yml"));
  support::StringWriter notices;
  chain.Notices = &notices;
  start = Clock::now();
  Error err = chain.Set("https://s", "bot", "tk");
  const long long set_ms = MillisSince(start);
  const std::string stored = FileBackend(dir + "/credentials.yml").Get("https://s", "bot").value_or("<none>");

  // Both calls must last from 900 to under 2500 ms, showing the one-second time-out was waited for
  // but not much more, and the token must reach the file with exactly one fallback notice.
  bool ok = !got && got.error().Is(ErrNotFound) && get_ms >= 900 && get_ms < 2500 && !err && set_ms >= 900 &&
            set_ms < 2500 && stored == "tk" &&
            notices.Str() ==
                "tolvy: credential store: keyring rejected write (the Secret Service did not answer within 1s); "
                "falling back to file\n";
  // EXPECT_EXIT's regex matches this line, and it shows the measurements whenever the exit code is
  // 1.
  std::fprintf(stderr, "get %lld ms, set %lld ms, set error [%s], notice [%s], stored [%s]\n", get_ms, set_ms,
               err.Message().c_str(), notices.Str().c_str(), stored.c_str());
  std::filesystem::remove_all(dir);
  ::_exit(ok ? 0 : 1);
}

TEST(KeyringDeafBus, SilentSocketCannotHangGetOrSet) {
  // The threadsafe style runs the child by re-executing the test binary instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ProbeDeafBus(false), ::testing::ExitedWithCode(0), "get [0-9]+ ms, set [0-9]+ ms");
}

TEST(KeyringDeafBus, BusThatNeverAnswersCallsCannotHangGetOrSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ProbeDeafBus(true), ::testing::ExitedWithCode(0), "get [0-9]+ ms, set [0-9]+ ms");
}

}  // namespace
}  // namespace tolvy::credentials
