// `tolvy init` run as a human runs it: flags only, answers on standard input,
// and the agent hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "config/config.h"
#include "init_e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Num(int64_t n) { return std::to_string(n); }

class InitRun : public InitE2E {};

// Runs init with only flags and no standard input; the two trailing positional words are accepted,
// since the run must still exit 0.
TEST_F(InitRun, NonInteractiveWithoutHooks) {
  std::vector<std::string> args = BaseArgs();
  args.insert(args.end(), {"--yes-buckets", "--no-hooks", "extra", "positional"});
  ProcessResult r = Init(args);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;

  // BotID gives 0 when no user by that name exists, so a non-zero id shows that init created the
  // bot.
  const int64_t bot = BotID(kAppBot);
  ASSERT_NE(bot, 0);
  const std::string base = server.BaseURL();
  // The whole standard error is compared byte for byte, so the order of the progress lines is
  // fixed: discovery, project, view, bot, share, then the keyring fallback notice right before the
  // workspace file is written.
  EXPECT_EQ(r.stderr_text,
            Progress("Bot username will be \"bot-my-app\"") + Progress("Connected to Morvane v0.24.1 at " + base) +
                Progress("Using project #" + Num(project_id) + " \"Project\" (identifier=\"PROJ\")") +
                Progress("Using view #" + Num(view_id) + " \"Kanban\"") +
                Progress("Created bot user \"bot-my-app\" (id=" + Num(bot) + ")") +
                Progress("Shared project with \"bot-my-app\" (read+write)") +
                "tolvy: credential store: keyring rejected write (no D-Bus session bus); falling back to file\n" +
                Progress("Wrote " + ConfigPath()));
  // With no hook chosen, the summary ends with the snippet tail; the hook tests below show it
  // stopping after the project line instead.
  EXPECT_EQ(r.stdout_text, "\ntolvy is ready. Bot user: bot-my-app\nConfig:    " + ConfigPath() + "\nProject:   #" +
                               Num(project_id) + " PROJ\n" + kSnippetTail);

  // No bucket POST appears, so the default project's view already has every bucket init needs. The
  // bot lookup precedes creation, and /routes is read right before the token is minted.
  EXPECT_THAT(
      RequestLines(),
      ElementsAre("GET /api/v2/info", "GET /api/v2/projects/" + Num(project_id),
                  "GET /api/v2/projects/" + Num(project_id) + "/views",
                  "GET /api/v2/projects/" + Num(project_id) + "/views/" + Num(view_id) + "/buckets",
                  "GET /api/v2/user/bots?page=1&per_page=50", "POST /api/v2/user/bots",
                  "POST /api/v2/projects/" + Num(project_id) + "/users", "GET /api/v2/routes", "POST /api/v2/tokens"));
  // Each request except discovery carries the human's token, the mint included; the bot's new
  // token is not used during init.
  for (const RecordedRequest& req : server.Requests()) {
    if (req.path != "/api/v2/info") {
      EXPECT_EQ(req.authorization, std::string("Bearer ") + kHumanToken) << req.path;
    }
  }
  // Three write bodies, in request order: bot creation, project share, token mint.
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].JSON(), nlohmann::json({{"username", "bot-my-app"}, {"name", "tolvy bot for Project"}}));
  // The progress line above reports this share as read+write.
  EXPECT_EQ(writes[1].JSON(), nlohmann::json({{"username", "bot-my-app"}, {"permission", 1}}));
  const nlohmann::json token = writes[2].JSON();
  EXPECT_EQ(token["title"], "tolvy for Project");
  EXPECT_EQ(token["expires_at"], "9999-12-31T00:00:00Z");
  EXPECT_EQ(token["owner_id"], bot);
  // The permissions come from the /routes answer; the "no permissions" failure case shows that an
  // empty answer stops init before minting.
  EXPECT_TRUE(token["permissions"].is_object() && !token["permissions"].empty()) << token.dump();

  // The workspace file, its bytes and its mode.
  EXPECT_EQ(testsupport::ReadFile(ConfigPath()),
            "server: " + base + "\nproject_id: " + Num(project_id) +
                "\nproject_identifier: PROJ\nview_id: " + Num(view_id) + "\nbuckets:\n    todo: " + Num(buckets.Todo) +
                "\n    in_progress: " + Num(buckets.InProgress) + "\n    in_review: " + Num(buckets.InReview) +
                "\n    done: " + Num(buckets.Done) + "\n    scrapped: " + Num(buckets.Scrapped) +
                "\nbot:\n    username: bot-my-app\n    user_id: " + Num(bot) + "\n");
  // The workspace file is 0644, while the credentials file below is 0600 and its directory 0700.
  EXPECT_EQ(ModeOf(ConfigPath()), 0644);

  // The token stored is the one minted, in HOME's credentials file.
  ASSERT_EQ(MintedTokens(), 1u);
  // Picks the API token the server recorded; MintedTokens() == 1 makes that choice unique.
  std::string minted;
  for (const auto& t : server.Tokens()) {
    if (t.api_token) minted = t.token;
  }
  EXPECT_EQ(testsupport::ReadFile(CredsPath()),
            "credentials:\n    - server: " + base + "\n      account: bot-my-app\n      token: " + minted + "\n");
  EXPECT_EQ(ModeOf(CredsPath()), 0600);
  EXPECT_EQ(ModeOf(home.Path(".config/tolvy")), 0700);
  // The token text is written only to the credentials file, never to either output stream.
  EXPECT_EQ(r.stderr_text.find(minted), std::string::npos);
  EXPECT_EQ(r.stdout_text.find(minted), std::string::npos);
  // With --no-hooks, neither agent directory is created.
  EXPECT_FALSE(testsupport::FileExists(app + "/.claude"));
  EXPECT_FALSE(testsupport::FileExists(app + "/.opencode"));

  // The stored token works for the task commands.
  Environment env = InitEnv();
  // Runs a task command with the same HOME and working directory; "[]" shows the stored token and
  // the workspace file are enough to reach the server.
  ProcessResult list = RunWith({"list"}, env, app);
  EXPECT_EQ(list.exit_code, 0) << list.stderr_text;
  EXPECT_EQ(list.stdout_text, "[]\n");
}

// --install-claude answers only the Claude question; the OpenCode question is still asked and gets
// no from end of input.
TEST_F(InitRun, InstallClaudeFlagWritesTheSettingsAndTheSummaryStopsAfterTheProject) {
  std::vector<std::string> args = BaseArgs();
  args.insert(args.end(), {"--yes-buckets", "--install-claude"});
  ProcessResult r = Init(args);  // end of input at the OpenCode question: no
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  const std::string settings = app + "/.claude/settings.json";
  // The hook is written only after the last question, and the progress line follows "[y/N] " on
  // the same line, since no answer is echoed.
  EXPECT_THAT(r.stderr_text, testing::EndsWith(Progress("Wrote " + ConfigPath()) +
                                               "Wire `tolvy prime` into OpenCode (.opencode/plugin/tolvy-prime.ts)?\n"
                                               "[y/N] " +
                                               Progress("Wrote Claude Code hook in " + settings)));
  // A hook was chosen, so the summary stops after the project line with no snippet tail.
  EXPECT_EQ(r.stdout_text, "\ntolvy is ready. Bot user: bot-my-app\nConfig:    " + ConfigPath() + "\nProject:   #" +
                               Num(project_id) + " PROJ\n");
  // The Claude settings file gets 0600.
  EXPECT_EQ(ModeOf(settings), 0600);
  EXPECT_EQ(testsupport::ReadFile(settings), kSettingsFile);
  EXPECT_FALSE(testsupport::FileExists(app + "/.opencode"));
}

// A settings file that cannot take the hook: a warning, and init still succeeds.
TEST_F(InitRun, SettingsFileOfTheWrongKindIsAWarning) {
  // make puts something at the settings path before the run; warning is the expected text after
  // the common prefix. For the directory case it is empty, so only the prefix is checked.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string warning;  // what the line holds after "install Claude Code hook: "
  };
  const std::string settings = app + "/.claude/settings.json";
  const Case cases[] = {
      {"a JSON list", [](const std::string& p) { testsupport::WriteFile(p, "[\"x\"]\n"); }, "parse " + settings + ": "},
      {"a directory", [](const std::string& p) { std::filesystem::create_directories(p); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. Removing the workspace file also keeps the overwrite
    // question from being asked, which with empty input would refuse and exit 1.
    testsupport::RemoveAll(app + "/.claude");
    testsupport::RemoveAll(ConfigPath());
    c.make(settings);
    std::vector<std::string> args = BaseArgs();
    args.insert(args.end(), {"--yes-buckets", "--install-claude", "--install-opencode"});
    ProcessResult r = Init(args);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    const std::string prefix = "  ! hook install failed: install Claude Code hook: " + c.warning;
    // rfind takes the last warning line, which holds the text compared below.
    const size_t at = r.stderr_text.rfind("  ! hook install failed: ");
    ASSERT_NE(at, std::string::npos) << r.stderr_text;
    const std::string line = r.stderr_text.substr(at);
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    EXPECT_TRUE(line.ends_with(" (you can paste the snippets manually)\n")) << line;
    // One newline means the whole warning, cause included, fits on a single line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // The warning comes directly after the workspace write, so hooks are installed only after the
    // config file exists.
    EXPECT_TRUE(r.stderr_text.substr(0, at).ends_with(Progress("Wrote " + ConfigPath())));
    // A hook was chosen, so the summary carries no snippets.
    EXPECT_THAT(r.stdout_text, testing::EndsWith(" PROJ\n"));
    EXPECT_TRUE(testsupport::FileExists(ConfigPath()));
    EXPECT_FALSE(testsupport::FileExists(app + "/.opencode"));  // not attempted after the failure
  }
}

// A second project with two Kanban views: "Board A" (Todo, Doing) and "Board
// B" (only Backlog), and a bot "bot-my-app" the human already owns.
class InitAnswers : public InitE2E {
 protected:
  // Project Two has a list view "Listing" between the Kanban boards; the picker offers only Kanban
  // views, as the [1]/[2] numbering in the transcript shows. The pre-written workspace file makes
  // the overwrite question come first, and the bot owned by owner_id triggers the reuse question.
  InitAnswers() {
    two_ = server.AddProject({.title = "Two", .identifier = "TWO"});
    board_a_ = server.AddView({.project_id = two_, .title = "Board A", .view_kind = "kanban"});
    server.AddView({.project_id = two_, .title = "Listing", .view_kind = "list"});
    board_b_ = server.AddView({.project_id = two_, .title = "Board B", .view_kind = "kanban"});
    a_todo_ = server.AddBucket({.view_id = board_a_, .title = "Todo"});
    a_doing_ = server.AddBucket({.view_id = board_a_, .title = "Doing"});
    b_backlog_ = server.AddBucket({.view_id = board_b_, .title = "Backlog"});
    existing_bot_ = server.AddBotUser(owner_id, kAppBot, "old bot");
    testsupport::WriteFile(ConfigPath(), "server: http://old.example\n");
  }

  // Reads the bucket's id from the server after the run. An unmatched title returns a marker
  // string, so the failed comparison shows which bucket is absent.
  std::string BucketLine(const std::string& title, int64_t view) const {
    for (const auto& b : server.Buckets(view)) {
      if (b.title == title) return Progress("Created bucket \"" + title + "\" (id=" + Num(b.id) + ")");
    }
    return "<no bucket " + title + ">";
  }

  // Ids filled in by the constructor; existing_bot_ is the pre-existing "bot-my-app".
  int64_t two_ = 0, board_a_ = 0, board_b_ = 0, a_todo_ = 0, a_doing_ = 0, b_backlog_ = 0, existing_bot_ = 0;
};

TEST_F(InitAnswers, EveryQuestionAnsweredOnStandardInput) {
  // Answers in prompt order: overwrite yes, a space-padded server address, view 2 (Board B), an
  // unrecognised bootstrap answer followed by yes, no bot reuse, the name "helper", Claude yes,
  // OpenCode yes.
  const std::string input = "y\n  " + Address() + "  \n2\nmaybe\ny\nn\nhelper\ny\nyes\n";
  ProcessResult r = Init({"--token", kHumanToken, "--project", Num(two_)}, input);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;

  // The suggestion is random; it is read back from the transcript.
  const std::string marker = "Suggestion: ";
  const size_t at = r.stderr_text.find(marker);
  ASSERT_NE(at, std::string::npos) << r.stderr_text;
  // The length runs from just after the marker up to the end of that line.
  const std::string suggestion =
      r.stderr_text.substr(at + marker.size(), r.stderr_text.find('\n', at) - at - marker.size());
  EXPECT_TRUE(suggestion.starts_with("bot-")) << suggestion;

  const int64_t helper = BotID("bot-helper");
  ASSERT_NE(helper, 0);
  const std::string base = server.BaseURL();
  const std::string settings = app + "/.claude/settings.json";
  const std::string plugin = app + "/.opencode/plugin/tolvy-prime.ts";
  EXPECT_EQ(r.stderr_text,
            ConfigPath() + " already exists. Overwrite (token + project + view get replaced)? [y/N]: " +
                Progress("Bot username will be \"bot-my-app\"") +
                "Morvane server URL: " + Progress("Connected to Morvane v0.24.1 at " + base) +
                Progress("Using project #" + Num(two_) + " \"Two\" (identifier=\"TWO\")") +
                "Available Kanban views:\n  [1] #" + Num(board_a_) + " Board A\n  [2] #" + Num(board_b_) +
                " Board B\nPick a view [1]: " + Progress("Using view #" + Num(board_b_) + " \"Board B\"") +
                "Missing canonical buckets: In Progress, In Review, Done, Scrapped\n"
                "Bootstrap missing buckets? [Y/n/abort]: didn't understand \"maybe\", please answer y or n (or "
                "abort)\nBootstrap missing buckets? [Y/n/abort]: " +
                BucketLine("In Progress", board_b_) + BucketLine("In Review", board_b_) + BucketLine("Done", board_b_) +
                BucketLine("Scrapped", board_b_) +
                Progress("Reusing existing bucket \"Backlog\" as Todo (id=" + Num(b_backlog_) + ")") +
                "Bot user \"bot-my-app\" already exists and is owned by you.\nReuse it? [Y/n]: "
                "Pick a different bot username.\nSuggestion: " +
                suggestion + "\nNew bot username [" + suggestion +
                "]: " + Progress("Created bot user \"bot-helper\" (id=" + Num(helper) + ")") +
                Progress("Shared project with \"bot-helper\" (read+write)") +
                "tolvy: credential store: keyring rejected write (no D-Bus session bus); falling back to file\n" +
                Progress("Wrote " + ConfigPath()) +
                "Wire `tolvy prime` into Claude Code (.claude/settings.json)?\n[Y/n] "
                "Wire `tolvy prime` into OpenCode (.opencode/plugin/tolvy-prime.ts)?\n[y/N] " +
                Progress("Wrote Claude Code hook in " + settings) + Progress("Wrote OpenCode hook in " + plugin));
  // Both hooks were chosen, so no snippet tail follows.
  EXPECT_EQ(r.stdout_text, "\ntolvy is ready. Bot user: bot-helper\nConfig:    " + ConfigPath() + "\nProject:   #" +
                               Num(two_) + " TWO\n");

  auto cfg = config::Load(ConfigPath());
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Server, base);
  EXPECT_EQ(cfg->ViewID, board_b_);
  EXPECT_EQ(cfg->Buckets.Todo, b_backlog_);
  EXPECT_EQ(cfg->Bot.Username, "bot-helper");
  EXPECT_EQ(testsupport::ReadFile(settings), kSettingsFile);
  // The OpenCode plugin file is 0644, unlike the 0600 Claude settings.
  EXPECT_EQ(ModeOf(plugin), 0644);
  EXPECT_THAT(testsupport::ReadFile(CredsPath()), HasSubstr("account: bot-helper\n"));
}

TEST_F(InitAnswers, EndOfInputTakesEveryDefault) {
  // "yes" answers the overwrite question and the address the server question; end of input then
  // takes each default: view [1], bootstrap Y, reuse Y, Claude Y, OpenCode N.
  ProcessResult r = Init({"--token", kHumanToken, "--project", Num(two_)}, "yes\n" + Address() + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stderr_text,
              HasSubstr("Pick a view [1]: " + Progress("Using view #" + Num(board_a_) + " \"Board A\"")));
  EXPECT_THAT(r.stderr_text,
              HasSubstr("Bootstrap missing buckets? [Y/n/abort]: " + BucketLine("In Review", board_a_) +
                        BucketLine("Done", board_a_) + BucketLine("Scrapped", board_a_) +
                        Progress("Reusing existing bucket \"Doing\" as In Progress (id=" + Num(a_doing_) + ")")));
  EXPECT_THAT(r.stderr_text,
              HasSubstr("Reuse it? [Y/n]: " +
                        Progress("Reusing existing bot user \"bot-my-app\" (id=" + Num(existing_bot_) + ")")));
  EXPECT_THAT(r.stderr_text,
              testing::EndsWith("[Y/n] Wire `tolvy prime` into OpenCode (.opencode/plugin/tolvy-prime.ts)?\n"
                                "[y/N] " +
                                Progress("Wrote Claude Code hook in " + app + "/.claude/settings.json")));
  EXPECT_EQ(BotID("bot-my-app"), existing_bot_);
  // Reusing the bot makes no creation request.
  EXPECT_EQ(server.RequestsTo("POST", "/api/v2/user/bots").size(), 0u);
  EXPECT_FALSE(testsupport::FileExists(app + "/.opencode"));
  auto cfg = config::Load(ConfigPath());
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->ViewID, board_a_);
  EXPECT_EQ(cfg->Buckets.Todo, a_todo_);
  EXPECT_EQ(cfg->Bot.UserID, existing_bot_);
}

TEST_F(InitAnswers, RefusingTheOverwriteTouchesNothing) {
  // Empty input, "n" and an unrecognised word all refuse. Unlike the bucket question, the [y/N]
  // overwrite question is not asked again after an unknown answer.
  for (const std::string& input : {std::string(""), std::string("n\n"), std::string("nope\n")}) {
    SCOPED_TRACE(input);
    // Clears recorded requests so the emptiness check below covers this run alone.
    server.ClearRequests();
    ProcessResult r = Init({"--token", kHumanToken, "--project", Num(two_)}, input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text, "");
    // A newline follows the unechoed prompt so the CONFLICT envelope starts its own line.
    EXPECT_EQ(r.stderr_text, ConfigPath() +
                                 " already exists. Overwrite (token + project + view get replaced)? [y/N]: \n"
                                 "{\"code\":\"CONFLICT\",\"error\":\"refusing to overwrite " +
                                 ConfigPath() + " without confirmation (delete the file to re-init)\"}\n");
    // The refusal comes before any request, and the old file stays unchanged.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), "server: http://old.example\n");
  }
}

// Running init again: the share exists already (409, tolerated), the bot is
// reused, and a new token replaces the stored one.
TEST_F(InitRun, SecondRunReusesEverythingAndReplacesTheToken) {
  std::vector<std::string> args = BaseArgs();
  args.insert(args.end(), {"--yes-buckets", "--no-hooks"});
  // The first run writes the workspace file, so the second run must answer "y" to the overwrite
  // question; end of input then accepts the bot reuse.
  ASSERT_EQ(Init(args).exit_code, 0);
  const std::string first = testsupport::ReadFile(CredsPath());

  ProcessResult r = Init(args, "y\n");
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_THAT(r.stderr_text,
              HasSubstr("Reuse it? [Y/n]: " +
                        Progress("Reusing existing bot user \"bot-my-app\" (id=" + Num(BotID(kAppBot)) + ")") +
                        Progress("Project already shared with \"bot-my-app\"")));
  // The existing share is kept without a duplicate.
  EXPECT_EQ(SharesOfProject(), 1u);
  ASSERT_EQ(MintedTokens(), 2u);  // the first token is not revoked
  // The newest token is the one stored, replacing the first run's token in the file.
  const std::string latest = server.Tokens().back().token;
  EXPECT_NE(first, testsupport::ReadFile(CredsPath()));
  EXPECT_EQ(testsupport::ReadFile(CredsPath()), "credentials:\n    - server: " + server.BaseURL() +
                                                    "\n      account: bot-my-app\n      token: " + latest + "\n");
}

TEST_F(InitRun, PasswordSignInAndAnInstallFlagGivenAsFalse) {
  // The username and password flags replace --token; "=false" answers the Claude question no
  // without prompting.
  ProcessResult r = Init({"--server", Address(), "--username", "owner", "--password", "owner-pass", "--project",
                          Num(project_id), "--yes-buckets", "--install-claude=false"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  // Only the OpenCode question is asked; end of input answers no.
  EXPECT_THAT(r.stderr_text, testing::EndsWith(Progress("Wrote " + ConfigPath()) +
                                               "Wire `tolvy prime` into OpenCode (.opencode/plugin/tolvy-prime.ts)?\n"
                                               "[y/N] "));
  EXPECT_EQ(r.stderr_text.find("Claude Code"), std::string::npos);
  // No hook was chosen, so the snippet tail is printed.
  EXPECT_THAT(r.stdout_text, testing::EndsWith(kSnippetTail));
  EXPECT_FALSE(testsupport::FileExists(app + "/.claude"));
  EXPECT_EQ(server.RequestsTo("POST", "/api/v2/login").size(), 1u);
  // The session from the password login did the work.
  const auto bots = server.RequestsTo("POST", "/api/v2/user/bots");
  ASSERT_EQ(bots.size(), 1u);
  // The bot is created with the login session's bearer token, not the human API token.
  EXPECT_NE(bots[0].authorization, std::string("Bearer ") + kHumanToken);
  EXPECT_TRUE(bots[0].authorization.starts_with("Bearer session-")) << bots[0].authorization;
}

TEST_F(InitRun, NoHooksOverridesTheInstallFlags) {
  std::vector<std::string> args = BaseArgs();
  // --no-hooks wins over both install flags: no hook question is asked and nothing is installed.
  args.insert(args.end(), {"--yes-buckets", "--no-hooks", "--install-claude", "--install-opencode"});
  ProcessResult r = Init(args);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  // Standard error ends at the workspace write, so no hook question was printed.
  EXPECT_TRUE(r.stderr_text.ends_with(Progress("Wrote " + ConfigPath()))) << r.stderr_text;
  EXPECT_THAT(r.stdout_text, testing::EndsWith(kSnippetTail));
  EXPECT_FALSE(testsupport::FileExists(app + "/.claude"));
  EXPECT_FALSE(testsupport::FileExists(app + "/.opencode"));
}

// Questions that end init when standard input has nothing more to give.
TEST_F(InitRun, EndOfInputAtQuestionsThatNeedAnAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    const char* message;
    // lastPrompt for the picker case is the connect line, since nothing is asked before the
    // failure.
    std::string lastPrompt;  // what standard error shows right before the envelope's line
  };
  // Each case leaves one required answer to standard input, which is empty. The password case asks
  // both username and password before failing. The picker case fails because it cannot prompt
  // without a terminal.
  const Case cases[] = {
      {"server", {"--token", kHumanToken, "--project", Num(project_id)}, "VALIDATION_ERROR", "server URL is required",
       "Morvane server URL: \n"},
      {"password sign-in", {"--server", Address(), "--use-password", "--project", Num(project_id)}, "AUTH_ERROR",
       "username and password are required for password login", "Morvane username: Morvane password: \n"},
      {"project picker", {"--server", Address(), "--token", kHumanToken}, "VALIDATION_ERROR",
       "not a terminal \u2014 pass --project <id>", Progress("Connected to Morvane v0.24.1 at " + server.BaseURL())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    ProcessResult r = Init(c.args);
    EXPECT_EQ(ExpectInitFailure(r, c.code), c.message);
    // The envelope starts at the last '{', so everything before it is the transcript.
    const std::string before = r.stderr_text.substr(0, r.stderr_text.rfind('{'));
    EXPECT_TRUE(before.ends_with(c.lastPrompt)) << r.stderr_text;
    // The bot-name notice comes first in every case, before any question or server contact.
    EXPECT_TRUE(before.starts_with(Progress("Bot username will be \"bot-my-app\""))) << r.stderr_text;
    // Failing at these questions leaves no workspace file and no bot user.
    EXPECT_FALSE(testsupport::FileExists(ConfigPath()));
    EXPECT_EQ(BotID(kAppBot), 0);
  }
}

// The questions of init read from a pipe or a closed standard input: nothing
// echoes the answer, and the envelope still starts a line of its own, after
// the question left byte for byte as it was.
TEST_F(InitAnswers, EnvelopeAfterAnUnechoedQuestionIsTheLastLine) {
  struct Case {
    const char* name;
    bool keepWorkspace;  // the overwrite question comes first
    // Descriptors to close in the child before it runs; 0 closes standard input.
    std::vector<int> closed;
    std::string input;
    std::string question;
    std::string code;
  };
  const std::string overwrite =
      ConfigPath() + " already exists. Overwrite (token + project + view get replaced)? [y/N]: ";
  const std::string serverQuestion = Progress("Bot username will be \"bot-my-app\"") + "Morvane server URL: ";
  // With an empty pipe, the overwrite question refuses (CONFLICT) and a blank server answer is a
  // validation error. With standard input closed, both end with UNKNOWN.
  const Case cases[] = {
      {"overwrite, pipe", true, {}, "", overwrite, "CONFLICT"},
      {"overwrite, closed", true, {0}, "", overwrite, "UNKNOWN"},
      {"server, pipe", false, {}, "   \n", serverQuestion, "VALIDATION_ERROR"},
      {"server, closed", false, {0}, "", serverQuestion, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing the file makes the overwrite question the first one. Removing it makes the server
    // question first, preceded only by the bot-name notice.
    if (c.keepWorkspace) {
      testsupport::WriteFile(ConfigPath(), "server: http://old.example\n");
    } else {
      std::filesystem::remove(ConfigPath());
    }
    // The full argv is built here because RunProcessWithClosed starts the binary directly rather
    // than through Init.
    std::vector<std::string> argv{TOLVY_BINARY, "init", "--token", kHumanToken, "--project", Num(two_)};
    ProcessResult r = testsupport::RunProcessWithClosed(c.closed, argv, InitEnv(), app, c.input);
    ExpectInitFailure(r, c.code);
    // The question must appear unchanged, followed only by a newline, before the envelope.
    EXPECT_THAT(r.stderr_text, testing::StartsWith(c.question + "\n{\"code\":")) << r.stderr_text;
  }
}

// Either credential flag alone means password login, and only the other one
// is asked for; no browser sign-in is started.
TEST_F(InitRun, UsernameOrPasswordAloneChoosesPasswordLogin) {
  struct Case {
    std::string flag, value, input, asked;
  };
  const Case cases[] = {
      {"--username", "owner", "owner-pass\n", "Morvane password: "},
      {"--password", "owner-pass", "owner\n", "Morvane username: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // The previous case wrote the workspace file; without removing it, the overwrite question
    // would consume the answer meant for the credential prompt.
    std::filesystem::remove(ConfigPath());
    server.ClearRequests();
    ProcessResult r = Init({"--server", Address(), c.flag, c.value, "--project", Num(project_id), "--yes-buckets",
                            "--no-hooks"},
                           c.input);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    // The missing credential is asked after discovery and before the project is resolved.
    EXPECT_THAT(r.stderr_text, HasSubstr(Progress("Connected to Morvane v0.24.1 at " + server.BaseURL()) + c.asked +
                                         Progress("Using project #" + Num(project_id) +
                                                  " \"Project\" (identifier=\"PROJ\")")));
    const auto logins = server.RequestsTo("POST", "/api/v2/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].JSON()["username"], "owner");
    EXPECT_EQ(logins[0].JSON()["password"], "owner-pass");
    // No OAuth token request means no browser sign-in was started.
    EXPECT_TRUE(server.RequestsTo("POST", "/api/v2/oauth/token").empty());
    EXPECT_TRUE(testsupport::FileExists(ConfigPath()));
  }
}

}  // namespace
}  // namespace tolvy::e2e
