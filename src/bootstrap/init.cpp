#include "bootstrap/init.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>

#include "auth/auth.h"
#include "bootstrap/bot_token.h"
#include "bootstrap/botuser.h"
#include "bootstrap/buckets.h"
#include "bootstrap/hooks.h"
#include "client/discovery.h"
#include "client/routes.h"
#include "config/config.h"
#include "credentials/chain.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::bootstrap {
namespace {

constexpr std::string_view kBotPrefix = "bot-";
constexpr std::string_view kLinkSharePrefix = "bot-link-share-";

// Where onboarding writes when the caller gave no writer.
class DiscardWriter final : public support::Writer {
 public:
  Error Write(std::string_view) override { return {}; }
};

bool isLowerAlnum(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

bool matchesBotUsernamePattern(std::string_view name) {
  if (!name.starts_with(kBotPrefix) || name.size() <= kBotPrefix.size()) return false;
  if (!isLowerAlnum(name[kBotPrefix.size()])) return false;
  for (char ch : name.substr(kBotPrefix.size() + 1)) {
    if (!isLowerAlnum(ch) && ch != '.' && ch != '_' && ch != '-') return false;
  }
  return true;
}

bool matchesLinkShareName(std::string_view name) {
  if (!name.starts_with(kLinkSharePrefix) || name.size() <= kLinkSharePrefix.size()) return false;
  for (char ch : name.substr(kLinkSharePrefix.size())) {
    if (!isDigit(ch)) return false;
  }
  return true;
}

Error validateBotUsername(std::string_view name) {
  if (!matchesBotUsernamePattern(name)) {
    return NewCoded(ErrorCode::VALIDATION_ERROR,
                    "invalid bot username {}: must start with `bot-` and contain only lowercase letters, digits, "
                       "hyphens, underscores, and dots",
                       support::Quote(name));
  }
  if (matchesLinkShareName(name)) {
    return NewCoded(ErrorCode::VALIDATION_ERROR,
                    "invalid bot username {}: `link-share-N` is reserved by Morvane for share-link users",
                    support::Quote(name));
  }
  return {};
}

std::string normalizeBotUsername(std::string_view wished, std::string_view suggested) {
  if (wished.empty()) return std::string(suggested);
  if (wished.starts_with(kBotPrefix)) return std::string(wished);
  return std::string(kBotPrefix) + std::string(wished);
}

bool isConflictErr(const Error& err) {
  if (!err) return false;
  return AsCoded(err).Code() == ErrorCode::CONFLICT;
}

Error confirmOverwriteExistingConfig(const Options& opts, auth::Prompter& prompter) {
  if (opts.OverwriteExistingConfig) return {};
  struct stat st {};
  // A path that cannot be examined counts as absent: there is nothing to protect.
  // The name itself is examined, so a dangling link counts as a file there.
  if (::lstat(opts.ConfigPath.c_str(), &st) != 0) return {};
  auto answer = prompter.ReadLine(
      fmt::format("{} already exists. Overwrite (token + project + view get replaced)? [y/N]: ", opts.ConfigPath));
  if (!answer) {
    return WrapCoded(ErrorCode::UNKNOWN, answer.error(), "read overwrite confirmation: {}", answer.error());
  }
  const std::string a = support::ToLowerSimple(support::TrimSpace(*answer));
  if (a == "y" || a == "yes") return {};
  return NewCoded(ErrorCode::CONFLICT,
                  "refusing to overwrite {} without confirmation (delete the file to re-init)", opts.ConfigPath);
}

Expected<Result> Init(Options* optsIn) {
  // The record and its defaults.
  Options empty;
  Options& opts = optsIn ? *optsIn : empty;
  DiscardWriter discard;
  support::Writer* out = opts.Out ? opts.Out : &discard;
  if (opts.ConfigPath.empty()) return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "ConfigPath is required"));

  // One prompter for every question, sign-in included, so input read ahead is kept.
  std::unique_ptr<auth::StdPrompter> ownPrompter;
  auth::Prompter* prompter = opts.Prompter;
  if (prompter == nullptr) {
    ownPrompter = auth::NewStdPrompter();
    prompter = ownPrompter.get();
  }

  // The credential store, used only once the bot's token exists.
  std::optional<credentials::Chain> ownStore;
  credentials::Store* store = opts.Store;
  if (store == nullptr) {
    ownStore.emplace(credentials::Default(&support::Stderr()));
    store = &*ownStore;
  }

  // The checks that need no server come first.
  if (Error err = confirmOverwriteExistingConfig(opts, *prompter)) return Fail(err);
  if (!opts.BotUsername.empty()) {
    if (Error err = validateBotUsername(normalizeBotUsername(opts.BotUsername, ""))) return Fail(err);
  }

  // The repository and the bot's name.
  std::string repoRoot = opts.RepoRoot;
  if (repoRoot.empty()) {
    auto root = config::RepoRoot({}, {}, opts.RunCommand);
    if (!root) return Fail(WrapCoded(ErrorCode::UNKNOWN, root.error(), "detect repo root: {}", root.error()));
    repoRoot = std::move(*root);
  }
  const std::string botName = normalizeBotUsername(opts.BotUsername, config::SuggestedBotUsername(repoRoot));
  progress(out, "Bot username will be {}", support::Quote(botName));

  // The server: from here on its base URL is the one written and keyed on.
  if (opts.Server.empty()) {
    auto answer = prompter->ReadLine("Morvane server URL: ");
    if (!answer) return Fail(answer.error());
    opts.Server = std::string(support::TrimSpace(*answer));
  }
  auto discovered = client::DiscoverServer(opts.Server);
  if (!discovered) return Fail(discovered.error());
  opts.Server = discovered->BaseURL;
  client::Client c = client::New(opts.Server, "");
  progress(out, "Connected to Morvane {} at {}", discovered->Info.Version, opts.Server);

  // The human signs in; their token serves until the bot's is minted.
  auth::LoginOptions login;
  login.Token = opts.HumanToken;
  login.UsePassword = opts.HumanUsePassword;
  login.Username = opts.HumanUsername;
  login.Password = opts.HumanPassword;
  login.TOTP = opts.HumanTOTP;
  login.Out = out;
  auto humanToken = auth::AcquireHumanToken(c, std::move(login), prompter, opts.Browser);
  if (!humanToken) return Fail(humanToken.error());
  c.Token = std::move(*humanToken);

  // Project, view, buckets and bot user.
  auto project = pickProject(c, opts.ProjectID, *prompter, out, opts.Pick);
  if (!project) return Fail(project.error());
  progress(out, "Using project #{} {} (identifier={})", project->ID, support::Quote(project->Title),
           support::Quote(project->Identifier));
  auto view = pickKanbanView(c, project->ID, opts.ViewID, *prompter, out);
  if (!view) return Fail(view.error());
  progress(out, "Using view #{} {}", view->ID, support::Quote(view->Title));
  // The bucket step reads its flags and writer from the record; it gets the
  // writer in use here, never an absent one.
  Options bucketOpts = opts;
  bucketOpts.Out = out;
  auto buckets = bootstrapBuckets(c, project->ID, view->ID, bucketOpts, *prompter);
  if (!buckets) return Fail(buckets.error());
  auto bot = resolveBotUser(c, botName, project->Title, *prompter, out);
  if (!bot) return Fail(bot.error());

  // The bot may work on the project; a share that exists already is fine.
  client::ProjectUser share;
  share.Username = bot->Username;
  share.Permission = client::PermissionReadWrite;
  if (auto shared = c.ShareProjectWithUser(project->ID, share); shared) {
    progress(out, "Shared project with {} (read+write)", support::Quote(bot->Username));
  } else if (isConflictErr(shared.error())) {
    progress(out, "Project already shared with {}", support::Quote(bot->Username));
  } else {
    return Fail(WrapCoded(ErrorCode::UNKNOWN, shared.error(), "share project with bot: {}", shared.error()));
  }

  // The bot's token, with what the server offers of the wish list; the
  // human's token is not needed once it is kept.
  Error minted = MintBotToken(
      c, {.Title = "tolvy for " + project->Title, .OwnerID = bot->ID, .Server = opts.Server, .Username = bot->Username},
      *store,
      {.NoPermissions = "no API token permissions available \u2014 Morvane /routes returned no matching groups",
       .NoPlaintext = "POST /tokens did not return a token plaintext \u2014 cannot continue",
       .MintContext = "mint bot token",
       .StoreContext = "store bot token"});
  if (minted) return Fail(std::move(minted));
  c.Token.clear();

  // The workspace file.
  config::Config cfg;
  cfg.Server = opts.Server;
  cfg.ProjectID = project->ID;
  cfg.ProjectIdentifier = project->Identifier;
  cfg.ViewID = view->ID;
  cfg.Buckets = *buckets;
  cfg.Bot = {.Username = bot->Username, .UserID = bot->ID};
  if (Error err = cfg.SaveAs(opts.ConfigPath)) {
    return Fail(WrapCoded(ErrorCode::UNKNOWN, err, "write {}: {}", opts.ConfigPath, err));
  }
  progress(out, "Wrote {}", opts.ConfigPath);

  // The agent hooks; a failed installation is only a warning.
  auto choice = offerAgentHooks(*prompter, out, {opts.InstallClaudeCode, opts.InstallOpenCode}, opts.ClaudeCodeFlagSet,
                                opts.OpenCodeFlagSet, opts.NoHooks);
  if (!choice) return Fail(choice.error());
  if (Error err = installAgentHooks(repoRoot, *choice, out)) {
    writeText(out, fmt::format("  ! hook install failed: {} (you can paste the snippets manually)\n", err));
  }

  return Result{.Config = std::move(cfg), .BotUser = std::move(*bot), .AgentChoices = *choice};
}

}  // namespace tolvy::bootstrap
