// The onboarding sequence behind `tolvy init`: from a bare server address to
// a repository wired to a project, a Kanban view, its buckets, a bot user with
// a stored token, the workspace file and the agent hooks.
#pragma once

#include <string>
#include <string_view>

#include "auth/prompt.h"
#include "bootstrap/options.h"
#include "bootstrap/project.h"
#include "support/error.h"

namespace tolvy::bootstrap {

// Runs every onboarding step in order; the first failure ends it and nothing
// done before is undone. A null `opts` counts as an all-empty record. On
// return (success or not) opts->Server holds the discovered base URL once
// discovery has succeeded.
Expected<Result> Init(Options* opts);

// Asks before an existing workspace file is replaced (unless
// OverwriteExistingConfig); CONFLICT when the human does not say yes.
Error confirmOverwriteExistingConfig(const Options& opts, auth::Prompter& prompter);

// VALIDATION_ERROR unless `name` is "bot-" followed by a lower-case letter or
// digit and any lower-case letters, digits, dots, underscores and hyphens,
// and is not one of the server's reserved share-link names.
Error validateBotUsername(std::string_view name);

// `suggested` when `wished` is empty, `wished` when it starts with "bot-"
// (case-sensitive), else "bot-" + `wished`.
std::string normalizeBotUsername(std::string_view wished, std::string_view suggested);

// The two name patterns, matched against the whole name.
bool matchesBotUsernamePattern(std::string_view name);  // ^bot-[a-z0-9][a-z0-9._-]*$
bool matchesLinkShareName(std::string_view name);       // ^bot-link-share-\d+$

// Whether the first coded error along `err`'s chain is CONFLICT.
bool isConflictErr(const Error& err);

}  // namespace tolvy::bootstrap
