/*
 * Tests the login command's bot-token rotation, its flag binding and its command record. The
 * RotateBotToken fixture starts a FakeMorvane server with an owner, a bot user owned by that owner
 * and a "human" token, and points the config at the server URL with two extra slashes. Env()
 * passes the fixture's scripted prompter, in-memory store and string writer to rotateBotToken
 * without handing over ownership. Each test runs rotateBotToken once, then checks the tokens
 * minted on the server, the requests it received, the Set calls the store recorded and the text on
 * the error writer.
 */
#include "commands/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "../../support/fake_morvane.h"
#include "support/error.h"

namespace tolvy::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::FakeMorvane;

// Answers the questions from a script and records the prompts.
class ScriptedPrompter : public auth::Prompter {
 public:
  // Answers are used front first, one for each prompt, whether the prompt is a plain line or a
  // password.
  explicit ScriptedPrompter(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  Expected<std::string> ReadLine(std::string_view prompt) override { return next(prompt); }
  Expected<std::string> ReadPassword(std::string_view prompt) override { return next(prompt); }
  std::vector<std::string> prompts;

 private:
  // Every prompt is recorded, even after the script runs out. From then on the answer is an empty
  // string, never an error. With {"  owner ", "pw"}, the first call returns "  owner ", the second
  // "pw" and a third "".
  Expected<std::string> next(std::string_view prompt) {
    prompts.emplace_back(prompt);
    if (answers_.empty()) return std::string();
    std::string a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::deque<std::string> answers_;
};

// Keeps what it is given, or refuses with a fixed error.
class MemoryStore : public credentials::Store {
 public:
  // Get always fails with ErrNotFound, so a token stored earlier can never be read back.
  Expected<std::string> Get(std::string_view, std::string_view) override { return Fail(credentials::ErrNotFound); }
  std::string Name() const override { return "memory"; }
  // The call is recorded before the refusal is returned, so tests see the attempt even when it
  // fails. A default-constructed refusal reads as success, and the success tests rely on that.
  Error Set(std::string_view server, std::string_view account, std::string_view token) override {
    calls.push_back({std::string(server), std::string(account), std::string(token)});
    return refusal;
  }
  struct Call {
    std::string server, account, token;
  };
  std::vector<Call> calls;
  Error refusal;
};

// Every write fails, so the tests can check that rotation ignores a failed closing line.
class BrokenWriter : public support::Writer {
 public:
  Error Write(std::string_view) override { return Errorf("write /dev/stderr: broken pipe"); }
};

class RotateBotToken : public ::testing::Test {
 protected:
  // The owner's password "pw" serves the password test, the "human" token serves the token tests,
  // and the bot is the user whose token gets rotated.
  RotateBotToken() {
    server.Start();
    owner = server.AddUser({.username = "owner", .password = "pw"});
    bot = server.AddBotUser(owner, "bot-repo");
    server.AddToken("human", owner);
    // The two extra slashes let tests tell the server text as written (used as the store key and
    // in output) apart from the URL the client actually requests.
    cfg.Server = server.BaseURL() + "//";
    cfg.Bot = {.Username = "bot-repo", .UserID = bot};
  }
  // The fixture's prompter, store and writer as the command's dependencies.
  Deps Env() {
    // Each shared_ptr uses the aliasing constructor with an empty owner. It points at a fixture
    // member but never deletes it, so the fixture must outlive the returned Deps.
    return Deps{
        .Store = std::shared_ptr<credentials::Store>(std::shared_ptr<void>(), &store),
        .NewClient = [](std::string_view server, std::string_view token) { return client::New(server, token); },
        .Err = &out,
        .Prompter = std::shared_ptr<auth::Prompter>(std::shared_ptr<void>(), &prompter),
    };
  }
  // Keeps only tokens flagged api_token. The tests expect exactly one after a single rotation, so
  // the "human" token seeded in the constructor is not among them.
  std::vector<testsupport::FakeToken> Minted() const {
    std::vector<testsupport::FakeToken> found;
    for (const auto& t : server.Tokens()) {
      if (t.api_token) found.push_back(t);
    }
    return found;
  }

  FakeMorvane server;
  int64_t owner = 0, bot = 0;
  config::Config cfg;
  // It starts with no answers, so a test that expects no prompting would see any prompt recorded
  // here.
  ScriptedPrompter prompter{{}};
  MemoryStore store;
  support::StringWriter out;
};

// A given token means no prompting. The store key is cfg.Server unchanged, with "//" included, the
// account is the bot's username and the stored token is the one just minted.
TEST_F(RotateBotToken, StoresUnderTheServerTextAsWritten) {
  Deps env = Env();
  ASSERT_FALSE(rotateBotToken(cfg, {.token = "human"}, env));
  ASSERT_EQ(Minted().size(), 1u);
  ASSERT_EQ(store.calls.size(), 1u);
  EXPECT_EQ(store.calls[0].server, server.BaseURL() + "//");
  EXPECT_EQ(store.calls[0].account, "bot-repo");
  EXPECT_EQ(store.calls[0].token, Minted()[0].token);
  EXPECT_EQ(out.Str(), "Rotated token for bot-repo on " + server.BaseURL() + "//\n");
  EXPECT_THAT(prompter.prompts, IsEmpty());
  // The client dropped the trailing slashes.
  for (const auto& req : server.Requests()) EXPECT_EQ(req.path.rfind("/api/v2/", 0), 0u) << req.path;
}

// With usePassword set, the username prompt comes before the password prompt. The answer "  owner
// " reaches the server trimmed, as "owner".
TEST_F(RotateBotToken, UsesTheGivenPrompter) {
  ScriptedPrompter answers{{"  owner ", "pw"}};
  Deps env = Env();
  // This replaces the prompter after Env(), so the command reads the local script instead of the
  // fixture's empty one.
  env.Prompter = std::shared_ptr<auth::Prompter>(std::shared_ptr<void>(), &answers);
  ASSERT_FALSE(rotateBotToken(cfg, {.usePassword = true, .totp = ""}, env));
  EXPECT_THAT(answers.prompts, ElementsAre("Morvane username: ", "Morvane password: "));
  EXPECT_EQ(server.Requests().at(0).JSON()["username"], "owner");
}

// Minting happens before storing. A store refusal therefore leaves the new token on the server,
// comes back as the very same Error object with no code, and stops the closing line from being
// written.
TEST_F(RotateBotToken, StoreFailureReturnedUnchangedAfterMinting) {
  store.refusal = Errorf("file: mkdir /nowhere: permission denied");
  Deps env = Env();
  Error err = rotateBotToken(cfg, {.token = "human"}, env);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.SameAs(store.refusal)) << "returned unchanged";
  EXPECT_FALSE(err.Code().has_value());
  EXPECT_EQ(err.Message(), "file: mkdir /nowhere: permission denied");
  EXPECT_EQ(Minted().size(), 1u) << "the minted token stays on the server";
  EXPECT_EQ(out.Str(), "") << "no closing line on failure";
}

// A 503 from the routes endpoint ends the rotation before anything is stored. The error has the
// UNKNOWN code and a message made of "fetch /routes: " followed by its cause's message.
TEST_F(RotateBotToken, RoutesFailureKeepsItsCause) {
  server.InjectFault({.path = "/api/v2/routes", .status = 503, .body = R"({"message":"down"})"});
  Deps env = Env();
  Error err = rotateBotToken(cfg, {.token = "human"}, env);
  ASSERT_TRUE(err);
  ASSERT_TRUE(err.Code().has_value());
  EXPECT_EQ(CodeName(*err.Code()), "UNKNOWN");
  ASSERT_TRUE(err.Cause());
  EXPECT_EQ(err.Message(), "fetch /routes: " + err.Cause().Message());
  EXPECT_THAT(store.calls, IsEmpty());
}

// Rotation still succeeds and stores once, even though writing the closing line to Err fails.
TEST_F(RotateBotToken, ClosingLineWriteFailureIgnored) {
  BrokenWriter broken;
  Deps env = Env();
  env.Err = &broken;
  EXPECT_FALSE(rotateBotToken(cfg, {.token = "human"}, env));
  EXPECT_EQ(store.calls.size(), 1u);
}

// Flag values are copied into the options untrimmed, a stray positional word does not fail
// parsing, and Options passes the writer pointer through. With no flags at all, the token is empty
// and usePassword is false.
TEST(LoginFlags, ParsedFlagsGoUnchangedIntoTheOptions) {
  cli::FlagSet flags;
  loginFlags f;
  f.bind(flags);
  ASSERT_FALSE(flags.Parse(
      {"--token", " t ", "--use-password", "--username", " u ", "--password", " p ", "--totp", "123456", "extra"}));
  support::StringWriter w;
  const auth::LoginOptions opts = f.Options(&w);
  EXPECT_EQ(opts.Token, " t ");
  EXPECT_TRUE(opts.UsePassword);
  EXPECT_EQ(opts.Username, " u ");
  EXPECT_EQ(opts.Password, " p ");
  EXPECT_EQ(opts.TOTP, "123456");
  EXPECT_EQ(opts.Out, &w);

  cli::FlagSet bare;
  loginFlags b;
  b.bind(bare);
  ASSERT_FALSE(bare.Parse({}));
  const auth::LoginOptions none = b.Options(nullptr);
  EXPECT_EQ(none.Token, "");
  EXPECT_FALSE(none.UsePassword);
}

// "login" has no aliases, a Long text of 497 bytes and no argument validator. Its five flags come
// in a fixed order, none has a shorthand, and use-password is boolean.
TEST(NewLoginCmd, Record) {
  Deps d;
  cli::Command cmd = newLoginCmd(d);
  EXPECT_EQ(cmd.Use(), "login");
  EXPECT_THAT(cmd.Aliases(), IsEmpty());
  EXPECT_EQ(cmd.Short(), "Mint a fresh API token for the bot user (rotation)");
  EXPECT_EQ(cmd.Long().size(), 497u);
  EXPECT_FALSE(cmd.Record().Args.IsSet()) << "extra words are accepted and ignored";
  std::vector<std::string> names;
  for (const auto& f : cmd.Flags().All()) {
    names.push_back(f->Name());
    EXPECT_EQ(f->Shorthand(), '\0');
  }
  EXPECT_THAT(names, ElementsAre("token", "use-password", "username", "password", "totp"));
  EXPECT_EQ(cmd.Flags().Lookup("use-password")->Kind(), cli::FlagKind::kBool);
}

}  // namespace
}  // namespace tolvy::commands
