// Pick end to end: refused without a terminal, over a pseudo-terminal, and
// once as a person would use it, inside tmux.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "fixtures.h"
#include "picker/picker.h"
#include "support/pty.h"
#include "tui/program.h"

namespace tolvy::picker {
namespace {

using testutil::Projects;

// main compares argv[1] with this flag to run RunChild instead of the test suite; the tmux test
// starts this same binary with it and a result path.
constexpr const char* kChildFlag = "--picker-child";

// The list the tmux child picks from.
Projects ChildProjects() {
  Projects p;
  p.Add(1, "Work", 1);
  // Apps and Website name Work as parent through the fourth argument, and Website carries the
  // extra label WEB; five projects plus the create row give the "1/6" counter of the first frame.
  p.Add(2, "Apps", 1, 1);
  p.Add(3, "Website", 2, 1, "WEB");
  p.Add(4, "Personal", 2);
  p.Add(5, "\xC3\x9Cn\xC3\xAF" "code", 3);
  return p;
}

// Compares only the four flag words and the control-character array, so snapshots taken before and
// after a pick agree whatever the other termios fields hold.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Turns a pick result into one comparable line: the error's message, "create" for the create row,
// or the chosen project's ID, as in "project 3".
std::string Outcome(const Expected<Result>& r) {
  if (!r) return "error " + r.error().Message();
  if (r->CreateNew) return "create";
  return "project " + std::to_string(r->Project->ID);
}

// Each pair puts a non-terminal on at least one side: the pty with a file, a pipe with the pty,
// and a pipe with a file. pickOn must refuse all three with ErrNotATerminal before drawing
// anything.
TEST(Pick, RefusesWithoutATerminal) {
  Projects p = ChildProjects();
  char path[] = "/tmp/picker-out-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  testsupport::Pty pty;
  ASSERT_TRUE(pty.ok());

  // Standard error redirected to a file, and standard input a pipe.
  for (auto [input, output] : {std::pair{pty.tty(), file}, std::pair{in[0], pty.tty()}, std::pair{in[0], file}}) {
    auto r = pickOn(p.list(), input, output);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrNotATerminal));
    EXPECT_EQ(r.error().Message(), "not a terminal");
  }
  // Seeking to the end returns the file's size; zero means no frame reached the output.
  EXPECT_EQ(lseek(file, 0, SEEK_END), 0);  // nothing drawn
  EXPECT_FALSE(pty.WaitFor("Work", 100));
  close(in[0]);
  close(in[1]);
  close(file);
  unlink(path);
}

// One way a pick can end over the pty, with the outcome it must give; is stays null when no error
// kind is checked.
struct EndCase {
  const char* name;
  std::string keys;  // typed after the first frame
  int signo;         // sent after the keys, when not 0
  std::string want;
  const Error* is;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PickEnds : public testing::TestWithParam<EndCase> {};

TEST_P(PickEnds, OverAPseudoTerminal) {
  const EndCase& c = GetParam();
  Projects p = ChildProjects();
  testsupport::Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.tty(), &before), 0);

  // Starts as a failure so that a thread which never assigns shows as "error not run" rather than
  // as some default result.
  Expected<Result> result = Fail(Error::Plain("not run"));
  std::atomic<bool> done{false};
  // The pick blocks until it ends, so it runs on its own thread while this one watches the output
  // and types.
  std::thread loop([&] {
    result = pickOn(p.list(), pty.tty(), pty.tty());
    done = true;
  });
  // "1/6" is in the first frame's status line; typing only after it keeps keys from arriving
  // before the picker reads them.
  bool drawn = pty.WaitFor("1/6");
  if (drawn && !c.keys.empty()) pty.Type(c.keys);
  if (drawn && c.signo != 0) kill(getpid(), c.signo);
  // If no frame came and the picker still runs, SIGTERM ends it so join returns; the ASSERT waits
  // until after join because destroying a still-joinable std::thread ends the program.
  if (!drawn && !done) kill(getpid(), SIGTERM);
  loop.join();
  ASSERT_TRUE(drawn) << pty.output();

  EXPECT_EQ(Outcome(result), c.want);
  if (c.is) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(*c.is));
  }
  // The chosen project must be the very pointer passed in, checked by address against every
  // record.
  if (result.has_value() && !result->CreateNew) {
    bool ours = false;
    for (const client::Project* q : p.list()) ours = ours || q == result->Project;
    EXPECT_TRUE(ours) << "the result must be one of the records passed in";
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.tty(), &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
}

// Enter: from Work, two Downs pass Apps and land on Website, ID 3. CreateRow: "zz" matches no
// title, leaving only the create row. Escape and Ctrl-C (byte 3) cancel, as does SIGTERM; SIGINT
// instead gives the tui interrupted error.
INSTANTIATE_TEST_SUITE_P(
    Ends, PickEnds,
    testing::Values(EndCase{"Enter", "\x1b[B\x1b[B\r", 0, "project 3", nullptr},
                    EndCase{"CreateRow", "zz\r", 0, "create", nullptr},
                    EndCase{"Escape", "we\x1b", 0, "error selection canceled", &ErrCanceled},
                    EndCase{"CtrlC", "\x03", 0, "error selection canceled", &ErrCanceled},
                    EndCase{"Terminated", "", SIGTERM, "error selection canceled", &ErrCanceled},
                    EndCase{"Interrupted", "", SIGINT, "error run project picker: program was interrupted",
                            &tui::ErrInterrupted}),
    [](const auto& info) { return std::string(info.param.name); });

// The child side of the tmux test: picks from a fixed list on the real
// standard input and standard error, and writes down how it went.
int RunChild(const char* result_path) {
  Projects p = ChildProjects();
  termios before{}, after{};
  // Settings are read before the pick; when standard input is no terminal, restored stays false.
  bool tty = tcgetattr(STDIN_FILENO, &before) == 0;
  std::fprintf(stderr, "Pick a project\n");
  auto r = Pick(p.list());
  bool restored = tty && tcgetattr(STDIN_FILENO, &after) == 0 && SameSettings(before, after);
  std::string outcome = Outcome(r);
  std::fprintf(stderr, "picked: %s\n", outcome.c_str());
  // Writing under a side name and renaming means the polling test never reads a half-written
  // result.
  std::string tmp = std::string(result_path) + ".tmp";
  {
    std::ofstream f(tmp);
    f << outcome << "\nrestored " << (restored ? "yes" : "no") << "\n";
  }
  std::rename(tmp.c_str(), result_path);
  sleep(60);  // keeps the screen as it is until the test ends the session
  return 0;
}

// Wraps s in single quotes for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Drives a private tmux server: -L names a socket after this process's ID, -f /dev/null skips any
// user config and -u forces UTF-8. The destructor kills that server, which ends the child too.
class Tmux {
 public:
  Tmux() : base_("tmux -u -f /dev/null -L tolvy-picker-" + std::to_string(getpid()) + " ") {}
  ~Tmux() { Run("kill-server"); }

  // Runs a tmux command; returns its standard output, or nothing on failure.
  std::optional<std::string> Run(const std::string& args) {
    // Standard error is dropped; a failed start or a nonzero exit gives nullopt, so
    // ASSERT_TRUE(Run(...)) checks success.
    std::string cmd = base_ + args + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    if (status != 0) return std::nullopt;
    return out;
  }

  std::vector<std::string> Screen() {
    std::vector<std::string> lines;
    std::istringstream in(Run("capture-pane -p -t pick").value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  // Waits until the screen's first lines are `want`; returns the last screen.
  std::vector<std::string> WaitForScreen(const std::vector<std::string>& want) {
    std::vector<std::string> screen;
    // Up to 200 tries 50 ms apart, about ten seconds; only the leading lines must match, and the
    // last screen is returned even on timeout so the assertion shows it.
    for (int i = 0; i < 200; ++i) {
      screen = Screen();
      if (screen.size() >= want.size() && std::equal(want.begin(), want.end(), screen.begin())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }

 private:
  std::string base_;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(PickInTmux, ChoosesAProjectAndRestoresTheTerminal) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed for this test";
  char self[4096];
  // readlink adds no terminating NUL, hence the size minus one and the NUL written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string result_path = "/tmp/picker-tmux-" + std::to_string(getpid());
  unlink(result_path.c_str());

  Tmux tmux;
  std::string child = "exec " + Quote(self) + " " + kChildFlag + " " + Quote(result_path);
  ASSERT_TRUE(tmux.Run("new-session -d -s pick -x 80 -y 24 " + Quote(child)));

  // Each row has two columns for the selection mark and two more per depth, so Apps and Website at
  // depth 1 start after four.
  const std::vector<std::string> first = {
      "Pick a project",
      ">",
      "\u276F Work  #1",
      "    Apps  #2",
      "    Website  #3 WEB",
      "  Personal  #4",
      "  \xC3\x9Cn\xC3\xAF" "code  #5",
      "  Create a new project",
      "1/6  \u2191\u2193 move  \u23CE pick  esc cancel",
  };
  auto screen = tmux.WaitForScreen(first);
  ASSERT_EQ(Join(screen), Join(first));
  // A cursor_flag of 0 means the cursor is hidden while the picker draws.
  EXPECT_EQ(tmux.Run("display-message -p -t pick '#{cursor_flag}'").value_or(""), "0\n");

  // The frame is redrawn in place: the rows that went away leave nothing.
  ASSERT_TRUE(tmux.Run("send-keys -t pick -l web"));
  // Work stays as a dimmed ancestor of the match; the selection lands on Website, row 2 of the 3
  // left.
  const std::vector<std::string> filtered = {
      "Pick a project",
      "> web",
      "  Work  #1",
      "\u276F   Website  #3 WEB",
      "  Create a new project",
      "2/3  \u2191\u2193 move  \u23CE pick  esc cancel",
  };
  EXPECT_EQ(Join(tmux.WaitForScreen(filtered)), Join(filtered));

  // A bracketed paste leaves the query alone; Down reaches the create row.
  ASSERT_TRUE(tmux.Run("set-buffer -b clip apps \\; paste-buffer -p -b clip -t pick \\; send-keys -t pick Down"));
  std::vector<std::string> at_create = filtered;
  at_create[3] = "    Website  #3 WEB";
  at_create[4] = "\u276F Create a new project";
  at_create[5] = "3/3  \u2191\u2193 move  \u23CE pick  esc cancel";
  EXPECT_EQ(Join(tmux.WaitForScreen(at_create)), Join(at_create));

  ASSERT_TRUE(tmux.Run("send-keys -t pick Up Enter"));
  std::string result;
  // Polls for about ten seconds; the file appears only once RunChild has renamed it into place.
  for (int i = 0; i < 200 && result.empty(); ++i) {
    std::ifstream f(result_path);
    std::stringstream ss;
    ss << f.rdbuf();
    result = ss.str();
    if (result.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  unlink(result_path.c_str());
  EXPECT_EQ(result, "project 3\nrestored yes\n");

  // The last frame stays; the program's next line starts below it, and the
  // cursor is visible again. Every frame was drawn over the one before: none
  // was pushed up into the scroll-back.
  std::vector<std::string> after = filtered;
  after.push_back("picked: project 3");
  EXPECT_EQ(Join(tmux.WaitForScreen(after)), Join(after));
  // Rows 0 to 5 hold the frame and row 6 the picked line, so the cursor sits on row 7; a
  // history_size of 0 means nothing scrolled off.
  EXPECT_EQ(tmux.Run("display-message -p -t pick '#{cursor_flag} #{cursor_y} #{history_size}'").value_or(""),
            "1 7 0\n");
}

}  // namespace
}  // namespace tolvy::picker

int main(int argc, char** argv) {
  // With the flag and a result path, this process is the tmux child and never starts the test
  // suite.
  if (argc == 3 && std::string_view(argv[1]) == tolvy::picker::kChildFlag) {
    return tolvy::picker::RunChild(argv[2]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
