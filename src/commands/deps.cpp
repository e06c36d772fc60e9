/*
 * Builds the real dependency set that every command's Deps starts from; InFD stays 0, standard
 * input, and Browser keeps its default.
 */
#include "commands/deps.h"

#include "credentials/chain.h"
#include "picker/picker.h"

namespace tolvy::commands {

Deps NewDeps() {
  Deps d;
  d.Out = &support::Stdout();
  d.Err = &support::Stderr();
  // The file is searched for at each call, not here; a failed search returns before any load.
  d.LoadWorkspace = []() -> Expected<config::Config> {
    Expected<std::string> path = config::Find();
    if (!path) return Fail(path.error());
    return config::Load(*path);
  };
  d.Store = std::make_shared<credentials::Chain>(credentials::Default(d.Err));
  d.NewClient = [](std::string_view server, std::string_view token) { return client::New(server, token); };
  d.Prompter = auth::NewStdPrompter();
  d.RunCommand = support::RunCommand;
  d.PickProject = picker::Pick;
  return d;
}

}  // namespace tolvy::commands
