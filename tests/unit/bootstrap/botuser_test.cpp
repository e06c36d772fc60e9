/*
 * Tests for choosing or creating the bot user that tolvy acts as, run against a FakeMorvane server
 * with a client logged in as alice. resolveBotUser first lists the caller's bots. A new name is
 * created at once. A name owned by the caller leads to a reuse question, and declining it leads to
 * a prompt for another name. A name taken by someone else prints a fresh random suggestion and
 * asks again, once per pass. Creation failures other than the taken case, lookup failures and
 * prompt read failures end the run with coded errors. ScriptedPrompter supplies the answers in
 * order and records each question it was asked; out_ collects every printed line. Normalising a
 * typed replacement, recognising the "taken" error and drawing random names are also tested on
 * their own.
 */
#include "bootstrap/botuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/fake_morvane.h"
#include "bootstrap/names.h"
#include "client/client.h"
#include "options_scripted_prompter.h"
#include "support/error.h"

namespace tolvy::bootstrap {
namespace {

using testing::ScriptedPrompter;
using testsupport::FakeMorvane;

const std::string kArrow = "  \u2192 ";
constexpr const char* kReuseQuestion = "Reuse it? [Y/n]: ";

// Two runs of the letters a to z joined by one hyphen, the shape of a readable
// name. Matched by hand: <regex> makes GCC 12 warn in the sanitizer build.
bool IsWordPair(std::string_view s) {
  // True only for a non-empty run made entirely of ASCII lowercase letters.
  auto letters = [](std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  // Splits at the first hyphen, so "red-fox" passes while "red-", "Red-fox" and "a-b-c" fail,
  // because the last one's right side still holds a hyphen.
  const size_t dash = s.find('-');
  return dash != std::string_view::npos && letters(s.substr(0, dash)) && letters(s.substr(dash + 1));
}

class BotUserTest : public ::testing::Test {
 protected:
  // The client authenticates with alice's token, so the bots it lists or creates belong to alice.
  void SetUp() override {
    alice_ = fake_.AddUser({.username = "alice", .password = "pw"});
    fake_.AddToken("tok", alice_);
    fake_.Start();
    client_ = client::New(fake_.BaseURL(), "tok");
  }

  Expected<client::BotUser> run(const std::string& name) {
    // "Repo" becomes part of the created bot's display name, as NewNameIsCreated checks with
    // "tolvy bot for Repo".
    return resolveBotUser(client_, name, "Repo", prompter_, &out_);
  }
  // Counts every POST to the bot endpoint, including the ones the server rejected as taken.
  size_t creations() { return fake_.RequestsTo("POST", "/api/v2/user/bots").size(); }
  // Every suggestion printed so far ("Suggestion: bot-<word>-<word>" and a
  // line feed), in order.
  std::vector<std::string> suggestions() const {
    constexpr std::string_view kLabel = "Suggestion: ";
    std::vector<std::string> found;
    const std::string_view text = out_.Str();
    // Each search restarts one character past the previous label, so consecutive suggestions are
    // all found.
    for (size_t at = text.find(kLabel); at != std::string_view::npos; at = text.find(kLabel, at + 1)) {
      const size_t start = at + kLabel.size();
      const size_t end = text.find('\n', start);
      // A label whose line has no line feed yet is not counted.
      if (end == std::string_view::npos) break;
      const std::string_view name = text.substr(start, end - start);
      // Only names of the form bot-word-word count, so names the user typed that follow a label
      // are not taken for suggestions.
      if (name.starts_with("bot-") && IsWordPair(name.substr(4))) found.emplace_back(name);
    }
    return found;
  }

  FakeMorvane fake_;
  client::Client client_;
  support::StringWriter out_;
  ScriptedPrompter prompter_;
  int64_t alice_ = 0;
};

TEST_F(BotUserTest, NewNameIsCreated) {
  // A free name is created without any question.
  auto got = run("bot-repo");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Username, "bot-repo");
  const auto bots = fake_.BotUsers(alice_);
  ASSERT_EQ(bots.size(), 1u);
  EXPECT_EQ(got->ID, bots[0].id);
  EXPECT_EQ(bots[0].name, "tolvy bot for Repo");
  EXPECT_EQ(out_.Str(), fmt::format("{}Created bot user \"bot-repo\" (id={})\n", kArrow, bots[0].id));
  EXPECT_TRUE(prompter_.asked.empty());
}

TEST_F(BotUserTest, OwnBotIsReused) {
  // The empty answer, end of input, " Y" and "yes" must all accept reuse; the leading space in "
  // Y" shows that answers are trimmed.
  for (std::vector<std::string> script : std::vector<std::vector<std::string>>{{""}, {}, {" Y"}, {"yes"}}) {
    SCOPED_TRACE(script.empty() ? "<end of input>" : "answer=" + script[0]);
    // Requests from earlier iterations are dropped, so creations() sees only this pass.
    fake_.ClearRequests();
    const int64_t id = fake_.AddBotUser(
        alice_, "bot-repo-" + std::to_string(script.size()) + (script.empty() ? "" : script[0].substr(0, 1)));
    // The name to resolve is read back from the fake rather than reused from the string built
    // above.
    const std::string name = fake_.GetUser(id)->username;
    out_.Clear();
    prompter_ = ScriptedPrompter(script);
    auto got = run(name);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->ID, id);
    EXPECT_EQ(got->Username, name);
    EXPECT_EQ(out_.Str(), fmt::format("Bot user \"{0}\" already exists and is owned by you.\n"
                                      "{1}Reusing existing bot user \"{0}\" (id={2})\n",
                                      name, kArrow, id));
    EXPECT_EQ(prompter_.asked, std::vector<std::string>{kReuseQuestion});
    EXPECT_EQ(creations(), 0u);
  }
}

TEST_F(BotUserTest, DecliningReuseAsksForAnotherName) {
  // "maybe" is treated like "n" here: there is no re-ask, and the flow moves straight to the
  // replacement prompt.
  for (const char* decline : {"n", "maybe"}) {
    SCOPED_TRACE(decline);
    fake_.AddBotUser(alice_, std::string("bot-") + decline);
    out_.Clear();
    // The second answer is trimmed and prefixed, so " fresh-n " becomes "bot-fresh-n".
    prompter_ = ScriptedPrompter({decline, std::string(" fresh-") + decline + " "});
    auto got = run(std::string("bot-") + decline);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Username, std::string("bot-fresh-") + decline);
    const auto shown = suggestions();
    ASSERT_EQ(shown.size(), 1u) << out_.Str();
    EXPECT_EQ(out_.Str(), fmt::format("Bot user \"bot-{0}\" already exists and is owned by you.\n"
                                      "Pick a different bot username.\n"
                                      "Suggestion: {1}\n"
                                      "{2}Created bot user \"bot-fresh-{0}\" (id={3})\n",
                                      decline, shown[0], kArrow, got->ID));
    // The replacement prompt shows the printed suggestion in brackets as its default.
    EXPECT_EQ(prompter_.asked,
              (std::vector<std::string>{kReuseQuestion, fmt::format("New bot username [{}]: ", shown[0])}));
  }
}

TEST_F(BotUserTest, ReplacementMustDiffer) {
  fake_.AddBotUser(alice_, "bot-repo");
  // Each answer normalises back to "bot-repo" by trimming and prefixing, and is refused before any
  // POST.
  for (const char* same : {"bot-repo", "repo", "  repo\t"}) {
    SCOPED_TRACE(same);
    prompter_ = ScriptedPrompter({"n", same});
    auto got = run("bot-repo");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Code(), ErrorCode::VALIDATION_ERROR);
    EXPECT_EQ(got.error().Message(), "new bot username must differ from \"bot-repo\"");
  }
  EXPECT_EQ(creations(), 0u);
}

TEST_F(BotUserTest, NameTakenByAnotherUserTakesTheSuggestion) {
  // A plain user holds the name, so it is not among alice's bots and creating it fails as taken.
  fake_.AddUser({.username = "bot-repo"});  // someone else's account
  // The empty script means end of input, which accepts the suggestion.
  auto got = run("bot-repo");               // end of input: the suggestion
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const auto shown = suggestions();
  ASSERT_EQ(shown.size(), 1u) << out_.Str();
  EXPECT_EQ(got->Username, shown[0]);
  EXPECT_EQ(out_.Str(), fmt::format("Bot username \"bot-repo\" is taken by another user.\n"
                                    "Suggestion: {0}\n"
                                    "{1}Created bot user \"{0}\" (id={2})\n",
                                    shown[0], kArrow, got->ID));
  // The suggestion was looked up before it was created.
  EXPECT_EQ(fake_.RequestsTo("GET", "/api/v2/user/bots").size(), 2u);
  // One failed POST for "bot-repo" and one successful POST for the suggestion.
  EXPECT_EQ(creations(), 2u);
}

TEST_F(BotUserTest, SeveralTakenNamesInARow) {
  // "bot-Bot-C" is taken so that the typed "Bot-C", which is prefixed but not lowercased, also
  // fails.
  for (const char* name : {"bot-a", "bot-b", "bot-Bot-C"}) fake_.AddUser({.username = name});
  prompter_ = ScriptedPrompter({"b", "Bot-C", "d"});
  auto got = run("bot-a");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Username, "bot-d");
  EXPECT_EQ(suggestions().size(), 3u) << "a fresh suggestion for every pass";
  // The typed name is sent as written, only prefixed.
  const auto posts = fake_.RequestsTo("POST", "/api/v2/user/bots");
  // Four POSTs in total: bot-a, bot-b and bot-Bot-C are refused, and bot-d succeeds.
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[2].JSON().value("username", ""), "bot-Bot-C");
  const std::string& text = out_.Str();
  EXPECT_NE(text.find("Bot username \"bot-a\" is taken by another user.\n"), std::string::npos);
  EXPECT_NE(text.find("Bot username \"bot-b\" is taken by another user.\n"), std::string::npos);
  EXPECT_NE(text.find("Bot username \"bot-Bot-C\" is taken by another user.\n"), std::string::npos);
}

TEST_F(BotUserTest, OtherCreationFailuresEndIt) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    ErrorCode want;
  };
  // A 409 carrying the taken wording still maps to CONFLICT, a 404 on creation maps to
  // BOT_USERS_UNAVAILABLE, and an unrelated 400 maps to VALIDATION_ERROR; none of them prompts or
  // prints.
  const Case cases[] = {
      {"409 is not the taken answer", 409, R"({"message":"A user with this username already exists."})",
       ErrorCode::CONFLICT},
      {"no bot-user endpoint", 404, R"({"message":"Not Found"})", ErrorCode::BOT_USERS_UNAVAILABLE},
      {"another 400", 400, R"({"message":"Bot usernames must start with \"bot-\"."})", ErrorCode::VALIDATION_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults persist on the fake, so the previous case's fault is removed before the next is
    // injected.
    fake_.ClearFaults();
    fake_.InjectFault({.method = "POST", .path = "/api/v2/user/bots", .status = c.status, .body = c.body});
    prompter_ = ScriptedPrompter();
    out_.Clear();
    auto got = run("bot-repo");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(AsCoded(got.error()).Code(), c.want) << got.error().Message();
    EXPECT_TRUE(prompter_.asked.empty());
    EXPECT_EQ(out_.Str(), "");
  }
}

TEST_F(BotUserTest, ServerWithoutBotUsersIsUnavailableAtTheLookup) {
  // The lookup's 404 is wrapped with the upgrade message while the cause keeps NOT_FOUND, and
  // nothing is created.
  fake_.SetBotUsersAvailable(false);
  auto got = run("bot-repo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::BOT_USERS_UNAVAILABLE);
  EXPECT_EQ(got.error().Message(), "this Morvane instance does not expose /user/bots \u2014 upgrade to a newer version");
  EXPECT_EQ(AsCoded(got.error().Cause()).Code(), ErrorCode::NOT_FOUND);
  EXPECT_EQ(creations(), 0u);
}

TEST_F(BotUserTest, LookupFailure) {
  // A 500 on the lookup becomes UNKNOWN, with "look up existing bots: " prefixed to the cause's
  // message.
  fake_.InjectFault({.method = "GET", .path = "/api/v2/user/bots", .status = 500, .body = R"({"message":"boom"})"});
  auto got = run("bot-repo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::UNKNOWN);
  ASSERT_TRUE(got.error().Cause());
  EXPECT_EQ(got.error().Message(), "look up existing bots: " + got.error().Cause().Message());
  EXPECT_EQ(creations(), 0u);
}

TEST_F(BotUserTest, ReadFailures) {
  fake_.AddBotUser(alice_, "bot-repo");
  Error failure = Errorf("read /dev/stdin: input/output error");

  // failAtEnd makes the prompter return this error once its answers run out; here that happens at
  // the reuse question.
  prompter_.failAtEnd = failure;
  auto got = run("bot-repo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::UNKNOWN);
  EXPECT_EQ(got.error().Message(), "read confirmation: read /dev/stdin: input/output error");
  EXPECT_TRUE(got.error().Cause().SameAs(failure));

  // With "n" consumed, the failure hits the username prompt instead; in both cases the same error
  // object stays reachable as the cause.
  prompter_ = ScriptedPrompter({"n"});
  prompter_.failAtEnd = failure;
  got = run("bot-repo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), ErrorCode::UNKNOWN);
  EXPECT_EQ(got.error().Message(), "read username: read /dev/stdin: input/output error");
  EXPECT_TRUE(got.error().Cause().SameAs(failure));
}

TEST(ReplacementNameTest, Normalisation) {
  struct Case {
    const char* answer;
    const char* want;
  };
  // A typed name is trimmed and gets "bot-" in front unless it already starts with lowercase
  // "bot-": "bot-" stays as is, while "bot" and "Bot-Foo" are prefixed.
  const Case cases[] = {
      {"foo", "bot-foo"},     {" bot-foo ", "bot-foo"}, {"Bot-Foo", "bot-Bot-Foo"},
      {"BOT-x", "bot-BOT-x"}, {"bot-", "bot-"},         {"bot", "bot-bot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedPrompter p({c.answer});
    auto got = promptForReplacementName(p, nullptr, "bot-old", false);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(UsernameTakenTest, Recognition) {
  using Code = ErrorCode;
  struct Case {
    Error err;
    bool want;
  };
  // Only VALIDATION_ERROR counts, and only when the message holds "username already exists" or
  // "user with this username" in any case; other codes, uncoded errors, other wording and the
  // empty Error are rejected.
  const Case cases[] = {
      {NewCoded(Code::VALIDATION_ERROR, "POST /user/bots: 400 A user with this username already exists."), true},
      {NewCoded(Code::VALIDATION_ERROR, "USERNAME ALREADY EXISTS"), true},
      {NewCoded(Code::VALIDATION_ERROR, "a User With This Username is here"), true},
      {NewCoded(Code::CONFLICT, "A user with this username already exists."), false},
      {NewCoded(Code::UNKNOWN, "username already exists"), false},
      {NewCoded(Code::VALIDATION_ERROR, "username is taken"), false},
      {Errorf("username already exists"), false},
      {Error(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    EXPECT_EQ(isUsernameTakenErr(c.err), c.want);
  }
}

TEST(RandomNameTest, ReadableAndVaried) {
  std::set<std::string> seen;
  // Every draw must have the word-hyphen-word shape, and more than 100 of the 200 must differ.
  for (int i = 0; i < 200; ++i) {
    const std::string name = RandomReadableName();
    EXPECT_TRUE(IsWordPair(name)) << name;
    seen.insert(name);
  }
  // 4096 combinations: 200 draws from a working random source give far more than a handful.
  EXPECT_GT(seen.size(), 100u);
}

}  // namespace
}  // namespace tolvy::bootstrap
