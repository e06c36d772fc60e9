#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "auth/prompt.h"

namespace tolvy::auth {
namespace {

using namespace std::chrono_literals;

class FailingWriter : public support::Writer {
 public:
  Error Write(std::string_view) override { return Errorf("write /dev/stderr: broken pipe"); }
};

// A pipe whose write end the test fills and closes.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    rd = fds[0];
    wr = fds[1];
  }
  ~Pipe() {
    if (rd >= 0) ::close(rd);
    closeWrite();
  }
  void feed(std::string_view s) { ASSERT_EQ(::write(wr, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void closeWrite() {
    if (wr >= 0) ::close(wr);
    wr = -1;
  }
};

TEST(StdPrompterPipe, ReadLineStripsOnlyTheLineEnd) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"  alice  \r\n", "  alice  "},
      {"two crs\r\r\n", "two crs"},
      {"inner\rcr\n", "inner\rcr"},
      {"no newline at end", "no newline at end"},
      {"", ""},
      {"\n", ""},
      {"tab\t\n", "tab\t"},
  };
  for (const auto& c : cases) {
    Pipe p;
    p.feed(c.input);
    p.closeWrite();
    support::StringWriter err;
    StdPrompter prompter({.inputFD = p.rd, .prompts = &err});
    auto line = prompter.ReadLine("Name: ");
    ASSERT_TRUE(line) << line.error().Message();
    EXPECT_EQ(*line, c.want) << c.input;
    EXPECT_EQ(err.Str(), "Name: ");
  }
}

TEST(StdPrompterPipe, InputReadAheadFeedsTheNextQuestions) {
  Pipe p;
  p.feed("first\nsecond\r\nthird");  // one write: the first read takes all of it
  p.closeWrite();
  support::StringWriter err;
  StdPrompter prompter({.inputFD = p.rd, .prompts = &err});
  EXPECT_EQ(*prompter.ReadLine("1? "), "first");
  EXPECT_GT(prompter.buffered(), 0u);
  EXPECT_EQ(*prompter.ReadPassword("2? "), "second");  // not a terminal: a plain line from the same buffer
  EXPECT_EQ(*prompter.ReadLine("3? "), "third");
  auto after_end = prompter.ReadLine("4? ");
  ASSERT_TRUE(after_end);
  EXPECT_EQ(*after_end, "");
  // The password prompt was written once and no line feed followed it.
  EXPECT_EQ(err.Str(), "1? 2? 3? 4? ");
}

TEST(StdPrompterPipe, LinesLongerThanTheBufferArriveWhole) {
  Pipe p;
  std::string long_line(3 * StdPrompter::kBufferSize + 17, 'x');
  std::thread writer([&] {
    p.feed(long_line + "\nnext\n");
    p.closeWrite();
  });
  support::StringWriter err;
  StdPrompter prompter({.inputFD = p.rd, .prompts = &err});
  auto line = prompter.ReadLine("");
  writer.join();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, long_line);
  EXPECT_EQ(*prompter.ReadLine(""), "next");
  EXPECT_EQ(err.Str(), "");
}

TEST(StdPrompterPipe, FailedPromptWriteReadsNothing) {
  Pipe p;
  p.feed("kept\n");
  p.closeWrite();
  FailingWriter err;
  StdPrompter prompter({.inputFD = p.rd, .prompts = &err});
  for (auto read : {&StdPrompter::ReadLine, &StdPrompter::ReadPassword}) {
    auto line = (prompter.*read)("Q: ");
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().Message(), "write /dev/stderr: broken pipe");
  }
  char c;
  EXPECT_EQ(::read(p.rd, &c, 1), 1);  // the input is still there
}

TEST(StdPrompterPipe, ReadFailureOtherThanEndOfInputIsAnError) {
  Pipe p;
  support::StringWriter err;
  StdPrompter prompter({.inputFD = p.wr, .prompts = &err});  // reading a write end fails
  auto line = prompter.ReadLine("Q: ");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Message(), "read /dev/fd/" + std::to_string(p.wr) + ": bad file descriptor");
}

TEST(StdPrompterPipe, NonBlockingInputIsWaitedFor) {
  // Standard input shared with a program that made it non-blocking: each
  // answer comes only after the question is asked, in pieces, and the first
  // read of each finds the pipe empty.
  Pipe p;
  ::fcntl(p.rd, F_SETFL, ::fcntl(p.rd, F_GETFL) | O_NONBLOCK);
  std::thread writer([&] {
    for (std::string_view piece : {"ali", "ce\n", "s3cr", "et\n", "last"}) {
      std::this_thread::sleep_for(20ms);
      p.feed(piece);
    }
    std::this_thread::sleep_for(20ms);
    p.closeWrite();
  });
  support::StringWriter err;
  StdPrompter prompter({.inputFD = p.rd, .prompts = &err});
  auto user = prompter.ReadLine("Morvane username: ");
  auto password = prompter.ReadPassword("Morvane password: ");
  auto last = prompter.ReadLine("? ");
  writer.join();
  ASSERT_TRUE(user) << user.error().Message();
  ASSERT_TRUE(password) << password.error().Message();
  ASSERT_TRUE(last) << last.error().Message();
  EXPECT_EQ(*user, "alice");
  EXPECT_EQ(*password, "s3cret");
  EXPECT_EQ(*last, "last");
  EXPECT_EQ(err.Str(), "Morvane username: Morvane password: ? ");
  EXPECT_TRUE(::fcntl(p.rd, F_GETFL) & O_NONBLOCK) << "the shared flags were changed";
}

// A pseudo-terminal: the prompter reads the follower side, the test types on the leader side.
class StdPrompterTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&leader_, &follower_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(follower_, &before_), 0);
    ASSERT_TRUE(before_.c_lflag & ECHO);
    ::fcntl(leader_, F_SETFL, ::fcntl(leader_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    if (leader_ >= 0) ::close(leader_);
    ::close(follower_);
  }

  // Waits until the prompter has switched echo off, then types `keys`.
  void typeWhenQuiet(std::string_view keys) {
    auto give_up = std::chrono::steady_clock::now() + 5s;
    termios now{};
    while (std::chrono::steady_clock::now() < give_up) {
      ASSERT_EQ(::tcgetattr(follower_, &now), 0);
      if (!(now.c_lflag & ECHO)) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(now.c_lflag & ECHO) << "echo was never switched off";
    EXPECT_TRUE(now.c_lflag & ICANON);
    EXPECT_TRUE(now.c_lflag & ISIG);
    EXPECT_TRUE(now.c_iflag & ICRNL);
    ASSERT_EQ(::write(leader_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Everything the terminal has shown (its echo) so far.
  std::string shown() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(leader_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  void expectRestored() {
    termios after{};
    ASSERT_EQ(::tcgetattr(follower_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
  }

  Expected<std::string> readPassword(std::string_view keys, support::StringWriter& err) {
    StdPrompter prompter({.inputFD = follower_, .prompts = &err});
    Expected<std::string> got;
    std::thread reader([&] { got = prompter.ReadPassword("Morvane password: "); });
    typeWhenQuiet(keys);
    reader.join();
    return got;
  }

  int leader_ = -1, follower_ = -1;
  termios before_{};
};

TEST_F(StdPrompterTerminal, PasswordIsReadWithoutEchoAndTheTerminalRestored) {
  struct Case {
    std::string keys;
    std::string want;
  };
  const Case cases[] = {
      {"s3cret\n", "s3cret"},
      {"  spaced  \n", "  spaced  "},   // never trimmed
      {"typed cr\r", "typed cr"},        // a carriage return arrives as a line feed
      {"abc\bd\n", "abd"},               // backspace removes the last byte
      {"\b\bx\n", "x"},                  // backspace on nothing removes nothing
      {"partial\x04\x04", "partial"},    // end of input after some bytes ends the line
  };
  for (const auto& c : cases) {
    support::StringWriter err;
    auto got = readPassword(c.keys, err);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(err.Str(), "Morvane password: \n");
    EXPECT_EQ(shown(), "");
    expectRestored();
  }
}

TEST_F(StdPrompterTerminal, EmptyEndOfInputIsEOFAndStillRestores) {
  for (std::string keys : {"\x04", "ab\b\b\x04\x04"}) {
    support::StringWriter err;
    auto got = readPassword(keys, err);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "EOF");
    EXPECT_EQ(err.Str(), "Morvane password: \n");
    expectRestored();
  }
}

TEST_F(StdPrompterTerminal, ReadFailureRestoresTheTerminalAndEndsTheLine) {
  // The terminal opened for writing only: its settings can be changed, but
  // the read fails.
  const int writeOnly = ::open(::ptsname(leader_), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  support::StringWriter err;
  StdPrompter prompter({.inputFD = writeOnly, .prompts = &err});
  auto got = prompter.ReadPassword("pw: ");
  ::close(writeOnly);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "read /dev/fd/" + std::to_string(writeOnly) + ": bad file descriptor");
  EXPECT_EQ(err.Str(), "pw: \n");
  expectRestored();
}

TEST_F(StdPrompterTerminal, NonBlockingTerminalWaitsForThePassword) {
  // Another program on the same terminal left it non-blocking; nothing is
  // typed yet when the read starts.
  ::fcntl(follower_, F_SETFL, ::fcntl(follower_, F_GETFL) | O_NONBLOCK);
  support::StringWriter err;
  auto got = readPassword("s3cret\n", err);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "s3cret");
  EXPECT_EQ(err.Str(), "Morvane password: \n");
  EXPECT_EQ(shown(), "");
  expectRestored();
  EXPECT_TRUE(::fcntl(follower_, F_GETFL) & O_NONBLOCK) << "the shared flags were changed";
}

TEST_F(StdPrompterTerminal, PasswordBypassesLinesAlreadyBuffered) {
  // A line read through the buffer, then a password read straight from the terminal.
  support::StringWriter err;
  StdPrompter prompter({.inputFD = follower_, .prompts = &err});
  ASSERT_EQ(::write(leader_, "bob\n", 4), 4);
  EXPECT_EQ(*prompter.ReadLine("user: "), "bob");
  Expected<std::string> got;
  std::thread reader([&] { got = prompter.ReadPassword("pw: "); });
  typeWhenQuiet("hunter2\n");
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "hunter2");
  EXPECT_EQ(err.Str(), "user: pw: \n");
  EXPECT_EQ(shown(), "bob\r\n");  // only the line read with echo on was shown
}

TEST_F(StdPrompterTerminal, InjectedTerminalCheckDecidesTheReadMode) {
  support::StringWriter err;
  StdPrompter prompter({.inputFD = follower_, .prompts = &err, .isTerminal = [](int) { return false; }});
  ASSERT_EQ(::write(leader_, "visible\n", 8), 8);
  auto got = prompter.ReadPassword("pw: ");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "visible");
  EXPECT_EQ(err.Str(), "pw: ");  // read as a plain line: no line feed added
  expectRestored();
}

// Whether the prompt's line is still open once the answer is read: only a
// terminal's echo of the typed line feed ends it, and only where the prompts
// show on that terminal. The error envelope relies on this to start a line.
TEST(StdPrompterLine, OnlyAnEchoOnTheSameTerminalEndsThePromptLine) {
  struct Case {
    const char* name;
    bool inputIsTerminal;
    bool promptsOnTerminal;
    std::string typed;
    bool password;
    bool wantOpen;
  };
  const Case cases[] = {
      {"piped answer", false, false, "alice\n", false, true},
      {"piped answer, prompts on a terminal", false, true, "alice\n", false, true},
      {"piped password", false, false, "pw\n", true, true},
      {"answer typed on the terminal", true, true, "alice\n", false, false},
      {"typed answer ended by end of input", true, true, "alice\x04\x04", false, true},
      {"password typed on the terminal", true, true, "pw\n", true, false},
      {"typed answer, prompts sent to a file", true, false, "alice\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int leader = -1, follower = -1;
    ASSERT_EQ(::openpty(&leader, &follower, nullptr, nullptr, nullptr), 0);
    Pipe in, prompts;
    int inputFD = in.rd;
    if (c.inputIsTerminal) {
      ASSERT_EQ(::write(leader, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
      inputFD = follower;
    } else {
      in.feed(c.typed);
      in.closeWrite();
    }
    support::FDWriter w(c.promptsOnTerminal ? follower : prompts.wr);
    StdPrompter prompter({.inputFD = inputFD, .prompts = &w});
    auto got = c.password ? prompter.ReadPassword("Q: ") : prompter.ReadLine("Q: ");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(w.LineOpen(), c.wantOpen);
    ::close(leader);
    ::close(follower);
  }
}

}  // namespace
}  // namespace tolvy::auth
