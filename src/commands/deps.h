// What a command takes from the world outside its options: every command's
// run function receives one Deps, so a test can stand in for any part of it
// without changing HOME, the working directory or the environment. The real
// set is made in one place, NewDeps.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/oauth.h"
#include "auth/prompt.h"
#include "bootstrap/project.h"
#include "client/client.h"
#include "config/config.h"
#include "credentials/store.h"
#include "support/error.h"
#include "support/io.h"
#include "support/process.h"

namespace tolvy::commands {

struct Deps {
  // The workspace file found upward from the working directory, loaded; an
  // error wrapping config::ErrNotFound when there is none.
  std::function<Expected<config::Config>()> LoadWorkspace;
  // Where the bot's token is read and stored (the keyring, TOLVY_TOKEN and
  // the credentials file, in that order, for the real set).
  std::shared_ptr<credentials::Store> Store;
  // A client for a server address and a token.
  std::function<client::Client(std::string_view server, std::string_view token)> NewClient;
  // Results, and everything else (notices, progress, sign-in instructions).
  support::Writer* Out = nullptr;
  support::Writer* Err = nullptr;
  // Standard input, for a request body read from "-".
  int InFD = 0;
  // Every question asked of the human, on one buffered reader.
  std::shared_ptr<auth::Prompter> Prompter;
  // Runs the git children (the current branch, the repository root).
  support::CommandRunner RunCommand;
  // The browser sign-in's surroundings: the URL opener, the wait, the random source.
  auth::BrowserSignIn Browser;
  // The terminal project picker of onboarding.
  bootstrap::ProjectPickFunc PickProject;
};

// The real set: the process's standard streams and input, the working
// directory's workspace file, credentials::Default, client::New, the real
// children, the desktop's URL opener and the terminal picker. No file,
// library or server is touched until a command asks.
Deps NewDeps();

}  // namespace tolvy::commands
