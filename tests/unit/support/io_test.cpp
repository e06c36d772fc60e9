// Writing and reading standard streams whose open file description another
// process made non-blocking: a full pipe or an empty one is waited for, never
// reported as "resource temporarily unavailable", and the flags stay as found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/io.h"

namespace tolvy::support {
namespace {

using namespace std::chrono_literals;

// A pipe with chosen ends non-blocking.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe(bool nonBlockingRead, bool nonBlockingWrite) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    rd = fds[0];
    wr = fds[1];
    if (nonBlockingRead) ::fcntl(rd, F_SETFL, ::fcntl(rd, F_GETFL) | O_NONBLOCK);
    if (nonBlockingWrite) ::fcntl(wr, F_SETFL, ::fcntl(wr, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (rd >= 0) ::close(rd);
    rd = -1;
  }
  void closeWrite() {
    if (wr >= 0) ::close(wr);
    wr = -1;
  }
};

bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Bytes that show a lost, doubled or reordered chunk.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Sets SIGPIPE aside so a write to a closed pipe fails with EPIPE here.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

TEST(FDWriterNonBlocking, EveryByteReachesASlowReader) {
  // Far beyond a pipe's 64 KiB, drained in small sips with pauses, so the
  // writer finds the pipe full again and again.
  Pipe p(false, true);
  const std::string data = pattern(1 << 20);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(50ms);
    char buf[16384];
    for (int i = 0;; ++i) {
      const ssize_t n = ::read(p.rd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (i % 16 == 0) std::this_thread::sleep_for(2ms);
    }
  });
  FDWriter w(p.wr);
  const Error err = w.Write(data);
  EXPECT_TRUE(nonBlocking(p.wr)) << "the shared flags were changed";
  p.closeWrite();
  reader.join();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the bytes differ";
}

TEST(FDWriterNonBlocking, AReaderThatGoesAwayIsABrokenPipeNotAWaitWithoutEnd) {
  // The writer waits on a full pipe; the reader then closes it. The wait ends
  // with an error condition, and the next write reports what happened.
  IgnoreSigpipe quiet;
  Pipe p(false, true);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    p.closeRead();
  });
  FDWriter w(p.wr);
  const Error err = w.Write(pattern(256 * 1024));
  closer.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write /dev/fd/" + std::to_string(p.wr) + ": broken pipe");
}

TEST(ReadWaiting, WaitsForInputAndThenForItsEnd) {
  Pipe p(true, false);
  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    ASSERT_EQ(::write(p.wr, "late", 4), 4);
    std::this_thread::sleep_for(30ms);
    p.closeWrite();
  });
  char buf[16];
  EXPECT_EQ(ReadWaiting(p.rd, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "late");
  // A hang-up with nothing left is the end of input, found by the read the wait lets through.
  EXPECT_EQ(ReadWaiting(p.rd, buf, sizeof buf), 0);
  writer.join();
  EXPECT_TRUE(nonBlocking(p.rd));
}

TEST(ReadWaiting, FailuresOtherThanWouldBlockComeBackAsTheyAre) {
  Pipe p(true, true);
  char c;
  errno = 0;
  EXPECT_EQ(ReadWaiting(p.wr, &c, 1), -1);  // the write end cannot be read
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(WriteWaiting(p.rd, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(ReadWaiting, SignalsDuringTheWaitDoNotEndIt) {
  // A handler installed without SA_RESTART: poll returns EINTR whatever the
  // flags say, and the wait must go on.
  struct sigaction sa {}, saved {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &saved), 0);

  Pipe p(true, false);
  std::atomic<bool> done{false};
  ssize_t got = -2;
  int gotErrno = 0;
  char buf[8];
  std::thread reader([&] {
    got = ReadWaiting(p.rd, buf, sizeof buf);
    gotErrno = errno;
    done = true;
  });
  const pthread_t target = reader.native_handle();
  for (int i = 0; i < 5 && !done; ++i) {
    std::this_thread::sleep_for(10ms);
    ::pthread_kill(target, SIGUSR1);
  }
  ASSERT_EQ(::write(p.wr, "ok", 2), 2);
  reader.join();
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(got, 2) << "errno " << gotErrno;
  EXPECT_EQ(std::string(buf, 2), "ok");
}

// The rule both the error envelope and the credential store's notice follow.
TEST(WriteLineOfItsOwn, EndsAnOpenLineFirstInTheSameWrite) {
  struct Recording : Writer {
    Error Write(std::string_view data) override {
      writes.emplace_back(data);
      if (!data.empty()) open = data.back() != '\n';
      return {};
    }
    bool LineOpen() const override { return open; }
    bool open = false;
    std::vector<std::string> writes;
  };
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string want;  // the one write of the line
  };
  const Case cases[] = {
      {"nothing before", {}, "notice\n"},
      {"a prompt left open", {"Password: "}, "\nnotice\n"},
      {"a closed line", {"  → done\n"}, "notice\n"},
      {"a prompt then a closed line", {"Q: ", "answer\n"}, "notice\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording w;
    for (const std::string& text : c.before) ASSERT_FALSE(w.Write(text));
    ASSERT_FALSE(WriteLineOfItsOwn(w, "notice\n"));
    ASSERT_EQ(w.writes.size(), c.before.size() + 1);
    EXPECT_EQ(w.writes.back(), c.want);
  }
}

}  // namespace
}  // namespace tolvy::support
