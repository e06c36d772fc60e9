// The libraries the program starts without, through the real binary: files
// that carry their sonames but are no shared libraries at all are put first
// on LD_LIBRARY_PATH. Commands that do not need a library must run exactly as
// usual; the keyring, whose libraries are opened when it is first tried,
// counts as not there, and the credential chain goes on to the environment
// and the credentials file.
#include <cstdlib>

#include "credentials/store.h"
#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The keyring's libraries: libsecret and the GLib libraries it uses.
const std::vector<std::string> kKeyringLibraries = {"libsecret-1.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0",
                                                    "libgio-2.0.so.0"};
// Libraries linked into the program itself (these are the sonames of the
// shared builds of the distribution; a name no longer asked for makes its
// file here harmless).
const std::vector<std::string> kLinkedIn = {"libfmt.so.9", "libyaml-cpp.so.0.7", "libutf8proc.so.2", "libtinfo.so.6"};

class StartupLibrariesE2E : public TolvyE2E {
 protected:
  // A directory holding a non-ELF file under each of `sonames`.
  std::string BogusLibraries(const std::vector<std::string>& sonames) {
    for (const std::string& soname : sonames) {
      testsupport::WriteFile(bogus_.Path(soname), "not a shared library, only named like one\n");
    }
    return bogus_.path();
  }

  // The no-keyring environment of Env() with the bogus libraries first on the
  // search path and a session bus address, so the keyring is tried (there is
  // no bus behind it: were the libraries to load, the keyring would still
  // have nothing, which keeps the outcome independent of the machine).
  Environment BrokenEnv(const std::vector<std::string>& sonames) {
    Environment env = Env();
    env["LD_LIBRARY_PATH"] = BogusLibraries(sonames);
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bogus_.Path("no-bus-here");
    return env;
  }

  std::string CredsPath() const { return home.Path(".config/tolvy/credentials.yml"); }

  TempDir bogus_{"tolvy-e2e-bogus-libs"};
  TempDir outside_{"tolvy-e2e-outside"};
};

void ExpectSameRun(const ProcessResult& got, const ProcessResult& want) {
  EXPECT_EQ(got.exit_code, want.exit_code) << got.stderr_text;
  EXPECT_EQ(got.term_signal, 0);
  EXPECT_EQ(got.stdout_text, want.stdout_text);
  EXPECT_EQ(got.stderr_text, want.stderr_text);
}

TEST_F(StartupLibrariesE2E, CommandsWithoutNetworkOrKeyringRunAsUsual) {
  std::vector<std::string> all = kKeyringLibraries;
  all.insert(all.end(), kLinkedIn.begin(), kLinkedIn.end());
  const Environment broken = BrokenEnv(all);
  const std::vector<std::vector<std::string>> runs = {{"version"}, {"--help"}, {"prime"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const ProcessResult want = RunWith(args, Env(), outside_.path());
    ASSERT_EQ(want.exit_code, 0) << want.stderr_text;
    ExpectSameRun(RunWith(args, broken, outside_.path()), want);
  }
}

// Whichever of the keyring's libraries is broken, a task command reads the
// token from TOLVY_TOKEN, with the same output as when no keyring is there.
TEST_F(StartupLibrariesE2E, AKeyringThatWillNotLoadIsOneThatIsNotThere) {
  AddTaskIn(buckets.Todo, "Keep going");
  const ProcessResult want = Run({"show", "PROJ-1"});
  ASSERT_EQ(want.exit_code, 0) << want.stderr_text;

  const std::vector<std::vector<std::string>> cases = {
      kKeyringLibraries, {"libsecret-1.so.0"}, {"libglib-2.0.so.0"}, {"libgio-2.0.so.0"}};
  for (const auto& sonames : cases) {
    SCOPED_TRACE(sonames.front() + (sonames.size() > 1 ? " and the others" : ""));
    testsupport::RemoveAll(bogus_.path());
    server.ClearRequests();
    ExpectSameRun(RunWith({"show", "PROJ-1"}, BrokenEnv(sonames), repo.path()), want);
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().front().authorization, std::string("Bearer ") + kBotToken);
  }
}

// Storing falls back to the credentials file, saying why the keyring refused;
// reading then finds the token there.
TEST_F(StartupLibrariesE2E, StoringAndReadingGoOnToTheCredentialsFile) {
  constexpr const char* kHumanToken = "tk-human-session";
  server.AddToken(kHumanToken, owner_id);
  Environment env = BrokenEnv(kKeyringLibraries);
  env.erase("TOLVY_TOKEN");

  const ProcessResult login = RunWith({"login", "--token", kHumanToken}, env, repo.path());
  EXPECT_EQ(login.exit_code, 0) << login.stderr_text;
  EXPECT_EQ(login.term_signal, 0);
  EXPECT_THAT(login.stderr_text, StartsWith("tolvy: credential store: keyring rejected write (load libsecret-1.so.0: "));
  EXPECT_THAT(login.stderr_text, HasSubstr("); falling back to file\nRotated token for bot-repo on "));
  std::string minted;
  for (const auto& t : server.Tokens()) {
    if (t.title == "tolvy (rotated)") minted = t.token;
  }
  ASSERT_FALSE(minted.empty());
  EXPECT_THAT(testsupport::ReadFile(CredsPath()), HasSubstr(minted));

  server.ClearRequests();
  const ProcessResult show = RunWith({"api", "GET", "/projects/" + std::to_string(project_id)}, env, repo.path());
  EXPECT_EQ(show.exit_code, 0) << show.stderr_text;
  EXPECT_EQ(show.stderr_text, "");
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().authorization, "Bearer " + minted);
}

// The other side: with the session's keyring (scripts/with-keyring.sh) the
// program loads its libraries when it first needs them, stores the token
// there and reads it back.
class WorkingKeyringE2E : public TolvyE2E {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
      GTEST_SKIP() << "no D-Bus session bus; run under dbus-run-session with scripts/with-keyring.sh";
    }
    bus_ = bus;
  }
  ~WorkingKeyringE2E() override {
    if (bus_.empty()) return;
    // The item outlives the test in the session's keyring otherwise.
    testsupport::RunProcess({"secret-tool", "clear", "service", "tolvy", "username",
                             credentials::key(server.BaseURL(), kBotUsername)},
                            KeyringEnv());
  }

  Environment KeyringEnv() const {
    Environment env = Env();
    env.erase("TOLVY_TOKEN");
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    return env;
  }

  std::string bus_;
};

TEST_F(WorkingKeyringE2E, TheKeyringIsLoadedWhenFirstTried) {
  constexpr const char* kHumanToken = "tk-human-session";
  server.AddToken(kHumanToken, owner_id);
  const ProcessResult login = RunWith({"login", "--token", kHumanToken}, KeyringEnv(), repo.path());
  EXPECT_EQ(login.exit_code, 0) << login.stderr_text;
  // No fallback notice: the keyring took the token.
  EXPECT_EQ(login.stderr_text, "Rotated token for bot-repo on " + server.BaseURL() + "\n");
  EXPECT_FALSE(testsupport::FileExists(home.Path(".config/tolvy/credentials.yml")));
  std::string minted;
  for (const auto& t : server.Tokens()) {
    if (t.title == "tolvy (rotated)") minted = t.token;
  }
  ASSERT_FALSE(minted.empty());

  server.ClearRequests();
  const ProcessResult read = RunWith({"api", "GET", "/projects/" + std::to_string(project_id)}, KeyringEnv(), repo.path());
  EXPECT_EQ(read.exit_code, 0) << read.stderr_text;
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().authorization, "Bearer " + minted);
}

}  // namespace
}  // namespace tolvy::e2e
