/*
 * Drives tui::Run against a pseudo-terminal and against pipes, checking which messages reach a
 * model, the terminal settings and escape sequences around a run, and how signals and end of input
 * stop the loop. Recorder logs each key, paste and size message as text, and its view prints the
 * count. The tests therefore sync by waiting for "seen N" in the terminal output. Run_ runs the
 * program on a background thread, and its destructor makes sure a loop still running is stopped
 * before the model is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "support/pty.h"
#include "tui/program.h"

namespace tolvy::tui {
namespace {

// Writes down what it receives; Enter quits.
class Recorder : public Model {
 public:
  std::vector<std::string> seen;
  Cmd Init() override { return {}; }
  Cmd Update(const Msg& msg) override {
    if (auto* k = std::get_if<KeyMsg>(&msg)) {
      seen.push_back("key:" + k->String());
      // Enter is the only input that makes Recorder end the run by itself; the tests type a
      // carriage return to reach it.
      if (k->String() == "enter") return Quit();
    } else if (auto* p = std::get_if<PasteMsg>(&msg)) {
      seen.push_back("paste:" + p->Text);
    } else if (auto* w = std::get_if<WindowSizeMsg>(&msg)) {
      seen.push_back("size:" + std::to_string(w->Width) + "x" + std::to_string(w->Height));
    }
    return {};
  }
  // Each recorded message raises this count by one, which gives the tests something visible to
  // wait for.
  std::string View() const override { return "seen " + std::to_string(seen.size()) + "\n"; }
};

using testsupport::Pty;

// Only the mode flags and control characters are compared; speeds and any other termios members
// are ignored.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Run_ {
  Recorder model;
  // Starts as an error so an unfinished or skipped run never reads as success.
  Expected<Model*> result = Fail(Error::Plain("not run"));
  std::thread thread;
  // Written by the worker thread and read by the destructor on the test thread, hence atomic.
  std::atomic<bool> done{false};
  void Start(int fd) {
    thread = std::thread([this, fd] {
      // One descriptor serves as both input and output, as the slave side of a pty allows.
      result = tui::Run(model, ProgramOptions{fd, fd});
      done = true;
    });
  }
  // A test that fails half-way still ends the loop before the model goes.
  ~Run_() {
    if (!thread.joinable()) return;
    // This relies on the program catching SIGTERM and ending its loop, as the signal test checks,
    // so that join can return.
    if (!done) kill(getpid(), SIGTERM);
    thread.join();
  }
};

TEST(Program, DrivesTheModelInRawModeAndRestoresTheTerminal) {
  Pty pty(60, 20);
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.tty(), &before), 0);

  Run_ run;
  run.Start(pty.tty());
  ASSERT_TRUE(pty.WaitFor("seen 1")) << pty.output();  // the window size came first
  termios during{};
  ASSERT_EQ(tcgetattr(pty.tty(), &during), 0);
  // Raw mode: no line buffering, no echo, and control keys arrive as bytes instead of signals.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

  // "a" and the two-byte UTF-8 "é" must come out as two keys, taking the count from 1 to 3.
  ASSERT_TRUE(pty.Type("a\xC3\xA9"));
  ASSERT_TRUE(pty.WaitFor("seen 3"));
  // Up arrow, a bracketed paste whose carriage return stays inside the text instead of becoming
  // enter, and DEL as backspace: 3 to 6.
  ASSERT_TRUE(pty.Type("\x1b[A\x1b[200~p\rq\x1b[201~\x7f"));
  ASSERT_TRUE(pty.WaitFor("seen 6"));
  ASSERT_TRUE(pty.Type("\x1b"));  // a lone Escape, decided after a short wait
  ASSERT_TRUE(pty.WaitFor("seen 7"));
  ASSERT_TRUE(pty.Type("\r"));
  // Enter makes Recorder return Quit, so the thread ends on its own and the destructor only joins.
  run.thread.join();

  ASSERT_TRUE(run.result.has_value()) << run.result.error().Message();
  // Run hands back a pointer to the very model it was given.
  EXPECT_EQ(*run.result, &run.model);
  EXPECT_EQ(run.model.seen, (std::vector<std::string>{"size:60x20", "key:a", "key:\xC3\xA9", "key:up", "paste:p\rq",
                                                      "key:backspace", "key:esc", "key:enter"}));
  termios after{};
  ASSERT_EQ(tcgetattr(pty.tty(), &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
  // Cursor hidden and pastes marked while running; both undone at the end,
  // with the frame left in place and the cursor below it.
  EXPECT_EQ(pty.output().rfind("\x1b[?25l\x1b[?2004h", 0), 0u) << testing::PrintToString(pty.output());
  ASSERT_TRUE(pty.WaitFor("\x1b[?2004l\x1b[?25h")) << testing::PrintToString(pty.output());
  std::string out = pty.output();
  std::erase(out, '\r');  // the terminal adds its own before each line feed
  // The last frame, "seen 8", is followed by the newline from finishing and then the two restoring
  // sequences.
  EXPECT_TRUE(out.ends_with("seen 8\n\x1b[?2004l\x1b[?25h")) << testing::PrintToString(pty.output());
}

struct SignalCase {
  int signo;
  bool wantError;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << (c.signo == SIGINT ? "SIGINT" : "SIGTERM"); }

class ProgramSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(ProgramSignals, EndTheLoopAndRestoreTheTerminal) {
  Pty pty(60, 20);
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.tty(), &before), 0);
  struct sigaction old {};
  // The handler in place before the run is saved so the end of the test can compare against it.
  sigaction(GetParam().signo, nullptr, &old);

  Run_ run;
  run.Start(pty.tty());
  ASSERT_TRUE(pty.WaitFor("seen 1"));
  // The signal goes to the whole process while Run is blocked waiting for input.
  kill(getpid(), GetParam().signo);
  run.thread.join();

  // SIGINT is reported as ErrInterrupted, while SIGTERM ends the run like a normal quit and
  // returns the model.
  if (GetParam().wantError) {
    ASSERT_FALSE(run.result.has_value());
    EXPECT_TRUE(run.result.error().Is(ErrInterrupted));
    EXPECT_EQ(run.result.error().Message(), "program was interrupted");
  } else {
    ASSERT_TRUE(run.result.has_value()) << run.result.error().Message();
    EXPECT_EQ(*run.result, &run.model);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.tty(), &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
  EXPECT_TRUE(pty.WaitFor("\x1b[?2004l\x1b[?25h"));
  // The process's own handling of the signal is back.
  struct sigaction now {};
  sigaction(GetParam().signo, nullptr, &now);
  EXPECT_EQ(now.sa_handler, old.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignals,
                         testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, false}),
                         [](const auto& info) { return info.param.signo == SIGINT ? "Interrupt" : "Terminate"; });

TEST(Program, EndOfInputIsAnError) {
  // Pipes, not a terminal: the input holds "ab" and its write end is closed, so reading reaches
  // end of file after two keys.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "ab", 2), 2);
  close(in[1]);
  Recorder model;
  auto result = tui::Run(model, ProgramOptions{in[0], out[1]});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errInputClosed));
  EXPECT_EQ(model.seen, (std::vector<std::string>{"key:a", "key:b"}));
  close(in[0]);
  close(out[0]);
  close(out[1]);
}

}  // namespace
}  // namespace tolvy::tui
