// One interactive `tolvy init` in a real terminal (tmux): the project is
// chosen in the picker by typing a filter and Enter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <fmt/format.h>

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

class InitInTmux : public InitE2E {
 protected:
  // A script that runs `tolvy init` (bot buckets taken, no hooks) in the
  // repository with only the environment the child needs, writes
  // "exit=<status>" to `result`, then keeps the screen until tmux is killed.
  std::string InitScript(const std::string& result) {
    std::string env = "env -i";
    for (const auto& [k, v] : InitEnv()) {
      if (k == "HOME" || k == "PATH" || k == "XDG_RUNTIME_DIR" || k == "no_proxy" || k == "NO_PROXY" ||
          k.starts_with("GIT_CONFIG")) {
        env += ' ';
        env += ShellQuote(k + "=" + v);
      }
    }
    env += " TERM=screen";
    const std::string script = work.Path("run.sh");
    testsupport::WriteFile(script, "cd " + ShellQuote(app) + " || exit 1\n" + env + " " + ShellQuote(TOLVY_BINARY) +
                                       " init --server " + Address() + " --token " + kHumanToken +
                                       " --yes-buckets --no-hooks\n"
                                       "echo \"exit=$?\" > " + ShellQuote(result + ".tmp") + "\n" +
                                       "mv " + ShellQuote(result + ".tmp") + " " + ShellQuote(result) + "\n" +
                                       "sleep 120\n");
    return script;
  }

  // The text of `path` once it is there, or "<none>" after `limit`.
  static std::string AwaitFile(const std::string& path, std::chrono::milliseconds limit) {
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(text = testsupport::TryReadFile(path)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text.value_or("<none>");
  }
};

TEST_F(InitInTmux, PicksTheProjectInThePicker) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed for this test";
  const int64_t other = server
                            .SeedKanbanProject({.title = "Other", .identifier = "OTH"},
                                               {"Todo", "In Progress", "In Review", "Done", "Scrapped"})
                            .project_id;

  const std::string result = work.Path("result");
  const std::string script = InitScript(result);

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

  EXPECT_EQ(AwaitFile(result, std::chrono::seconds(10)), "exit=0\n") << screen;

  auto cfg = config::Load(ConfigPath());
  ASSERT_TRUE(cfg.has_value()) << screen;
  EXPECT_EQ(cfg->ProjectID, other);
  EXPECT_EQ(cfg->ProjectIdentifier, "OTH");
  EXPECT_EQ(server.Shares(other).size(), 1u);
}

// A server whose projects hang in one parent chain 200,000 deep. The listing
// (the chain and the standard project) comes in two pages of about 100,000
// projects, each well below the 32 MiB that the client reads of one answer,
// and uncompressed, as compressing megabytes would take the stand-in longer
// than the test. The stand-in renders each project's text as the test seeds
// it, so the client's wait for a page of 16 MB does not depend on how fast a
// loaded machine renders one. The picker shows the tree, the human filters it
// down to the deepest project and takes that one.
TEST_F(InitInTmux, PicksTheDeepestProjectOfAVeryDeepTree) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed for this test";
  constexpr int kDepth = 200'000;
  int64_t parent = 0;
  for (int level = 1; level < kDepth; ++level) {
    parent = server.AddProject({.title = fmt::format("L{}", level), .parent_project_id = parent});
  }
  const int64_t bottom =
      server
          .SeedKanbanProject({.title = "Bottom", .identifier = "BOT", .parent_project_id = parent},
                             {"Todo", "In Progress", "In Review", "Done", "Scrapped"})
          .project_id;
  server.SetForcedPageSize(kDepth / 2 + 1);
  server.SetCompression(false);
  const int64_t renders = server.ProjectRenders();

  const std::string result = work.Path("result");
  Tmux tmux;
  ASSERT_TRUE(tmux.Start("-d -s init -x 100 -y 50 " + ShellQuote("sh " + ShellQuote(InitScript(result)))));

  // Every project of the chain and the standard one, then the create row.
  // The wait ends early when init has ended instead.
  const auto limit = std::chrono::seconds(90);
  const std::string keys = "  \u2191\u2193 move  \u23CE pick  esc cancel";
  std::string screen = tmux.WaitFor(
      [&](const std::string& s) { return Has(s, "1/200002" + keys) || testsupport::TryReadFile(result); }, limit);
  ASSERT_TRUE(Has(screen, "1/200002" + keys)) << screen;
  EXPECT_TRUE(Has(screen, "    L2  #")) << screen;

  // Only the deepest project matches; its 199,999 ancestors stay, dimmed,
  // and the cursor rests on it, the last row but the create row.
  ASSERT_TRUE(tmux.Run("send-keys -t init -l bottom"));
  screen = tmux.WaitFor([&](const std::string& s) { return Has(s, "200000/200001" + keys); }, limit);
  ASSERT_TRUE(Has(screen, "200000/200001" + keys)) << screen;
  ASSERT_TRUE(tmux.Run("send-keys -t init Enter"));

  screen = tmux.WaitFor([](const std::string& s) { return Has(s, "tolvy is ready."); }, limit);
  EXPECT_TRUE(Has(screen, "  \u2192 Using project #" + std::to_string(bottom) + " \"Bottom\" (identifier=\"BOT\")"))
      << screen;
  EXPECT_TRUE(Has(screen, "tolvy is ready. Bot user: bot-my-app")) << screen;
  EXPECT_EQ(AwaitFile(result, std::chrono::seconds(30)), "exit=0\n") << screen;

  auto cfg = config::Load(ConfigPath());
  ASSERT_TRUE(cfg.has_value()) << screen;
  EXPECT_EQ(cfg->ProjectID, bottom);
  EXPECT_EQ(cfg->ProjectIdentifier, "BOT");
  EXPECT_EQ(server.RequestsTo("GET", "/api/v2/projects").size(), 2u);
  EXPECT_EQ(server.ProjectRenders(), renders) << "the listing was rendered while the client waited";
}

}  // namespace
}  // namespace tolvy::e2e
