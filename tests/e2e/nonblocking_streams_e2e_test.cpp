// Standard streams whose open file description the caller made non-blocking,
// as a terminal or pipe shared with some Node.js programs is left: standard
// output and standard error start full with a reader that comes late and
// drains them slowly, and standard input is empty until some time after the
// start. Every byte must arrive, none twice, and the status must not change.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "e2e_fixture.h"

namespace tolvy::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Fills a non-blocking pipe to the last byte; returns how many were written.
size_t fill(int fd) {
  static const std::string filler(4096, '#');
  size_t total = 0;
  for (size_t chunk : {filler.size(), size_t{1}}) {
    for (ssize_t n; (n = ::write(fd, filler.data(), chunk)) > 0;) total += static_cast<size_t>(n);
  }
  EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
  return total;
}

struct NonBlockingResult {
  int exit_code = -1;
  std::string stdout_text;  // without the bytes the pipe was filled with beforehand
  std::string stderr_text;
  bool timed_out = false;
};

struct Schedule {
  std::vector<std::string> input;  // the pieces of standard input, then its end
  std::chrono::milliseconds firstPiece{100};  // when the first piece goes, after the start
  std::chrono::milliseconds betweenPieces{60};
  // When the reading of standard output and standard error starts. Until then
  // they stay full: a write the child makes before that must wait.
  std::chrono::milliseconds firstRead{150};
};

// Runs `argv` with all three standard streams non-blocking. Standard output
// and standard error are full when the child starts; from `firstRead` on they
// are read 4 KiB at a time with pauses. Standard input gets its pieces as
// scheduled and is then closed.
NonBlockingResult RunNonBlocking(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
                                 const Schedule& schedule) {
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  // The flags belong to the open file descriptions, which the child shares.
  setNonBlocking(in[0]);
  setNonBlocking(out[1]);
  setNonBlocking(err[1]);
  const size_t outFill = fill(out[1]);
  const size_t errFill = fill(err[1]);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  std::thread feeder([fd = in[1], &schedule] {
    // The child may be gone before it reads: a write then fails quietly.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    bool first = true;
    for (const std::string& piece : schedule.input) {
      std::this_thread::sleep_for(first ? schedule.firstPiece : schedule.betweenPieces);
      first = false;
      std::string_view rest = piece;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    }
    ::close(fd);
  });

  NonBlockingResult result;
  std::string rawOut, rawErr;
  std::this_thread::sleep_for(schedule.firstRead);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int outFD = out[0], errFD = err[0];
  char buf[4096];
  for (int reads = 0; outFD >= 0 || errFD >= 0; ++reads) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outFD, POLLIN, 0}, {errFD, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == outFD ? rawOut : rawErr).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p.fd);
        (p.fd == outFD ? outFD : errFD) = -1;
      }
    }
    // A slow reader: the writer keeps finding the pipe full.
    if (reads % 8 == 7) std::this_thread::sleep_for(1ms);
  }
  for (int fd : {outFD, errFD}) {
    if (fd >= 0) ::close(fd);
  }
  feeder.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  EXPECT_EQ(rawOut.substr(0, outFill), std::string(outFill, '#'));
  EXPECT_EQ(rawErr.substr(0, errFill), std::string(errFill, '#'));
  result.stdout_text = rawOut.substr(std::min(outFill, rawOut.size()));
  result.stderr_text = rawErr.substr(std::min(errFill, rawErr.size()));
  return result;
}

// Bytes that show a lost, doubled or reordered chunk.
std::string pattern(size_t size, char first) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + (i * 7 + i / 4096) % 26);
  return s;
}

class NonBlockingStreamsE2E : public TolvyE2E {
 protected:
  NonBlockingResult RunNB(const std::vector<std::string>& args, const Schedule& schedule = {},
                          const Environment* env = nullptr) {
    std::vector<std::string> argv{TOLVY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunNonBlocking(argv, env ? *env : Env(), repo.path(), schedule);
  }
};

TEST_F(NonBlockingStreamsE2E, ALargeAPIAnswerArrivesWhole) {
  const std::string body = "\"" + pattern(360 * 1024, 'a') + "\"";
  server.InjectFault({.path = "/api/v2/big", .status = 200, .body = body});
  const NonBlockingResult r = RunNB({"api", "GET", "/big"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text.size(), body.size());
  EXPECT_TRUE(r.stdout_text == body) << "the bytes differ";
}

TEST_F(NonBlockingStreamsE2E, ALargeListArrivesWhole) {
  // Well over a pipe's worth of output, over several pages.
  for (int i = 0; i < 180; ++i) AddTaskIn(buckets.Todo, std::to_string(i) + " " + pattern(600, 'A'));
  const ProcessResult blocking = Run({"list"});
  ASSERT_EQ(blocking.exit_code, 0) << blocking.stderr_text;
  ASSERT_GT(blocking.stdout_text.size(), 100u * 1024);

  const NonBlockingResult r = RunNB({"list"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text.size(), blocking.stdout_text.size());
  EXPECT_TRUE(r.stdout_text == blocking.stdout_text) << "the bytes differ";
  const nlohmann::json tasks = nlohmann::json::parse(r.stdout_text, nullptr, false);
  ASSERT_TRUE(tasks.is_array());
  EXPECT_EQ(tasks.size(), 180u);
}

TEST_F(NonBlockingStreamsE2E, ABodyFromStandardInputIsSentWhole) {
  // Several pipes' worth, in pieces that come late: the first read of each finds nothing.
  const std::string body = pattern(100 * 1024, 'a') + "\n" + pattern(90 * 1024, 'A');
  const std::vector<std::string> pieces = {body.substr(0, 7), body.substr(7, 80 * 1024), body.substr(7 + 80 * 1024)};
  server.InjectFault({.path = "/api/v2/sink", .status = 201, .body = "ok"});
  server.ClearRequests();
  const NonBlockingResult r = RunNB({"api", "POST", "/sink", "--data-file", "-"}, {.input = pieces});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text, "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  const RecordedRequest req = server.Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body.size(), body.size());
  EXPECT_TRUE(req.body == body) << "the bytes differ";
}

TEST_F(NonBlockingStreamsE2E, PromptsAreAnsweredAndTheNoticeTakesALineOfItsOwn) {
  // Password sign-in asks for both. The first prompt goes to a full standard
  // error; the answers come later still, one by one, each after its question.
  const std::string human = "tk-human-session";
  server.AddToken(human, owner_id);
  TempDir runtime{"tolvy-e2e-xdg"};
  Environment env = Env();
  env.erase("TOLVY_TOKEN");
  env["XDG_RUNTIME_DIR"] = runtime.path();
  server.ClearRequests();
  const NonBlockingResult r =
      RunNB({"login", "--use-password"},
            {.input = {"owner\n", "owner-pass\n"}, .firstPiece = 400ms, .betweenPieces = 150ms, .firstRead = 200ms},
            &env);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "");
  // Nothing echoed the answers, so the password prompt's line is still open
  // when the notice comes.
  EXPECT_THAT(r.stderr_text, MatchesRegex("Morvane username: Morvane password: \n"
                                          "tolvy: credential store: keyring rejected write \\([^\n]*\\); "
                                          "falling back to file\n"
                                          "Rotated token for bot-repo on [^\n]*\n"));
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v2/login", "GET /api/v2/routes", "POST /api/v2/tokens"));
  const nlohmann::json login = server.Requests().at(0).JSON();
  EXPECT_EQ(login["username"], "owner");
  EXPECT_EQ(login["password"], "owner-pass");
}

TEST_F(NonBlockingStreamsE2E, TheEnvelopeArrivesWhole) {
  // A failure found before anything is sent, so the envelope is written long
  // before standard error is read.
  const NonBlockingResult r = RunNB({"show"}, {.firstRead = 600ms});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "{\"code\":\"UNKNOWN\",\"error\":\"accepts 1 arg(s), received 0\"}\n");
}

}  // namespace
}  // namespace tolvy::e2e
