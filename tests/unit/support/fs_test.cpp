#include "support/fs.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvy::support {
namespace {

using testsupport::TempDir;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A user and group that own nothing here: the one a dropped process runs as.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `body` in a child process, as `as` (user and group, no supplementary
// groups) when given, and returns the text it returned. Whatever the child
// sets up (privileges, mounts) ends with it.
std::string InChild(std::optional<std::pair<uid_t, gid_t>> as, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (as && (::setgroups(0, nullptr) != 0 || ::setresgid(as->second, as->second, as->second) != 0 ||
               ::setresuid(as->first, as->first, as->first) != 0)) {
      out = std::string("drop privileges: ") + std::strerror(errno);
    } else {
      out = body();
    }
    for (std::string_view rest = out; !rest.empty();) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += "[child ended with status " + std::to_string(status) + "]";
  return got;
}

std::string MessageOf(const Error& err) { return err ? err.Message() : ""; }

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

void PrintTo(const Owner& o, std::ostream* os) { *os << o.uid << ":" << o.gid << " mode " << std::oct << o.mode; }

TEST(ReadLocalFile, TheBoundIsFourMebibytesExactly) {
  TempDir dir;
  const std::string path = dir.Path("f");
  testsupport::WriteFile(path, std::string(kMaxLocalFileSize, 'a'));
  auto at = ReadLocalFile(path);
  ASSERT_TRUE(at.has_value()) << at.error().Err.Message();
  EXPECT_EQ(at->size(), static_cast<size_t>(kMaxLocalFileSize));

  testsupport::WriteFile(path, std::string(kMaxLocalFileSize + 1, 'a'));
  auto over = ReadLocalFile(path);
  ASSERT_FALSE(over.has_value());
  EXPECT_FALSE(over.error().NotExist);
  EXPECT_EQ(over.error().Err.Message(), "read " + path + ": file too large (over 4 MiB)");
}

TEST(ReadLocalFile, FailuresKeepTheirTexts) {
  TempDir dir;
  auto missing = ReadLocalFile(dir.Path("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().NotExist);
  EXPECT_EQ(missing.error().Err.Message(), "open " + dir.Path("none") + ": no such file or directory");

  // A dangling link is as good as absent to a reader.
  ASSERT_EQ(::symlink(dir.Path("none").c_str(), dir.Path("dangling").c_str()), 0);
  auto dangling = ReadLocalFile(dir.Path("dangling"));
  ASSERT_FALSE(dangling.has_value());
  EXPECT_TRUE(dangling.error().NotExist);

  auto directory = ReadLocalFile(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_FALSE(directory.error().NotExist);
  EXPECT_EQ(directory.error().Err.Message(), "read " + dir.path() + ": is a directory");

  auto device = ReadLocalFile("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().Err.Message(), "read /dev/null: not a regular file (character device)");
}

TEST(WriteFileSafely, KeepsModeAndOwnerOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir.Path("settings.json");
  testsupport::WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Another owner can only be given by root; as anyone else the owner is ours anyway.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }

  ASSERT_FALSE(WriteFileSafely(path, "new", 0600));
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileSafely, ADirectoryIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.Path("adir");
  std::filesystem::create_directories(path);
  Error err = WriteFileSafely(path, "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + path + ": is a directory");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"adir"});
}

// A user who may write a file that another user owns (through its group)
// must leave it with that owner, group and mode, whether or not the user may
// add names to the directory: a new file could only be the user's own.
TEST(WriteFileSafely, AFileOfAnotherUserKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: only root can give a file to another user and then drop to a third";
  }
  struct Case {
    const char* name;
    mode_t dirMode;
  };
  for (const Case& c : {Case{"directory open to all", 0777}, Case{"directory only its owner writes", 0755}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), c.dirMode), 0);
    const std::string path = dir.Path(".tolvy.yml");
    testsupport::WriteFile(path, "server: https://old.example\nproject_id: 1\n");
    ASSERT_EQ(::chown(path.c_str(), 1234, kNogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);

    EXPECT_EQ(InChild(std::pair{kNobody, kNogroup}, [&] { return MessageOf(WriteFileSafely(path, "new: 1\n", 0644)); }),
              "");
    EXPECT_EQ(testsupport::ReadFile(path), "new: 1\n");
    EXPECT_EQ(OwnerOf(path), (Owner{1234, kNogroup, 0664}));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{".tolvy.yml"});
  }
}

// A file its user may write, in a directory that takes no new names from
// that user, is still written. As root, where every directory is writable,
// the write runs as another user.
TEST(WriteFileSafely, AWritableFileInADirectoryClosedToNewNames) {
  TempDir dir;
  const std::string path = dir.Path("settings.json");
  testsupport::WriteFile(path, "{\"old\": true}\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::optional<std::pair<uid_t, gid_t>> as;
  if (::geteuid() == 0) {
    as = std::pair{kNobody, kNogroup};
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  }
  const Owner before = OwnerOf(path);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);

  EXPECT_EQ(InChild(as, [&] { return MessageOf(WriteFileSafely(path, "{}\n", 0600)); }), "");
  EXPECT_EQ(testsupport::ReadFile(path), "{}\n");
  EXPECT_EQ(OwnerOf(path), before);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// A file with a second name stays one file: both names show the new content.
TEST(WriteFileSafely, AHardLinkStaysShared) {
  TempDir dir;
  const std::string path = dir.Path(".tolvy.yml");
  const std::string other = dir.Path("kept-elsewhere.yml");
  testsupport::WriteFile(path, "server: https://old.example\nproject_id: 1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  ASSERT_EQ(MessageOf(WriteFileSafely(path, "new: 1\n", 0644)), "");
  EXPECT_EQ(testsupport::ReadFile(path), "new: 1\n");
  EXPECT_EQ(testsupport::ReadFile(other), "new: 1\n");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{".tolvy.yml", "kept-elsewhere.yml"}));
}

// A really full disk: a small tmpfs, mounted in a mount namespace of the
// child's own, filled to the last page. Whichever way the file is written,
// the write fails and the old content stays whole; with room again, the
// same write succeeds.
TEST(WriteFileSafely, AFullDiskLeavesTheOldContentWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system in a mount namespace of its own";
  struct Case {
    const char* name;
    bool secondName;  // a second hard link makes the write go in place
    std::string failure;
  };
  TempDir dir;
  const std::string mnt = dir.Path("mnt");
  std::filesystem::create_directories(mnt);
  const std::string path = mnt + "/settings.json";
  const std::string old(6000, 'o');
  const std::string fresh(40000, 'n');
  for (const Case& c :
       {Case{"replaced through a new file", false, "write " + mnt + "/.settings.json-*.tmp: no space left on device"},
        Case{"written in place", true, "write " + path + ": no space left on device"}}) {
    SCOPED_TRACE(c.name);
    const std::string got = InChild(std::nullopt, [&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tolvy-full", mnt.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        return std::string("SKIP mount: ") + std::strerror(errno);
      }
      testsupport::WriteFile(path, old);
      if (c.secondName && ::link(path.c_str(), (mnt + "/other").c_str()) != 0) return "link failed";
      // Fill what is left, to the last byte a file can take.
      const std::string filler = mnt + "/filler";
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      while (::write(fd, block.data(), 1) > 0) {
      }
      ::close(fd);

      std::string report = MessageOf(WriteFileSafely(path, fresh, 0600)) + "\n";
      report += testsupport::ReadFile(path) == old ? "old content whole\n" : "old content changed\n";
      std::vector<std::string> names = Entries(mnt);
      for (const std::string& n : names) report += n + " ";
      report += "\n";
      ::unlink(filler.c_str());
      report += MessageOf(WriteFileSafely(path, fresh, 0600)) + "\n";
      report += testsupport::ReadFile(path) == fresh ? "new content\n" : "not the new content\n";
      if (c.secondName) report += testsupport::ReadFile(mnt + "/other") == fresh ? "shared\n" : "not shared\n";
      return report;
    });
    if (got.starts_with("SKIP ")) GTEST_SKIP() << got.substr(5);
    std::string failure = got.substr(0, got.find('\n'));
    // The temporary name is random.
    if (const size_t star = c.failure.find('*'); star != std::string::npos) {
      EXPECT_TRUE(failure.starts_with(c.failure.substr(0, star)) && failure.ends_with(c.failure.substr(star + 1)))
          << failure;
      failure = c.failure;
    }
    EXPECT_EQ(failure, c.failure);
    const std::string names = c.secondName ? "filler other settings.json \n" : "filler settings.json \n";
    EXPECT_EQ(got.substr(got.find('\n') + 1),
              "old content whole\n" + names + "\nnew content\n" + (c.secondName ? "shared\n" : ""));
  }
}

TEST(ReplaceFile, AFailedCreationLeavesNothingBehind) {
  TempDir dir;
  Error err = ReplaceFile(dir.Path("missing/f"), "x", {.TempPattern = ".f-*.tmp"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("open " + dir.Path("missing/.f-"))) << err.Message();
  EXPECT_TRUE(err.Message().ends_with(".tmp: no such file or directory")) << err.Message();
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvy::support
