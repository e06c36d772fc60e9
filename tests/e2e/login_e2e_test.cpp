// `login`, token rotation, through the real binary against the stand-in
// server. No keyring is reachable (no session bus), so the new token lands in
// the credentials file under HOME, where the task commands find it again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kHumanToken = "tk-human-session";

class LoginE2E : public TolvyE2E {
 protected:
  LoginE2E() { server.AddToken(kHumanToken, owner_id); }

  std::string CredsPath() const { return home.Path(".config/tolvy/credentials.yml"); }

  // The binary's environment: no TOLVY_TOKEN (the rotation must not lean on
  // it), no session bus, an empty runtime directory.
  Environment LoginEnv() const {
    Environment env = Env();
    env.erase("TOLVY_TOKEN");
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env["XDG_RUNTIME_DIR"] = runtime_dir.path();
    return env;
  }
  ProcessResult Login(const std::vector<std::string>& flags, const std::string& input = "") {
    std::vector<std::string> args{"login"};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunWith(args, LoginEnv(), repo.path(), input);
  }

  // The API tokens minted by rotation.
  std::vector<testsupport::FakeToken> Minted() const {
    std::vector<testsupport::FakeToken> out;
    for (const auto& t : server.Tokens()) {
      if (t.title == "tolvy (rotated)") out.push_back(t);
    }
    return out;
  }

  // The success shape: status 0, nothing on standard output, the closing line last on standard error.
  void ExpectRotated(const ProcessResult& r, const std::string& serverText) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_THAT(r.stderr_text, EndsWith(std::string("Rotated token for ") + kBotUsername + " on " + serverText + "\n"));
  }

  // A task command run with only the stored token: proves the key matches.
  void ExpectTaskCommandsUse(const std::string& token) {
    Environment env = LoginEnv();
    server.ClearRequests();
    ProcessResult r = RunWith({"api", "GET", "/projects/" + std::to_string(project_id)}, env, repo.path());
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().authorization, "Bearer " + token);
  }

  TempDir runtime_dir{"tolvy-e2e-xdg"};

  // LoginEnv() with a stand-in for the desktop's URL opener first on PATH: it
  // loads the authorization page and follows its redirect to the loopback
  // callback, as a browser would.
  Environment BrowserEnv() const {
    const std::string opener = browser_bin.Path("xdg-open");
    testsupport::WriteFile(opener, R"(#!/bin/bash
fetch() {
  local rest=${1#http://}
  local hostport=${rest%%/*}
  local path=/${rest#*/}
  exec 3<>"/dev/tcp/${hostport%:*}/${hostport##*:}" || return
  printf 'GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$path" "$hostport" >&3
  cat <&3
  exec 3<&-
}
location=$(fetch "$1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
[ -n "$location" ] && fetch "$location" >/dev/null
exit 0
)");
    EXPECT_EQ(::chmod(opener.c_str(), 0755), 0);
    Environment env = LoginEnv();
    env["PATH"] = browser_bin.path() + ":" + env["PATH"];
    return env;
  }
  TempDir browser_bin{"tolvy-e2e-bin"};
};

TEST_F(LoginE2E, TokenFlagMintsAndStoresTheBotToken) {
  server.ClearRequests();
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectRotated(r, server.BaseURL());
  // Nothing asked, no browser: only the store's fallback notice (no keyring here) and the closing line.
  EXPECT_THAT(r.stderr_text, ::testing::MatchesRegex("tolvy: credential store: keyring rejected write \\(.*\\); "
                                                     "falling back to file\nRotated token for bot-repo on [^\n]*\n"));

  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/routes", "POST /api/v2/tokens"));
  for (const RecordedRequest& req : server.Requests()) {
    EXPECT_EQ(req.authorization, std::string("Bearer ") + kHumanToken);
  }
  const nlohmann::json sent = server.Requests().at(1).JSON();
  EXPECT_EQ(sent["title"], "tolvy (rotated)");
  EXPECT_EQ(sent["expires_at"], "9999-12-31T00:00:00Z");
  EXPECT_EQ(sent["owner_id"], bot_id);
  EXPECT_FALSE(sent.contains("token"));
  EXPECT_FALSE(sent.contains("id"));

  const auto minted = Minted();
  ASSERT_EQ(minted.size(), 1u);
  EXPECT_EQ(minted[0].user_id, bot_id);
  EXPECT_EQ(testsupport::ReadFile(CredsPath()).find(kHumanToken), std::string::npos)
      << "the human's token is never stored";
  EXPECT_NE(testsupport::ReadFile(CredsPath()).find(minted[0].token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(CredsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ExpectTaskCommandsUse(minted[0].token);
}

TEST_F(LoginE2E, PermissionsAreTheWishListCutToWhatTheServerOffers) {
  server.SetRoutes({
      {"tasks", {{"delete", {{"path", "/tasks/{id}"}, {"method", "DELETE"}}},
                 {"read_all", {{"path", "/tasks/all"}, {"method", "GET"}}},
                 {"read_one", {{"path", "/tasks/{id}"}, {"method", "GET"}}}}},
      {"Labels", {{"read_all", {{"path", "/labels"}, {"method", "GET"}}}}},
      {"projects", nullptr},
      {"tokens", {{"create", {{"path", "/tokens"}, {"method", "PUT"}}}}},
      {"tasks_relations", {{"delete", {{"path", "/x"}, {"method", "DELETE"}}},
                           {"create", {{"path", "/x"}, {"method", "PUT"}}}}},
  });
  server.ClearRequests();
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectRotated(r, server.BaseURL());
  ASSERT_EQ(server.RequestsTo("POST", "/api/v2/tokens").size(), 1u);
  const nlohmann::json sent = server.RequestsTo("POST", "/api/v2/tokens").at(0).JSON();
  EXPECT_EQ(sent["permissions"].dump(),
            R"({"tasks":["read_one","read_all"],"tasks_relations":["create","delete"]})");
}

TEST_F(LoginE2E, FullWishListAgainstAServerOfferingEverything) {
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectRotated(r, server.BaseURL());
  const nlohmann::json perms = server.RequestsTo("POST", "/api/v2/tokens").at(0).JSON()["permissions"];
  // The fake offers every group the wish list names; each group keeps the wish list's order.
  EXPECT_EQ(perms["tasks"].dump(), R"(["read_one","read_all","create","update","position","read","update_bulk"])");
  EXPECT_EQ(perms["tasks_labels"].dump(), R"(["create","delete","read_all","update_bulk"])");
  size_t actions = 0;
  for (const auto& [group, list] : perms.items()) actions += list.size();
  EXPECT_EQ(perms.size(), 8u);
  EXPECT_EQ(actions, 38u);
}

TEST_F(LoginE2E, PasswordAnswersOnStandardInput) {
  server.ClearRequests();
  ProcessResult r = Login({"--use-password", "--totp", ""}, "  owner  \r\nowner-pass\n");
  ExpectRotated(r, server.BaseURL());
  // The password prompt's line is still open (nothing echoed the answer): the notice starts a new one.
  EXPECT_THAT(r.stderr_text, StartsWith("Morvane username: Morvane password: \ntolvy: credential store: keyring"));
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v2/login", "GET /api/v2/routes", "POST /api/v2/tokens"));
  const nlohmann::json login = server.Requests().at(0).JSON();
  EXPECT_EQ(login["username"], "owner");
  EXPECT_EQ(login["password"], "owner-pass");
  EXPECT_EQ(login["long_token"], true);
  EXPECT_FALSE(login.contains("totp_passcode"));
  const std::string session = server.Requests().at(1).authorization;
  EXPECT_THAT(session, StartsWith("Bearer "));
  EXPECT_NE(session, std::string("Bearer ") + kHumanToken);
  EXPECT_EQ(server.Requests().at(2).authorization, session);
  ASSERT_EQ(Minted().size(), 1u);
  ExpectTaskCommandsUse(Minted()[0].token);
}

TEST_F(LoginE2E, UsernameAndPasswordFlagsAskNothing) {
  server.ClearRequests();
  ProcessResult r = Login({"--username", "owner", "--password", "owner-pass", "extra", "words"});
  ExpectRotated(r, server.BaseURL());
  EXPECT_EQ(r.stderr_text.find("Morvane"), std::string::npos) << r.stderr_text;
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v2/login", "GET /api/v2/routes", "POST /api/v2/tokens"));
}

TEST_F(LoginE2E, BrowserSignInWhenNeitherTokenNorPassword) {
  const Environment env = BrowserEnv();

  server.ClearRequests();
  // A one-time code alone does not choose password login.
  ProcessResult r = RunWith({"login", "--totp", "123456"}, env, repo.path());
  ExpectRotated(r, server.BaseURL());
  EXPECT_THAT(r.stderr_text, HasSubstr(server.BaseURL() + "/oauth/authorize?"));
  EXPECT_THAT(RequestLines(), ElementsAre(StartsWith("GET /oauth/authorize?"), "POST /api/v2/oauth/token",
                                          "GET /api/v2/routes", "POST /api/v2/tokens"));
  ASSERT_EQ(Minted().size(), 1u);
  ExpectTaskCommandsUse(Minted()[0].token);
}

// Either credential flag alone means password login, as their help says; the
// other one is asked for. A browser stands ready on the PATH, so taking the
// browser sign-in would succeed too, but by the wrong requests.
TEST_F(LoginE2E, UsernameOrPasswordAloneChoosesPasswordLogin) {
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    std::string asked;
  };
  const Case cases[] = {
      {{"--username", "owner"}, "owner-pass\n", "Morvane password: "},
      {{"--password", "owner-pass"}, "  owner \n", "Morvane username: "},
  };
  const Environment env = BrowserEnv();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.at(0));
    server.ClearRequests();
    std::vector<std::string> args{"login"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessResult r = RunWith(args, env, repo.path(), c.input);
    ExpectRotated(r, server.BaseURL());
    // Nothing echoed the answer: the notice ends the prompt's line first.
    EXPECT_THAT(r.stderr_text, StartsWith(c.asked + "\ntolvy: credential store: ")) << "one question only";
    EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v2/login", "GET /api/v2/routes", "POST /api/v2/tokens"));
    const nlohmann::json login = server.Requests().at(0).JSON();
    EXPECT_EQ(login["username"], "owner");
    EXPECT_EQ(login["password"], "owner-pass");
    ExpectTaskCommandsUse(Minted().back().token);
  }
}

TEST_F(LoginE2E, BrowserSignInAnsweredPastStalledConnectionsAndOddRequestLines) {
  // This browser first opens 64 connections to the loopback server that send
  // half a request and wait, then sends the callback with methods the server
  // must refuse, then delivers it with its target in absolute form.
  TempDir bin{"tolvy-e2e-bin"};
  TempDir out{"tolvy-e2e-out"};
  const std::string opener = bin.Path("xdg-open");
  testsupport::WriteFile(opener, "#!/bin/bash\nout='" + out.path() + "'\n" + R"(
request() {  # host:port, request line
  exec 3<>"/dev/tcp/${1%:*}/${1##*:}" || return
  printf '%s\r\nHost: %s\r\nConnection: close\r\n\r\n' "$2" "$1" >&3
  cat <&3
  exec 3<&-
}
rest=${1#http://}
location=$(request "${rest%%/*}" "GET /${rest#*/} HTTP/1.1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
[ -n "$location" ] || exit 0
cb=${location#http://}
cbhost=${cb%%/*}
for i in $(seq 64); do
  exec {fd}<>"/dev/tcp/${cbhost%:*}/${cbhost##*:}"
  printf 'GET /callback?code=stalled HTTP/1.1\r\nHost: %s\r\n' "$cbhost" >&$fd
done
start=$EPOCHREALTIME
request "$cbhost" "FOO /${cb#*/} HTTP/1.1" >"$out/foo"
request "$cbhost" "get /${cb#*/} HTTP/1.1" >"$out/get"
request "$cbhost" "GET $location HTTP/1.1" >"$out/callback"
echo "$start $EPOCHREALTIME" >"$out/times"
exit 0
)");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  Environment env = LoginEnv();
  env["PATH"] = bin.path() + ":" + env["PATH"];

  server.ClearRequests();
  ProcessResult r = RunWith({"login"}, env, repo.path());
  ExpectRotated(r, server.BaseURL());
  EXPECT_THAT(RequestLines(), ElementsAre(StartsWith("GET /oauth/authorize?"), "POST /api/v2/oauth/token",
                                          "GET /api/v2/routes", "POST /api/v2/tokens"));

  for (const char* method : {"foo", "get"}) {
    const std::string answer = testsupport::ReadFile(out.Path(method));
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 405 ")) << method;
    EXPECT_THAT(answer, HasSubstr("\r\nAllow: GET\r\n")) << method;
    EXPECT_THAT(answer, HasSubstr("\r\nContent-Type: text/plain; charset=utf-8\r\n")) << method;
    EXPECT_THAT(answer, EndsWith("\r\n\r\nmethod not allowed\n")) << method;
  }
  const std::string callback = testsupport::ReadFile(out.Path("callback"));
  EXPECT_THAT(callback, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(callback, HasSubstr("<h1>tolvy is authorized</h1>"));
  // The three requests went past the stalled connections at once; a server
  // that waited for them would take at least its 5-second header time-out.
  double start = 0, end = 0;
  std::istringstream(testsupport::ReadFile(out.Path("times"))) >> start >> end;
  EXPECT_GT(start, 0);
  EXPECT_LT(end - start, 4.0);
}

TEST_F(LoginE2E, ServerWithTrailingSlashKeysTheStoreAsWritten) {
  config::Config cfg = DefaultConfig();
  cfg.Server = server.BaseURL() + "/";
  WriteWorkspace(cfg);
  server.ClearRequests();
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectRotated(r, server.BaseURL() + "/");
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/routes", "POST /api/v2/tokens"));
  EXPECT_NE(testsupport::ReadFile(CredsPath()).find(server.BaseURL() + "/"), std::string::npos);
  ASSERT_EQ(Minted().size(), 1u);
  ExpectTaskCommandsUse(Minted()[0].token);
}

TEST_F(LoginE2E, WorkspaceTimeoutDoesNotApply) {
  // With the workspace's 100ms the delayed answer would time out; login keeps its 30 seconds.
  config::Config cfg = DefaultConfig();
  cfg.HTTPTimeout = std::chrono::milliseconds(100);
  WriteWorkspace(cfg);
  server.InjectFault({.method = "GET", .path = "/api/v2/routes", .status = 0, .delay = std::chrono::milliseconds(600)});
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectRotated(r, server.BaseURL());
}

TEST_F(LoginE2E, BotWithoutIDSendsNoOwner) {
  config::Config cfg = DefaultConfig();
  cfg.Bot.UserID = 0;
  WriteWorkspace(cfg);
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectRotated(r, server.BaseURL());
  EXPECT_FALSE(server.RequestsTo("POST", "/api/v2/tokens").at(0).JSON().contains("owner_id"));
}

TEST_F(LoginE2E, RotatingTwiceStoresTheSecondToken) {
  ExpectRotated(Login({"--token", kHumanToken}), server.BaseURL());
  ExpectRotated(Login({"--token", kHumanToken}), server.BaseURL());
  const auto minted = Minted();
  ASSERT_EQ(minted.size(), 2u) << "the first token stays on the server";
  const std::string creds = testsupport::ReadFile(CredsPath());
  EXPECT_EQ(creds.find(minted[0].token), std::string::npos);
  ExpectTaskCommandsUse(minted[1].token);
}

// ---- Failures, one per step; each leaves the store untouched.

TEST_F(LoginE2E, NoWorkspace) {
  TempDir bare{"tolvy-e2e-bare"};
  server.ClearRequests();
  ProcessResult r = RunWith({"login", "--use-password"}, LoginEnv(), bare.path(), "owner\nowner-pass\n");
  ExpectFailure(r, "NOT_CONFIGURED", "no .tolvy.yml found — run `tolvy init` first");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(LoginE2E, UnparsableWorkspace) {
  WriteWorkspaceText("server: [unclosed\n");
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectFailureCode(r, "VALIDATION_ERROR");
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));
}

TEST_F(LoginE2E, SignInFailures) {
  server.ClearRequests();
  ProcessResult r = Login({"--username", "owner", "--password", "wrong"});
  ExpectFailureCode(r, "AUTH_ERROR");
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v2/login"));

  server.ClearRequests();
  r = Login({"--use-password"}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_text, "");
  // Nothing echoed the answers, so the prompts leave the line open; the
  // envelope still takes a line of its own, the last one.
  EXPECT_EQ(r.stderr_text, "Morvane username: Morvane password: \n"
                           "{\"code\":\"AUTH_ERROR\",\"error\":\"username and password are required for password "
                           "login\"}\n");
  EXPECT_THAT(RequestLines(), IsEmpty());
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));
}

TEST_F(LoginE2E, EnvelopeAfterAPromptIsTheLastLineWhateverStandardInputIs) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<int> closed;  // standard descriptors the caller left closed
    std::string input;
    std::string prompts;  // byte for byte, before the envelope's line
    std::string code;
  };
  const Case cases[] = {
      {"pipe at its end", {"--use-password"}, {}, "", "Morvane username: Morvane password: ", "AUTH_ERROR"},
      {"pipe with blank answers", {"--use-password"}, {}, "\n\n", "Morvane username: Morvane password: ",
       "AUTH_ERROR"},
      {"closed", {"--use-password"}, {0}, "", "Morvane username: ", "AUTH_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{TOLVY_BINARY, "login"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    ProcessResult r = testsupport::RunProcessWithClosed(c.closed, argv, LoginEnv(), repo.path(), c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text, "");
    ASSERT_THAT(r.stderr_text, StartsWith(c.prompts + "\n{"));
    const std::string last = r.stderr_text.substr(c.prompts.size() + 1);
    EXPECT_EQ(last.find('\n'), last.size() - 1) << r.stderr_text;
    const nlohmann::json envelope = nlohmann::json::parse(last, nullptr, false);
    ASSERT_TRUE(envelope.is_object()) << last;
    EXPECT_EQ(envelope["code"], c.code) << last;
  }
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));
}

// A thread that cannot be started (here the browser sign-in's callback
// server, under a limit of one process for the user) is an exception that
// reaches the top; it ends as the envelope, not through std::terminate.
TEST_F(LoginE2E, ThreadThatCannotStartEndsAsTheEnvelope) {
  std::vector<std::string> argv{"prlimit", "--nproc=1", "--"};
  Environment env = LoginEnv();
  if (::geteuid() == 0) {
    // Root is not bound by the limit: run as a user of this test alone, so
    // that the one process allowed is the binary itself.
    const std::string id = std::to_string(2'000'000'000u + static_cast<unsigned>(::getpid()) % 1'000'000u);
    argv.insert(argv.end(), {"setpriv", "--reuid", id, "--regid", id, "--clear-groups", "--"});
    ASSERT_EQ(::chown(repo.path().c_str(), std::stoul(id), std::stoul(id)), 0);
    ASSERT_EQ(::chown(repo.Path(".tolvy.yml").c_str(), std::stoul(id), std::stoul(id)), 0);
  }
  argv.insert(argv.end(), {TOLVY_BINARY, "login"});
  // The leak checker of a sanitizer build needs a thread of its own at exit.
  env["ASAN_OPTIONS"] = env.contains("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":detect_leaks=0" : "detect_leaks=0";
  server.ClearRequests();
  ProcessResult r = testsupport::RunProcess(argv, env, repo.path(), "", std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out) << "the callback server started after all: " << r.stderr_text;
  ExpectFailure(r, "UNKNOWN", std::system_error(EAGAIN, std::generic_category()).what());
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(LoginE2E, RoutesFailure) {
  server.InjectFault({.method = "GET", .path = "/api/v2/routes", .status = 500, .body = R"({"message":"boom"})"});
  server.ClearRequests();
  ProcessResult r = Login({"--token", kHumanToken});
  EXPECT_THAT(ExpectFailureCode(r, "UNKNOWN"), StartsWith("fetch /routes: "));
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/routes"));
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));

  // A refused human token is a routes failure too, reported the same way.
  server.ClearFaults();
  r = Login({"--token", "not-a-token"});
  EXPECT_THAT(ExpectFailureCode(r, "UNKNOWN"), StartsWith("fetch /routes: "));
}

TEST_F(LoginE2E, NothingOffered) {
  for (const nlohmann::json& routes : {nlohmann::json::object(), nlohmann::json{{"tokens", {{"create", nullptr}}}}}) {
    SCOPED_TRACE(routes.dump());
    server.SetRoutes(routes);
    server.ClearRequests();
    ProcessResult r = Login({"--token", kHumanToken});
    ExpectFailure(r, "UNKNOWN", "no API token permissions available");
    EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v2/routes"));
  }
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));
}

TEST_F(LoginE2E, MintingFailure) {
  server.InjectFault({.method = "POST", .path = "/api/v2/tokens", .status = 403, .body = R"({"message":"Forbidden"})"});
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectFailureCode(r, "AUTH_ERROR");
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));
}

TEST_F(LoginE2E, AnswerWithoutTokenText) {
  server.InjectFault({.method = "POST",
                      .path = "/api/v2/tokens",
                      .status = 201,
                      .body = R"j({"id":77,"title":"tolvy (rotated)","expires_at":"9999-12-31T00:00:00Z"})j"});
  ProcessResult r = Login({"--token", kHumanToken});
  ExpectFailure(r, "UNKNOWN", "POST /tokens did not return token plaintext");
  EXPECT_FALSE(testsupport::FileExists(CredsPath()));
}

TEST_F(LoginE2E, StoringFailureLeavesTheMintedToken) {
  // HOME/.config is a file: the credentials directory cannot be made.
  testsupport::WriteFile(home.Path(".config"), "not a directory");
  ProcessResult r = Login({"--token", kHumanToken});
  const std::string message = ExpectFailureCode(r, "UNKNOWN");
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(Minted().size(), 1u) << "minted before the store failed; nothing is undone";
}

TEST_F(LoginE2E, HelpTextAndFlags) {
  ProcessResult r = Login({"--help"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  const std::string longHelp =
      "Re-authenticates as you (the bot's owner) and mints a new API token\n"
      "for the bot configured in .tolvy.yml. The new token replaces the\n"
      "existing one in the credential store.\n"
      "\n"
      "The default flow is OAuth 2.0 Authorization Code + PKCE — open the\n"
      "URL tolvy prints, sign in, and paste the callback URL back. Use\n"
      "--token to paste in a personal API token, or --use-password / --username\n"
      "to force POST /login instead.\n"
      "\n"
      "Use this after revoking the bot's token in Morvane's UI, or any time\n"
      "you want to rotate.";
  EXPECT_EQ(longHelp.size(), 497u);
  EXPECT_THAT(r.stdout_text, StartsWith(longHelp + "\n"));
  for (const char* line : {"--password string", "your Morvane password (implies --use-password; prompted if empty)",
                           "--token string", "JWT or personal API token (skips OAuth/password)", "--totp string",
                           "TOTP code if your account requires 2FA", "--use-password",
                           "use POST /login instead of the default OAuth flow", "--username string",
                           "your Morvane username (implies --use-password)"}) {
    EXPECT_THAT(r.stdout_text, HasSubstr(line));
  }
  EXPECT_THAT(RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace tolvy::e2e
