/*
 * Tests how AcquireHumanToken picks a sign-in and what each path sends, against a fake Morvane
 * server started for each test. A given token is returned untouched. A username, a password or
 * UsePassword leads to password login, which asks a ScriptedPrompter, or a StdPrompter reading a
 * pipe, for whatever is missing. Otherwise the browser flow runs through BrowserStub and ends in
 * one token exchange. Each case clears the fake's recorded requests first, so the number of login
 * calls afterwards shows which path ran.
 */
#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>

#include "auth/auth.h"
#include "browser_stub.h"
#include "support/error.h"
#include "support/fake_morvane.h"

namespace tolvy::auth {
namespace {

using namespace std::chrono_literals;
using teststub::BrowserStub;
using testsupport::FakeMorvane;

// Answers questions from a script and records what was asked.
class ScriptedPrompter : public Prompter {
 public:
  // Both reads go through next, so asked records the questions in the order they were put.
  Expected<std::string> ReadLine(std::string_view prompt) override { return next("line", prompt); }
  Expected<std::string> ReadPassword(std::string_view prompt) override { return next("password", prompt); }

  std::deque<Expected<std::string>> answers;
  std::vector<std::string> asked;  // "line:<prompt>" / "password:<prompt>"

 private:
  // Answers are handed out in order; running out gives an error instead of blocking, so a test
  // that asks more than it scripted fails.
  Expected<std::string> next(const char* kind, std::string_view prompt) {
    asked.push_back(std::string(kind) + ":" + std::string(prompt));
    if (answers.empty()) return Fail(Errorf("no scripted answer"));
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // alice's password has blanks at both ends to show that passwords are sent unchanged; otto
    // also needs the one-time code.
    fake_.AddUser({.username = "alice", .password = " pw "});
    fake_.AddUser({.username = "otto", .password = "pw", .totp = "123456"});
    fake_.Start();
    client_ = client::New(fake_.BaseURL(), "");
  }

  // Counts the password logins the fake recorded since the last ClearRequests.
  size_t logins() { return fake_.RequestsTo("POST", "/api/v2/login").size(); }
  // The session token the fake issued for the last login.
  std::string lastIssued() { return fake_.Tokens().back().token; }

  FakeMorvane fake_;
  client::Client client_;
  ScriptedPrompter prompter_;
};

TEST_F(SignInTest, WhichSignInRuns) {
  struct Case {
    const char* name;
    LoginOptions opts;
    std::vector<std::string> answers;
    std::string want;  // "token:<text>", "password", "browser"
    std::vector<std::string> asked;
  };
  // A token is returned as given, even one of only blanks, with no request and no browser, and it
  // wins over the password options next to it. The other cases show what gets asked: UsePassword
  // asks for both values, a name or a password alone asks for the other, and a one-time code
  // without a username leaves the choice to the browser.
  const Case cases[] = {
      {"token of blanks", {.Token = "  ", .UsePassword = true, .Username = "alice", .Password = " pw "}, {}, "token:  ", {}},
      {"both given", {.Username = "alice", .Password = " pw "}, {}, "password", {}},
      {"use-password asks for both", {.UsePassword = true}, {"alice", " pw "}, "password",
       {"line:Morvane username: ", "password:Morvane password: "}},
      {"use-password with name asks password only", {.UsePassword = true, .Username = "alice"}, {" pw "}, "password",
       {"password:Morvane password: "}},
      {"name alone asks the password", {.Username = "alice"}, {" pw "}, "password", {"password:Morvane password: "}},
      {"password alone asks the name", {.Password = " pw "}, {"alice"}, "password", {"line:Morvane username: "}},
      {"name and code ask the password", {.Username = "otto", .TOTP = "123456"}, {"pw"}, "password",
       {"password:Morvane password: "}},
      {"code alone", {.TOTP = "123456"}, {}, "browser", {}},
      {"nothing", {}, {}, "browser", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.ClearRequests();
    prompter_.asked.clear();
    prompter_.answers.assign(c.answers.begin(), c.answers.end());
    support::StringWriter out;
    LoginOptions opts = c.opts;
    opts.Out = &out;
    BrowserStub browser;
    // The stub follows the authorization redirect to the callback, and Wait bounds how long the
    // flow waits for that result.
    auto token = AcquireHumanToken(client_, opts, &prompter_, {.Opener = &browser, .Wait = 5s});
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_EQ(prompter_.asked, c.asked);
    if (c.want.starts_with("token:")) {
      EXPECT_EQ(*token, c.want.substr(6));
      EXPECT_TRUE(fake_.Requests().empty());
      EXPECT_TRUE(browser.opened.empty());
    } else if (c.want == "password") {
      EXPECT_EQ(logins(), 1u);
      EXPECT_EQ(*token, lastIssued());
      EXPECT_TRUE(browser.opened.empty());
      // Password login prints nothing to Out.
      EXPECT_EQ(out.Str(), "");
    } else {
      EXPECT_EQ(logins(), 0u);
      ASSERT_EQ(browser.opened.size(), 1u);
      EXPECT_NE(out.Str().find(browser.opened[0]), std::string::npos);  // the instructions went to Out
      EXPECT_EQ(*token, lastIssued());
      // The browser flow ends in exactly one exchange at the token endpoint.
      EXPECT_EQ(fake_.RequestsTo("POST", "/api/v2/oauth/token").size(), 1u);
    }
  }
}

TEST_F(SignInTest, PasswordLoginSendsWhatWasGivenOrTyped) {
  struct Case {
    const char* name;
    LoginOptions opts;
    std::vector<std::string> answers;
    nlohmann::json body;
  };
  // A typed username is trimmed of spaces, a tab, a no-break space and a carriage return, while a
  // username given in the options keeps its spaces. In each case the password is sent untrimmed,
  // totp_passcode appears only when a code was given, and long_token is true.
  const Case cases[] = {
      {"typed name is trimmed, password is not", {.UsePassword = true}, {" \t alice \u00a0\r", " pw "},
       {{"username", "alice"}, {"password", " pw "}, {"long_token", true}}},
      {"given name is sent unchanged", {.UsePassword = true, .Username = "  alice  "}, {" pw "},
       {{"username", "  alice  "}, {"password", " pw "}, {"long_token", true}}},
      {"one-time code only when given", {.Username = "otto", .Password = "pw", .TOTP = "123456"}, {},
       {{"username", "otto"}, {"password", "pw"}, {"totp_passcode", "123456"}, {"long_token", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.ClearRequests();
    prompter_.answers.assign(c.answers.begin(), c.answers.end());
    (void)loginWithPassword(client_, c.opts, prompter_);
    auto sent = fake_.RequestsTo("POST", "/api/v2/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].JSON(), c.body);
    EXPECT_EQ(sent[0].content_type, "application/json");
  }
}

TEST_F(SignInTest, PasswordLoginFailures) {
  struct Case {
    const char* name;
    LoginOptions opts;
    std::vector<Expected<std::string>> answers;
    std::string message;
    bool requested;
  };
  auto eof = Error::Plain("EOF");
  // A prompter failure is wrapped as read username or read password and stops before any request.
  // Answers that are empty once the name is trimmed give the required-fields message. Only the
  // wrong password reaches the server, and its message is not checked.
  const Case cases[] = {
      {"username read fails", {.UsePassword = true}, {Fail(Errorf("write /dev/stderr: broken pipe"))},
       "read username: write /dev/stderr: broken pipe", false},
      {"password read hits EOF", {.UsePassword = true}, {"alice", Fail(eof)}, "read password: EOF", false},
      {"empty answers", {.UsePassword = true}, {"  ", "x"}, "username and password are required for password login",
       false},
      {"empty password", {.UsePassword = true, .Username = "alice"}, {""},
       "username and password are required for password login", false},
      {"wrong password", {.Username = "alice", .Password = "pw"}, {}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.ClearRequests();
    prompter_.answers.assign(c.answers.begin(), c.answers.end());
    auto token = AcquireHumanToken(client_, c.opts, &prompter_);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
    if (!c.message.empty()) {
      EXPECT_EQ(token.error().Message(), c.message);
    }
    EXPECT_EQ(logins(), c.requested ? 1u : 0u);
  }
  // The prompter's error stays reachable as the cause.
  prompter_.answers = {"alice", Fail(eof)};
  auto token = AcquireHumanToken(client_, {.UsePassword = true}, &prompter_);
  ASSERT_FALSE(token);
  // Is follows the wrapping back to the prompter's own EOF error.
  EXPECT_TRUE(token.error().Is(eof));
}

TEST_F(SignInTest, RefusedLoginIsTheClientsError) {
  auto token = AcquireHumanToken(client_, {.Username = "alice", .Password = "wrong"}, &prompter_);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
  EXPECT_NE(token.error().Message().find("Wrong username or password."), std::string::npos)
      << token.error().Message();
  // The server's refusal text is passed on, and the password must not appear in the message.
  EXPECT_EQ(token.error().Message().find(" pw "), std::string::npos);
}

TEST_F(SignInTest, LoginAnswerWithoutTokenFails) {
  for (std::string body : {"{}", "{\"token\":\"\"}"}) {
    // Makes the next login answer 200 once with a body that has no token or an empty one.
    fake_.InjectFault({.method = "POST", .path = "/api/v2/login", .status = 200, .body = body, .times = 1});
    auto token = AcquireHumanToken(client_, {.Username = "alice", .Password = " pw "}, &prompter_);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
    EXPECT_EQ(token.error().Message(), "login returned empty token");
  }
}

TEST_F(SignInTest, StandardPrompterAtEndOfInputMakesNoRequest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  support::StringWriter prompts;
  StdPrompter std_prompter({.inputFD = fds[0], .prompts = &prompts});
  support::StringWriter out;
  auto token = AcquireHumanToken(client_, {.UsePassword = true, .Out = &out}, &std_prompter);
  ::close(fds[0]);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Code(), ErrorCode::AUTH_ERROR);
  // Both prompts are still shown, and end of input shows up as missing values rather than as a
  // read failure, so no request is made.
  EXPECT_EQ(token.error().Message(), "username and password are required for password login");
  EXPECT_EQ(prompts.Str(), "Morvane username: Morvane password: ");
  EXPECT_EQ(out.Str(), "");
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(SignInTest, TypedAnswersThroughTheStandardPrompter) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The username line ends in CR LF and is trimmed to alice; the password line keeps its blanks,
  // which matches alice's password in the fake.
  std::string typed = "  alice  \r\n pw \n";
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  support::StringWriter prompts;
  StdPrompter std_prompter({.inputFD = fds[0], .prompts = &prompts});
  auto token = AcquireHumanToken(client_, {.UsePassword = true}, &std_prompter);
  ::close(fds[0]);
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(*token, lastIssued());
  EXPECT_EQ(prompts.Str(), "Morvane username: Morvane password: ");
}

}  // namespace
}  // namespace tolvy::auth
