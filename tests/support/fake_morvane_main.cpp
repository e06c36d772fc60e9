// fake-morvane: the stand-in Morvane server as a program, for the demo and for trying tolvy by hand.
//
//   fake-morvane [--port N] [--seed demo|none] [--tasks N]
//
// --tasks N fills the demo project with N numbered tasks instead of its three examples (for the
// benchmarks): most in To-Do, every fourth in Doing, every tenth blocked by the task before it.
//
// Prints the base URL as the first line of standard output and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_morvane.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: fake-morvane [--port N] [--seed demo|none] [--tasks N]\n");
  return 2;
}

// tasks < 0: the three example tasks.
void SeedDemo(tolvy::testsupport::FakeMorvane& fake, long tasks) {
  using namespace tolvy::testsupport;
  const int64_t demo = fake.AddUser({.username = "demo", .name = "Demo User", .email = "demo@example.invalid",
                                     .password = "demo"});
  fake.AddToken("demo-token", demo);
  const KanbanSeed board = fake.SeedKanbanProject(
      {.title = "Demo project", .description = "A board to try tolvy on", .identifier = "DEMO", .owner_id = demo},
      {"To-Do", "Doing", "Done"});
  fake.AddView({.project_id = board.project_id, .title = "List", .view_kind = "list"});
  if (tasks < 0) {
    fake.AddTask({.project_id = board.project_id, .title = "Write the README", .priority = 2});
    fake.AddTask({.project_id = board.project_id, .title = "Set up CI", .priority = 3,
                  .buckets = {{board.view_id, board.bucket_ids[1]}}});
    fake.AddTask({.project_id = board.project_id, .title = "Pick a name", .done = true,
                  .buckets = {{board.view_id, board.bucket_ids[2]}}});
  }
  int64_t previous = 0;
  for (long i = 1; i <= tasks; ++i) {
    const int64_t id = fake.AddTask({.project_id = board.project_id,
                                     .title = "Task " + std::to_string(i),
                                     .description = "<p>Generated task number " + std::to_string(i) + ".</p>",
                                     .priority = i % 5,
                                     .buckets = {{board.view_id, board.bucket_ids[i % 4 == 0 ? 1 : 0]}}});
    if (i % 10 == 0 && previous != 0) fake.AddRelation(id, previous, "blocked");
    previous = id;
  }
  std::fprintf(stderr,
               "seeded: user demo (password demo, token demo-token); project #%lld DEMO with kanban view #%lld\n",
               static_cast<long long>(board.project_id), static_cast<long long>(board.view_id));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string seed = "demo";
  long tasks = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--seed" || arg == "--tasks") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--seed") {
        seed = value;
        continue;
      }
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || n < 0) return Usage();
      if (arg == "--tasks") {
        if (n > 1000000) return Usage();
        tasks = n;
        continue;
      }
      if (n > 65535) return Usage();
      port = static_cast<int>(n);
    } else {
      return Usage();
    }
  }
  if (seed != "demo" && seed != "none") return Usage();
  if (tasks >= 0 && seed != "demo") return Usage();

  // The signals are taken by sigwait below; the server's threads inherit the blocked mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  tolvy::testsupport::FakeMorvane fake;
  if (seed == "demo") SeedDemo(fake, tasks);
  fake.Start(port);
  std::printf("%s\n", fake.BaseURL().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  fake.Stop();
  return 0;
}
