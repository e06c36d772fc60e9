// The onboarding sequence in-process against the stand-in server, with a
// scripted prompter, a token store in memory and a given repository root.
#include "bootstrap/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "init_test_support.h"
#include "support/error.h"
#include "support/fake_morvane.h"
#include "support/files.h"

namespace tolvy::bootstrap {
namespace {

using testsupport::FakeMorvane;
using testutil::MemoryStore;
using testutil::ScriptedPrompter;

// Exercises the onboarding steps: bot-username normalization and validation, conflict detection on
// error chains, the overwrite question for an existing config file, and complete Init runs against
// an in-process fake server. Each InitSequence test seeds an owner with a "human" token and a
// five-bucket Kanban project, then points Options at a temporary repository root, a
// ScriptedPrompter and a MemoryStore. The prompter writes its questions into the same StringWriter
// that receives the progress lines, so one expected transcript checks both the order of questions
// and the order of steps. A picker that always fails catches any run that falls into interactive
// project choice. CodeOf reads a code through AsCoded so wrapped errors can be compared by code.
std::optional<ErrorCode> CodeOf(const Error& err) { return AsCoded(err).Code(); }

// Each wished name is normalized with an empty suggestion and then validated. The prefix is added
// only when the name lacks the exact lowercase "bot-", so "Bot-foo" becomes "bot-Bot-foo" and then
// fails the pattern on its uppercase letters. Only an all-digit suffix after "link-share-" is
// reserved: "-12" is refused, while "-1a", "-12x" and an empty suffix pass.
TEST(BotUsernameRules, NormalizeThenValidate) {
  struct Case {
    const char* wished;
    const char* normalized;
    const char* problem;  // nullptr: valid; "pattern" or "reserved"
  };
  const Case cases[] = {
      {"foo", "bot-foo", nullptr},
      {"bot-a", "bot-a", nullptr},
      {"bot-1.x_y-z", "bot-1.x_y-z", nullptr},
      {"a", "bot-a", nullptr},
      {"Bot-foo", "bot-Bot-foo", "pattern"},
      {"bot-", "bot-", "pattern"},
      {"bot-.x", "bot-.x", "pattern"},
      {"bot-_x", "bot-_x", "pattern"},
      {"bot-a\n", "bot-a\n", "pattern"},
      {"bot-a b", "bot-a b", "pattern"},
      {"bot-\xC3\xA9", "bot-\xC3\xA9", "pattern"},
      {"bot-aB", "bot-aB", "pattern"},
      {"BOT-x", "bot-BOT-x", "pattern"},
      {"bot-link-share-12", "bot-link-share-12", "reserved"},
      {"link-share-7", "bot-link-share-7", "reserved"},
      {"bot-link-share-", "bot-link-share-", nullptr},
      {"bot-link-share-1a", "bot-link-share-1a", nullptr},
      {"bot-link-share-12x", "bot-link-share-12x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wished);
    // Normalizing first means validation sees the final name: "link-share-7" becomes
    // "bot-link-share-7" and is then refused as reserved.
    const std::string name = normalizeBotUsername(c.wished, "");
    EXPECT_EQ(name, c.normalized);
    const Error err = validateBotUsername(name);
    if (c.problem == nullptr) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Code(), ErrorCode::VALIDATION_ERROR);
    // The message quotes the name; only the newline case is expected escaped as backslash-n, and
    // every other name, the non-ASCII one included, is expected byte for byte.
    const std::string quoted = "\"" + std::string(name == "bot-a\n" ? "bot-a\\n" : name) + "\"";
    if (std::string(c.problem) == "pattern") {
      EXPECT_EQ(err.Message(), "invalid bot username " + quoted +
                                   ": must start with `bot-` and contain only lowercase letters, digits, hyphens, "
                                   "underscores, and dots");
    } else {
      EXPECT_EQ(err.Message(),
                "invalid bot username " + quoted + ": `link-share-N` is reserved by Morvane for share-link users");
    }
  }
  // With an empty wish the suggestion comes back unchanged, even one that lacks the prefix, so it
  // skips normalization.
  EXPECT_EQ(normalizeBotUsername("", "bot-suggested"), "bot-suggested");
  EXPECT_EQ(normalizeBotUsername("", "odd"), "odd");  // the suggestion is taken as it is
}

// Only a CONFLICT code counts: plain text saying "conflict" does not. WrapErrorf keeps the inner
// code visible, while WrapCoded with UNKNOWN puts a coded error outermost and hides the inner
// CONFLICT.
TEST(IsConflictErr, LooksAtTheFirstCodedError) {
  const Error conflict = NewCoded(ErrorCode::CONFLICT, "HTTP 409");
  EXPECT_FALSE(isConflictErr(Error()));
  EXPECT_FALSE(isConflictErr(Error::Plain("conflict")));
  EXPECT_TRUE(isConflictErr(conflict));
  EXPECT_TRUE(isConflictErr(WrapErrorf(conflict, "share: {}", conflict)));
  EXPECT_FALSE(isConflictErr(WrapCoded(ErrorCode::UNKNOWN, conflict, "outer")));
  EXPECT_FALSE(isConflictErr(NewCoded(ErrorCode::NOT_FOUND, "gone")));
}

// The prompter copies each question into transcript_, so a test can compare the exact question
// text; the temporary directory holds the config files being checked.
class OverwriteCheck : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{"tolvy-overwrite"};
  support::StringWriter transcript_;
  ScriptedPrompter prompter_{&transcript_};
};

TEST_F(OverwriteCheck, AnswersToTheQuestion) {
  Options opts;
  opts.ConfigPath = dir_.Path(".tolvy.yml");
  testsupport::WriteFile(opts.ConfigPath, "server: x\n");
  // The question names the path and what gets replaced; its default is no.
  const std::string question =
      opts.ConfigPath + " already exists. Overwrite (token + project + view get replaced)? [y/N]: ";
  struct Case {
    std::optional<std::string> answer;  // nullopt: end of input
    bool accepted;
  };
  // Only y or yes is accepted, in any case and with surrounding whitespace trimmed. An empty
  // answer, no, near-misses such as "yess" or "y y", and end of input all refuse.
  const Case cases[] = {{"y", true},  {"Y", true},   {"  yes \t", true}, {"YES", true},  {"", false},
                        {"n", false}, {"no", false}, {"yess", false},    {"y y", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("<eof>"));
    // Cleared per case so the transcript holds exactly one question.
    transcript_.Clear();
    if (c.answer) prompter_.Answer(*c.answer);
    // For the end-of-input case no answer is queued, so the prompter returns an empty string, as
    // it does past its script.
    const Error err = confirmOverwriteExistingConfig(opts, prompter_);
    EXPECT_EQ(transcript_.Str(), question);
    if (c.accepted) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    // A refusal is reported as CONFLICT, not as a validation error.
    EXPECT_EQ(err.Code(), ErrorCode::CONFLICT);
    EXPECT_EQ(err.Message(),
              "refusing to overwrite " + opts.ConfigPath + " without confirmation (delete the file to re-init)");
  }

  // A read failure is wrapped with "read overwrite confirmation: ", coded UNKNOWN, and keeps the
  // prompter's error as its cause.
  prompter_.FailNext("input gone");
  const Error failed = confirmOverwriteExistingConfig(opts, prompter_);
  EXPECT_EQ(failed.Code(), ErrorCode::UNKNOWN);
  EXPECT_EQ(failed.Message(), "read overwrite confirmation: input gone");
  EXPECT_EQ(failed.Cause().Message(), "input gone");

  // With the override nothing is asked.
  transcript_.Clear();
  // The override skips the question entirely, even though the file still exists.
  opts.OverwriteExistingConfig = true;
  EXPECT_FALSE(confirmOverwriteExistingConfig(opts, prompter_));
  EXPECT_EQ(transcript_.Str(), "");
}

// A missing file and a path whose parent is a regular file both count as absent, so nothing is
// asked; a directory counts as existing.
TEST_F(OverwriteCheck, PathsThatCannotBeExaminedCountAsAbsent) {
  testsupport::WriteFile(dir_.Path("plain-file"), "");
  // Also a directory counts as existing: it is asked about like a file.
  ::mkdir(dir_.Path("dir.yml").c_str(), 0755);
  for (const std::string& path : {dir_.Path("missing.yml"), dir_.Path("plain-file/.tolvy.yml")}) {
    Options opts;
    opts.ConfigPath = path;
    EXPECT_FALSE(confirmOverwriteExistingConfig(opts, prompter_));
  }
  EXPECT_TRUE(prompter_.asked.empty());
  Options opts;
  opts.ConfigPath = dir_.Path("dir.yml");
  // Nothing is queued, so the empty answer refuses and the directory yields CONFLICT.
  EXPECT_EQ(confirmOverwriteExistingConfig(opts, prompter_).Code(), ErrorCode::CONFLICT);
}

class InitSequence : public ::testing::Test {
 protected:
  // The buckets are seeded in a fixed order and their ids are kept to compare against the written
  // config. ProjectID is given, so the picker is never needed, and NoHooks keeps the agent hook
  // questions out of the tests that do not set it back.
  void SetUp() override {
    owner_ = fake_.AddUser({.username = "owner", .name = "Owner", .password = "pw"});
    fake_.AddToken("human", owner_);
    auto seed = fake_.SeedKanbanProject({.title = "Project", .identifier = "PROJ"},
                                        {"Todo", "In Progress", "In Review", "Done", "Scrapped"});
    project_ = seed.project_id;
    view_ = seed.view_id;
    ids_ = seed.bucket_ids;
    fake_.Start();
    ::mkdir(root_.c_str(), 0755);
    opts_.ConfigPath = root_ + "/.tolvy.yml";
    opts_.Server = fake_.BaseURL();
    opts_.HumanToken = "human";
    opts_.ProjectID = project_;
    opts_.NoHooks = true;
    opts_.Out = &out_;
    opts_.RepoRoot = root_;
    opts_.Prompter = &prompter_;
    opts_.Store = &store_;
    // Any call to the picker fails with this message, which makes an unintended interactive choice
    // show up in the test's error.
    opts_.Pick = [](std::span<const client::Project* const>) -> Expected<picker::Result> {
      return Fail(Error::Plain("the picker must not run"));
    };
  }

  // Builds an expected progress line: two spaces, the arrow, the text and a newline, the same
  // shape that progress() writes.
  std::string Progress(const std::string& text) const { return "  \u2192 " + text + "\n"; }
  std::string BotID(const std::string& name) const {
    auto u = fake_.FindUser(name);
    return u ? std::to_string(u->id) : "?";
  }

  FakeMorvane fake_;
  int64_t owner_ = 0, project_ = 0, view_ = 0;
  std::vector<int64_t> ids_;
  testsupport::TempDir dir_{"tolvy-init"};
  // root_ is built from dir_, so dir_ must stay declared above it; the members are initialized in
  // declaration order.
  const std::string root_ = dir_.Path("my_repo");
  support::StringWriter out_;
  // The prompter shares out_ with the progress output, so questions and progress lines interleave
  // in one transcript.
  ScriptedPrompter prompter_{&out_};
  MemoryStore store_;
  Options opts_;
};

TEST_F(InitSequence, CompleteRunWritesWhatItPromises) {
  // The server is given with surrounding spaces, no scheme and a trailing slash; Init turns it
  // into the fake's base URL and writes that back into opts_.Server.
  opts_.Server = "  127.0.0.1:" + std::to_string(fake_.Port()) + "/ ";
  auto res = Init(&opts_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();

  const std::string base = fake_.BaseURL();
  EXPECT_EQ(opts_.Server, base);  // the caller's record holds the discovered base URL
  // The bot name comes from the repository root's directory name: "my_repo" becomes "bot-my-repo",
  // with the underscore turned into a hyphen.
  const auto bot = fake_.FindUser("bot-my-repo");
  ASSERT_TRUE(bot.has_value());
  EXPECT_EQ(bot->bot_owner_id, owner_);
  EXPECT_EQ(bot->name, "tolvy bot for Project");
  // The exact order of steps: name, connection, project, view, bot creation, share, config write.
  EXPECT_EQ(out_.Str(),
            Progress("Bot username will be \"bot-my-repo\"") + Progress("Connected to Morvane v0.24.1 at " + base) +
                Progress("Using project #" + std::to_string(project_) + " \"Project\" (identifier=\"PROJ\")") +
                Progress("Using view #" + std::to_string(view_) + " \"Kanban\"") +
                Progress("Created bot user \"bot-my-repo\" (id=" + std::to_string(bot->id) + ")") +
                Progress("Shared project with \"bot-my-repo\" (read+write)") + Progress("Wrote " + opts_.ConfigPath));

  // The token minted for the bot is the one stored, under the base URL.
  std::vector<testsupport::FakeToken> minted;
  // Filtering on api_token keeps only the token minted during the run, apart from the seeded human
  // token.
  for (const auto& t : fake_.Tokens()) {
    if (t.api_token) minted.push_back(t);
  }
  ASSERT_EQ(minted.size(), 1u);
  EXPECT_EQ(minted[0].user_id, bot->id);
  EXPECT_EQ(minted[0].title, "tolvy for Project");
  EXPECT_EQ(minted[0].expires_at, "9999-12-31T00:00:00Z");
  // The store is keyed by the pair of base URL and bot username, and it holds exactly the minted
  // token.
  EXPECT_EQ(store_.tokens,
            (std::map<std::pair<std::string, std::string>, std::string>{{{base, "bot-my-repo"}, minted[0].token}}));

  config::Config want;
  want.Server = base;
  want.ProjectID = project_;
  want.ProjectIdentifier = "PROJ";
  want.ViewID = view_;
  // The buckets appear in the order they were seeded.
  want.Buckets = {ids_[0], ids_[1], ids_[2], ids_[3], ids_[4]};
  want.Bot = {.Username = "bot-my-repo", .UserID = bot->id};
  EXPECT_EQ(res->Config, want);
  EXPECT_EQ(res->Config.Path(), opts_.ConfigPath);
  EXPECT_EQ(testsupport::ReadFile(opts_.ConfigPath), config::Serialize(want));
  EXPECT_EQ(res->BotUser.ID, bot->id);
  // With NoHooks set, both hook choices are false and no question is asked.
  EXPECT_EQ(res->AgentChoices, (AgentHookChoice{false, false}));
  EXPECT_TRUE(prompter_.asked.empty());

  auto shares = fake_.Shares(project_);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].user_id, bot->id);
  // Permission 1 is the level that the progress line reports as read+write.
  EXPECT_EQ(shares[0].permission, 1);
  // The human's token served the whole sequence; nothing ran as the bot.
  for (const auto& req : fake_.Requests()) {
    // Every request except the info endpoint must carry the human token.
    if (req.path != "/api/v2/info") {
      EXPECT_EQ(req.authorization, "Bearer human") << req.path;
    }
  }
}

// Out is null, so no progress lines appear, but the prompter still writes its questions into out_
// through its own pointer. The server is cleared, so it is asked for; the padded answer is
// trimmed.
TEST_F(InitSequence, WithoutAWriterNothingIsPrintedButQuestionsAreStillAsked) {
  opts_.Out = nullptr;
  opts_.Server.clear();
  opts_.NoHooks = false;
  opts_.InstallOpenCode = false;
  // Marking the flag as set takes this agent's choice from InstallOpenCode, so only the other hook
  // question is asked.
  opts_.OpenCodeFlagSet = true;
  prompter_.Answer(" " + fake_.BaseURL() + " ");
  prompter_.Answer("n");  // Claude Code
  auto res = Init(&opts_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  // The transcript holds the server question followed by the bare "[Y/n] " of the remaining hook
  // question, and nothing else.
  EXPECT_EQ(out_.Str(), "Morvane server URL: [Y/n] ");
  EXPECT_EQ(res->AgentChoices, (AgentHookChoice{false, false}));
}

TEST_F(InitSequence, RecordChecksComeBeforeAnyServerCall) {
  // A null Options pointer gives the same message as an empty ConfigPath.
  EXPECT_EQ(Init(nullptr).error().Message(), "ConfigPath is required");
  Options noPath = opts_;
  noPath.ConfigPath.clear();
  auto r = Init(&noPath);
  EXPECT_EQ(CodeOf(r.error()), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(r.error().Message(), "ConfigPath is required");

  // Each invalid name is refused with VALIDATION_ERROR before any request is sent.
  for (const char* name : {"Bot-foo", "bot-link-share-3", "bot-"}) {
    SCOPED_TRACE(name);
    opts_.BotUsername = name;
    auto bad = Init(&opts_);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(CodeOf(bad.error()), ErrorCode::VALIDATION_ERROR);
  }
  // The overwrite question comes before the name check.
  testsupport::WriteFile(opts_.ConfigPath, "old\n");
  // BotUsername is still the invalid "bot-" from the loop, yet the result is CONFLICT and the
  // transcript holds only the overwrite question, so the refusal happens before the name is
  // checked.
  prompter_.Answer("n");
  auto refused = Init(&opts_);
  EXPECT_EQ(CodeOf(refused.error()), ErrorCode::CONFLICT);
  EXPECT_EQ(out_.Str(), opts_.ConfigPath + " already exists. Overwrite (token + project + view get replaced)? [y/N]: ");
  // None of the runs above reached the server, and the refused file is left untouched.
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_EQ(testsupport::ReadFile(opts_.ConfigPath), "old\n");
}

// End of input at the server question gives an empty URL and a VALIDATION_ERROR. The bot-name
// progress line is printed before the question.
TEST_F(InitSequence, ServerQuestion) {
  opts_.Server.clear();
  auto empty = Init(&opts_);  // end of input
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(CodeOf(empty.error()), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(empty.error().Message(), "server URL is required");
  EXPECT_EQ(out_.Str(), Progress("Bot username will be \"bot-my-repo\"") + "Morvane server URL: ");

  // A read failure at the server question comes back as is: not coded and not wrapped.
  prompter_.FailNext("tty lost");
  auto failed = Init(&opts_);
  EXPECT_EQ(failed.error().Message(), "tty lost");
  EXPECT_FALSE(failed.error().IsCoded());
  // Neither run reached the server.
  EXPECT_TRUE(fake_.Requests().empty());
}

// A wished name without the prefix gets "bot-" added, and that one name is used in the result, the
// config and the first progress line.
TEST_F(InitSequence, GivenBotNameGetsItsPrefix) {
  opts_.BotUsername = "helper";
  auto res = Init(&opts_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->BotUser.Username, "bot-helper");
  EXPECT_EQ(res->Config.Bot.Username, "bot-helper");
  EXPECT_TRUE(out_.Str().starts_with(Progress("Bot username will be \"bot-helper\"")));
}

// A store failure is wrapped as "store bot token: " with code UNKNOWN. The config file is not
// written, and the token already minted on the server is left there.
TEST_F(InitSequence, StoreRefusalKeepsTheTokenOnTheServerAndWritesNoFile) {
  store_.setError = Error::Plain("file: disk full");
  auto res = Init(&opts_);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(CodeOf(res.error()), ErrorCode::UNKNOWN);
  EXPECT_EQ(res.error().Message(), "store bot token: file: disk full");
  EXPECT_EQ(res.error().Cause().Message(), "file: disk full");
  EXPECT_FALSE(testsupport::FileExists(opts_.ConfigPath));
  int minted = 0;
  // Counts only minted tokens, as in the complete run.
  for (const auto& t : fake_.Tokens()) minted += t.api_token ? 1 : 0;
  EXPECT_EQ(minted, 1);  // not revoked
  // The secret never reaches the output.
  EXPECT_EQ(out_.Str().find("tk_"), std::string::npos);
}

// The hook question comes after the config write and the single token store, so a read failure
// there still leaves the file on disk; its error is returned unchanged.
TEST_F(InitSequence, HookQuestionFailureEndsAfterTheFileIsWritten) {
  opts_.NoHooks = false;
  prompter_.FailNext("read hook answer: EIO");
  auto res = Init(&opts_);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "read hook answer: EIO");
  EXPECT_TRUE(testsupport::FileExists(opts_.ConfigPath));
  EXPECT_EQ(store_.sets, 1);
}

// A settings file holding a JSON array cannot take the first hook. Init still succeeds and prints
// a warning after the config line, leaves that file as it was, and does not install the second
// hook either.
TEST_F(InitSequence, FailedHookInstallationIsAWarning) {
  opts_.NoHooks = false;
  opts_.InstallClaudeCode = true;
  opts_.ClaudeCodeFlagSet = true;
  opts_.InstallOpenCode = true;
  opts_.OpenCodeFlagSet = true;
  testsupport::WriteFile(root_ + "/.claude/settings.json", "[1, 2]\n");
  auto res = Init(&opts_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->AgentChoices, (AgentHookChoice{true, true}));
  const std::string path = root_ + "/.claude/settings.json";
  const std::string tail =
      Progress("Wrote " + opts_.ConfigPath) + "  ! hook install failed: install Claude Code hook: parse " + path + ": ";
  // The warning goes on with the parser's own text, so only its prefix and its closing hint are
  // compared.
  const size_t at = out_.Str().find(tail);
  ASSERT_NE(at, std::string::npos) << out_.Str();
  EXPECT_TRUE(out_.Str().ends_with(" (you can paste the snippets manually)\n")) << out_.Str();
  EXPECT_EQ(testsupport::ReadFile(path), "[1, 2]\n");
  EXPECT_FALSE(testsupport::FileExists(root_ + "/.opencode/plugin/tolvy-prime.ts"));
}

// Hooks are placed under RepoRoot even when ConfigPath is in another directory. An empty answer
// takes the first question's default of yes.
TEST_F(InitSequence, HooksGoUnderTheRepositoryRootNotBesideAnotherConfigPath) {
  opts_.NoHooks = false;
  opts_.ConfigPath = dir_.Path("elsewhere/conf.yml");
  prompter_.Answer("");     // Claude Code: default yes
  prompter_.Answer("yes");  // OpenCode
  auto res = Init(&opts_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_TRUE(testsupport::FileExists(root_ + "/.claude/settings.json"));
  EXPECT_TRUE(testsupport::FileExists(root_ + "/.opencode/plugin/tolvy-prime.ts"));
  EXPECT_FALSE(testsupport::FileExists(dir_.Path("elsewhere/.claude")));
  EXPECT_TRUE(testsupport::FileExists(opts_.ConfigPath));
  EXPECT_EQ(res->Config.Path(), opts_.ConfigPath);
}

// Where the human sees only archived projects, init creates one on the spot;
// it stays on the server when a later step fails.
TEST(InitNewProject, CreatedProjectStaysWhenALaterStepFails) {
  // No ProjectID is given and the only project is archived, so Init goes straight to creation
  // without the picker; the two queued answers become the title and the identifier.
  FakeMorvane fake;
  const int64_t owner = fake.AddUser({.username = "owner", .password = "pw"});
  fake.AddToken("human", owner);
  fake.AddProject({.title = "Shelved", .archived = true});
  // Every GET of the routes endpoint answers 500, so the run fails after the project step.
  fake.InjectFault({.method = "GET", .path = "/api/v2/routes", .status = 500, .body = R"({"message":"down"})"});
  fake.Start();
  testsupport::TempDir dir{"tolvy-init-new"};
  support::StringWriter out;
  ScriptedPrompter prompter{&out};
  prompter.Answer("Launch");
  prompter.Answer("LCH");
  MemoryStore store;
  Options opts;
  opts.ConfigPath = dir.Path(".tolvy.yml");
  opts.Server = fake.BaseURL();
  opts.HumanToken = "human";
  opts.AutoApproveBuckets = true;
  opts.Out = &out;
  opts.RepoRoot = dir.path();
  opts.Prompter = &prompter;
  opts.Store = &store;
  opts.Pick = [](auto) -> Expected<picker::Result> { return Fail(Error::Plain("the picker must not run")); };

  auto res = Init(&opts);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Message().starts_with("fetch /routes: ")) << res.error().Message();
  std::optional<testsupport::FakeProject> created;
  for (const auto& p : fake.Projects()) {
    if (p.title == "Launch") created = p;
  }
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->identifier, "LCH");
  EXPECT_NE(out.Str().find("No projects yet \u2014 let's create one.\nNew project title: "), std::string::npos)
      << out.Str();
  EXPECT_NE(out.Str().find("  \u2192 Using project #" + std::to_string(created->id) +
                           " \"Launch\" (identifier=\"LCH\")\n"),
            std::string::npos)
      << out.Str();
  // The failure comes before the token is stored and before the config is written.
  EXPECT_EQ(store.sets, 0);
  EXPECT_FALSE(testsupport::FileExists(opts.ConfigPath));
}

}  // namespace
}  // namespace tolvy::bootstrap
