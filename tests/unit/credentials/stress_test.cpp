// The credentials file under load and under sudden death: many writer
// processes at once, and a writer killed at random moments. Each writer is a
// forked child using the real FileBackend on a real file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "credentials/file_backend.h"
#include "credentials/file_format.h"
#include "helpers.h"

namespace tolvy::credentials {
namespace {

using testing::ReadFile;

// Where the files live: memory when the machine offers it. What is tested is
// the lock and the whole-file replacement between processes, which do not
// depend on the disk, while each write's fsync would make hundreds of writes
// take minutes on a busy disk.
class ScratchDir {
 public:
  ScratchDir() {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/tolvy-cred-stress-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Server(int w) { return "https://w" + std::to_string(w) + ".example"; }
std::string Account(int k) { return "bot-" + std::to_string(k); }
std::string Token(int w, int k) { return "tk_" + std::to_string(w) + "_" + std::to_string(k); }

// Waits for a child and tells how it ended.
std::string Reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

TEST(CredentialsFileStress, ThirtyTwoWritersKeepAllTheirEntries) {
  ScratchDir tmp;
  const std::string path = tmp / "tolvy/credentials.yml";
  constexpr int kWriters = 32;
  constexpr int kKeys = 20;

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // every writer starts when the gate opens
      FileBackend store(path);
      for (int k = 0; k < kKeys; ++k) {
        if (store.Set(Server(w), Account(k), Token(w, k))) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) EXPECT_EQ(Reap(pid), "exit 0") << "writer " << pid;

  Expected<fileSchema> file = decodeFile(ReadFile(path));
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  EXPECT_EQ(file->Credentials.size(), size_t{kWriters * kKeys});
  std::set<std::tuple<std::string, std::string, std::string>> present;
  for (const fileEntry& e : file->Credentials) present.emplace(e.Server, e.Account, e.Token);
  int missing = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) missing += present.count({Server(w), Account(k), Token(w, k)}) == 0;
  }
  EXPECT_EQ(missing, 0);
  // Every writer's last entry is found the way the program looks tokens up.
  FileBackend store(path);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(store.Get(Server(w), Account(kKeys - 1)).value_or("<lost>"), Token(w, kKeys - 1));
  }
}

// A writer that reports each key after its Set returned, killed at a random
// moment and started again from where it stopped, until all keys are
// written. After every kill the file must parse and hold every reported key.
TEST(CredentialsFileStress, KilledWriterNeverLosesAFinishedWrite) {
  ScratchDir tmp;
  const std::string path = tmp / "tolvy/credentials.yml";
  constexpr int kKeys = 200;
  std::mt19937 rng(std::random_device{}());
  // The kill comes within [0, upper) µs of the start; a round in which no
  // write finished widens the window, so a slow machine still makes progress.
  int upper = 1500;

  int done = 0;  // keys whose write returned, as reported by the writers
  int kills = 0;
  while (done < kKeys) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int first = done;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      FileBackend store(path);
      for (int k = first; k < kKeys; ++k) {
        if (store.Set(Server(0), Account(k), Token(0, k))) ::_exit(1);
        const uint8_t one = 1;
        if (::write(report[1], &one, 1) != 1) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(report[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, upper - 1)(rng)));
    ::kill(pid, SIGKILL);
    const std::string how = Reap(pid);
    ASSERT_TRUE(how == "signal 9" || how == "exit 0") << how;
    if (how == "signal 9") ++kills;
    uint8_t buf[256];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) done += static_cast<int>(n);
    ::close(report[0]);
    upper = done == first ? std::min(upper * 2, 500'000) : std::max(upper / 2, 1500);

    if (done == 0) continue;  // nothing promised yet; the file may not exist
    const std::string text = ReadFile(path);
    Expected<fileSchema> file = decodeFile(text);
    ASSERT_TRUE(file.has_value()) << "after " << done << " writes: " << file.error().Message();
    ASSERT_GE(file->Credentials.size(), size_t(done));
    for (int k = 0; k < done; ++k) {
      const fileEntry want{Server(0), Account(k), Token(0, k)};
      ASSERT_EQ(file->Credentials[k], want) << "entry " << k << " after " << done << " writes";
    }
  }
  EXPECT_GT(kills, 0);
  Expected<std::string> last = FileBackend(path).Get(Server(0), Account(kKeys - 1));
  EXPECT_EQ(last.value_or("<lost>"), Token(0, kKeys - 1));
}

}  // namespace
}  // namespace tolvy::credentials
