/*
 * Settles which bot user the agents act as, through a loop of server lookups, creations and
 * questions to the human. resolveBotUser first looks for a bot of that name owned by the caller
 * and offers it for reuse through confirmReuse; otherwise it tries to create the bot. A declined
 * reuse, or a name taken by someone else, leads to promptForReplacementName and another round with
 * the new name. isUsernameTakenErr decides which creation failures mean the name is taken, and any
 * other failure ends the loop.
 */
#include "bootstrap/botuser.h"

#include <utility>

#include "bootstrap/names.h"
#include "bootstrap/options.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::bootstrap {
namespace {

constexpr std::string_view kBotPrefix = "bot-";

}  // namespace

Expected<client::BotUser> resolveBotUser(client::Client& c, std::string name, std::string_view projectTitle,
                                         auth::Prompter& prompter, support::Writer* w) {
  // The display name stays the same in every round; only the user name changes.
  const std::string displayName = "tolvy bot for " + std::string(projectTitle);
  for (;;) {
    auto found = c.FindMyBotByUsername(name);
    if (!found) {
      // A server without the bot-user endpoint answers the lookup with 404 before any
      // creation is tried; report it with the code that names that case.
      Error missing = client::BotUsersUnavailable(found.error());
      // When BotUsersUnavailable hands back an error different from the lookup's, that error is
      // returned; when it returns the same one, the lookup failure is wrapped as UNKNOWN instead.
      if (!missing.SameAs(found.error())) return Fail(missing);
      return Fail(WrapCoded(ErrorCode::UNKNOWN, found.error(), "look up existing bots: {}", found.error()));
    }
    if (found->has_value()) {
      const client::BotUser& bot = **found;
      auto reuse = confirmReuse(prompter, w, bot.Username);
      if (!reuse) return Fail(reuse.error());
      if (*reuse) {
        progress(w, "Reusing existing bot user {} (id={})", support::Quote(bot.Username), bot.ID);
        return bot;
      }
      auto next = promptForReplacementName(prompter, w, name, false);
      if (!next) return Fail(next.error());
      name = std::move(*next);
      // The new name goes back through the lookup, since it may also name a bot the human already
      // owns.
      continue;
    }

    auto created = c.CreateBotUser(name, displayName);
    if (created) {
      progress(w, "Created bot user {} (id={})", support::Quote(created->Username), created->ID);
      return *created;
    }
    // Only a taken name leads to another question; any other creation failure is returned as is.
    if (!isUsernameTakenErr(AsCoded(created.error()))) return Fail(created.error());
    auto next = promptForReplacementName(prompter, w, name, true);
    if (!next) return Fail(next.error());
    name = std::move(*next);
  }
}

Expected<bool> confirmReuse(auth::Prompter& prompter, support::Writer* w, std::string_view username) {
  writeText(w, fmt::format("Bot user {} already exists and is owned by you.\n", support::Quote(username)));
  auto answer = prompter.ReadLine("Reuse it? [Y/n]: ");
  if (!answer) {
    return Fail(WrapCoded(ErrorCode::UNKNOWN, answer.error(), "read confirmation: {}", answer.error()));
  }
  // Answers are trimmed and lower-cased, so " YES " and "Y" both accept; any other text, for
  // example "nope" or "1", declines.
  std::string a = support::ToLowerSimple(support::TrimSpace(*answer));
  return a.empty() || a == "y" || a == "yes";
}

Expected<std::string> promptForReplacementName(auth::Prompter& prompter, support::Writer* w, std::string_view previous,
                                               bool ownedByOther) {
  const std::string suggestion = std::string(kBotPrefix) + RandomReadableName();
  if (ownedByOther) {
    writeText(w, fmt::format("Bot username {} is taken by another user.\n", support::Quote(previous)));
  } else {
    writeText(w, "Pick a different bot username.\n");
  }
  writeText(w, fmt::format("Suggestion: {}\n", suggestion));
  auto answer = prompter.ReadLine(fmt::format("New bot username [{}]: ", suggestion));
  if (!answer) {
    return Fail(WrapCoded(ErrorCode::UNKNOWN, answer.error(), "read username: {}", answer.error()));
  }
  std::string name(support::TrimSpace(*answer));
  if (name.empty()) name = suggestion;
  // The prefix is added before the comparison, so answering "x" after "bot-x" was refused counts
  // as the same name and fails.
  if (!name.starts_with(kBotPrefix)) name.insert(0, kBotPrefix);
  if (name == previous) {
    return Fail(
        NewCoded(ErrorCode::VALIDATION_ERROR, "new bot username must differ from {}", support::Quote(previous)));
  }
  return name;
}

bool isUsernameTakenErr(const Error& err) {
  if (!err || err.Code() != ErrorCode::VALIDATION_ERROR) return false;
  // The code is tested first, so only VALIDATION_ERROR messages are searched, and the search
  // ignores case.
  std::string msg = support::ToLowerSimple(err.Message());
  return msg.find("username already exists") != std::string::npos ||
         msg.find("user with this username") != std::string::npos;
}

}  // namespace tolvy::bootstrap
