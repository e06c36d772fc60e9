// The bot user agents act as: reuse the human's own bot of the chosen name,
// create it, or ask for another name.
#pragma once

#include <string>
#include <string_view>

#include "auth/prompt.h"
#include "client/client.h"
#include "support/error.h"
#include "support/io.h"

namespace tolvy::bootstrap {

// Finds or creates the bot user named `name` (display name "tolvy bot for "
// + projectTitle), asking whether to reuse one the human already owns and
// for a replacement name when reuse is declined or the name is taken by
// someone else. Loops until a bot user results or a step fails.
Expected<client::BotUser> resolveBotUser(client::Client& c, std::string name, std::string_view projectTitle,
                                         auth::Prompter& prompter, support::Writer* w);

// Tells the human the bot exists and asks "Reuse it? [Y/n]: "; true for an
// empty answer, y or yes. A read failure is UNKNOWN "read confirmation: ...".
Expected<bool> confirmReuse(auth::Prompter& prompter, support::Writer* w, std::string_view username);

// Asks for another bot user name, offering a fresh random suggestion; an
// empty answer takes the suggestion, and "bot-" is put in front when missing.
// A name equal to `previous` is VALIDATION_ERROR.
Expected<std::string> promptForReplacementName(auth::Prompter& prompter, support::Writer* w, std::string_view previous,
                                               bool ownedByOther);

// Whether `err` (a coded error) is the server's answer that the user name is
// taken: VALIDATION_ERROR whose message mentions "username already exists" or
// "user with this username", in any case.
bool isUsernameTakenErr(const Error& err);

}  // namespace tolvy::bootstrap
