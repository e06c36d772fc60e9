// Ground for the end-to-end tests of `tolvy init`: the standard world of the
// stand-in server plus a human's session token, and a fresh git repository
// "my-app" without a workspace file, so the suggested bot is "bot-my-app".
// The keyring is out of reach (no session bus, an empty runtime directory),
// so the bot's token lands in HOME's credentials file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace tolvy::e2e {

inline constexpr const char* kHumanToken = "human-session";
inline constexpr const char* kAppBot = "bot-my-app";

class InitE2E : public TolvyE2E {
 protected:
  InitE2E();

  // The environment of an init call: Env() without TOLVY_TOKEN, with
  // XDG_RUNTIME_DIR set to an empty directory.
  Environment InitEnv() const;
  // Runs `tolvy init <args>` in the repository "my-app", feeding `input`.
  ProcessResult Init(const std::vector<std::string>& args, const std::string& input = "");
  // --server as a human types it (no scheme), --token and --project.
  std::vector<std::string> BaseArgs() const;

  std::string Address() const { return "127.0.0.1:" + std::to_string(server.Port()); }
  std::string ConfigPath() const { return app + "/.tolvy.yml"; }
  std::string CredsPath() const { return home.Path(".config/tolvy/credentials.yml"); }
  std::string Progress(const std::string& text) const { return "  \u2192 " + text + "\n"; }

  // Counts of what a run leaves on the server.
  int64_t BotID(const std::string& name) const;  // 0 when there is none
  size_t MintedTokens() const;                   // API tokens made through POST /tokens
  size_t SharesOfProject() const { return server.Shares(project_id).size(); }

  TempDir work{"tolvy-init-e2e"};
  TempDir runtime_dir{"tolvy-init-rt"};
  const std::string app = work.Path("my-app");
};

// The failure shape of init: status 1, nothing on standard output, and the
// error envelope as the last line of standard error (after the progress lines
// and any prompt). Checks the code and returns the message.
std::string ExpectInitFailure(const ProcessResult& r, std::string_view code);

// The file's permission bits, or -1 when it cannot be examined.
int ModeOf(const std::string& path);

// The text the summary prints after the project line when no hook was chosen.
extern const char* const kSnippetTail;
// A .claude/settings.json that init wrote from nothing.
extern const char* const kSettingsFile;

}  // namespace tolvy::e2e
