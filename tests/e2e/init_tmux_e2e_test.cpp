// One interactive `tolvy init` in a real terminal (tmux): the project is
// chosen in the picker by typing a filter and Enter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "init_e2e_fixture.h"

namespace tolvy::e2e {
namespace {

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A private tmux server, killed when the object goes.
class Tmux {
 public:
  Tmux() : base_("tmux -u -f /dev/null -L tolvy-init-" + std::to_string(getpid()) + " ") {}
  ~Tmux() {
    (void)Run("kill-server");
    if (!socket_.empty()) ::unlink(socket_.c_str());
  }

  // Starts the session and notes the server's socket, removed at the end.
  bool Start(const std::string& args) {
    if (!Run("new-session " + args)) return false;
    socket_ = Run("display-message -p '#{socket_path}'").value_or("");
    if (!socket_.empty() && socket_.back() == '\n') socket_.pop_back();
    return true;
  }

  std::optional<std::string> Run(const std::string& args) {
    FILE* f = popen((base_ + args + " 2>/dev/null").c_str(), "r");
    if (!f) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (pclose(f) != 0) return std::nullopt;
    return out;
  }

  std::string Screen() { return Run("capture-pane -p -J -S - -t init").value_or(""); }

  // Polls the screen until `done` holds or the deadline passes; returns the last screen.
  std::string WaitFor(const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string screen;
    for (;;) {
      screen = Screen();
      if (done(screen) || std::chrono::steady_clock::now() > deadline) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::string base_;
  std::string socket_;
};

bool Has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// The line of the screen that holds `text`, or "".
std::string LineWith(const std::string& screen, const std::string& text) {
  const size_t at = screen.find(text);
  if (at == std::string::npos) return "";
  const size_t start = screen.rfind('\n', at);
  const size_t end = screen.find('\n', at);
  return screen.substr(start == std::string::npos ? 0 : start + 1,
                       (end == std::string::npos ? screen.size() : end) - (start == std::string::npos ? 0 : start + 1));
}

class InitInTmux : public InitE2E {};

TEST_F(InitInTmux, PicksTheProjectInThePicker) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed for this test";
  const int64_t other = server
                            .SeedKanbanProject({.title = "Other", .identifier = "OTH"},
                                               {"Todo", "In Progress", "In Review", "Done", "Scrapped"})
                            .project_id;

  // The child's whole environment is set here; it runs in the repository and
  // records its exit status, then keeps the screen until tmux is killed.
  const std::string result = work.Path("result");
  std::string env = "env -i";
  for (const auto& [k, v] : InitEnv()) {
    if (k == "HOME" || k == "PATH" || k == "XDG_RUNTIME_DIR" || k == "no_proxy" || k == "NO_PROXY" ||
        k.starts_with("GIT_CONFIG")) {
      env += " " + ShellQuote(k + "=" + v);
    }
  }
  env += " TERM=screen";
  const std::string script = work.Path("run.sh");
  testsupport::WriteFile(script, "cd " + ShellQuote(app) + " || exit 1\n" + env + " " + ShellQuote(TOLVY_BINARY) +
                                     " init --server " + Address() + " --token " + kHumanToken +
                                     " --yes-buckets --no-hooks\n"
                                     "echo \"exit=$?\" > " +
                                     ShellQuote(result + ".tmp") +
                                     "\n"
                                     "mv " +
                                     ShellQuote(result + ".tmp") + " " + ShellQuote(result) +
                                     "\n"
                                     "sleep 120\n");

  Tmux tmux;
  ASSERT_TRUE(tmux.Start("-d -s init -x 100 -y 50 " + ShellQuote("sh " + ShellQuote(script))));

  std::string screen = tmux.WaitFor([](const std::string& s) { return Has(s, "Create a new project"); });
  ASSERT_TRUE(Has(screen, "Create a new project")) << screen;
  EXPECT_TRUE(Has(screen, "  \u2192 Connected to Morvane v0.24.1 at " + server.BaseURL())) << screen;
  EXPECT_TRUE(Has(LineWith(screen, "Project  #"), "PROJ")) << screen;
  EXPECT_TRUE(Has(screen, "Other  #" + std::to_string(other) + " OTH")) << screen;

  // Narrow the list to the second project and take it.
  ASSERT_TRUE(tmux.Run("send-keys -t init -l oth"));
  screen = tmux.WaitFor([](const std::string& s) { return Has(LineWith(s, "Other  #"), "\u276F"); });
  ASSERT_TRUE(Has(LineWith(screen, "Other  #"), "\u276F")) << screen;
  ASSERT_TRUE(tmux.Run("send-keys -t init Enter"));

  screen = tmux.WaitFor([](const std::string& s) { return Has(s, "tolvy is ready."); });
  EXPECT_TRUE(Has(screen, "  \u2192 Using project #" + std::to_string(other) + " \"Other\" (identifier=\"OTH\")"))
      << screen;
  EXPECT_TRUE(Has(screen, "tolvy is ready. Bot user: bot-my-app")) << screen;
  EXPECT_TRUE(Has(screen, "Project:   #" + std::to_string(other) + " OTH")) << screen;

  std::optional<std::string> status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(status = testsupport::TryReadFile(result)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status.value_or("<none>"), "exit=0\n") << screen;

  auto cfg = config::Load(ConfigPath());
  ASSERT_TRUE(cfg.has_value()) << screen;
  EXPECT_EQ(cfg->ProjectID, other);
  EXPECT_EQ(cfg->ProjectIdentifier, "OTH");
  EXPECT_EQ(server.Shares(other).size(), 1u);
}

}  // namespace
}  // namespace tolvy::e2e
