/*
 * Tests for finding an opener program and for handing it a URL. lookPath searches a
 * colon-separated directory list for a file that is executable, is not a directory and lies in an
 * absolute directory. desktopURLOpener tries its opener names in a fixed name order over that list
 * and passes the URL as the single argument to a processStarter. RecordingStarter stands in for
 * the starter so that calls can be counted. The real-start test runs a shell script that writes
 * its argument count, its first argument, its open descriptors and whether stdin had data into a
 * file that the test then reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/url_opener.h"

namespace tolvy::auth {
namespace {

namespace fs = std::filesystem;

// Records each program and its argument vector in call order instead of starting anything, so a
// test can check that exactly one start happened and what it received.
class RecordingStarter : public processStarter {
 public:
  Expected<int> runAndWait(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args});
    return 1;  // a failing opener: never reported
  }
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Call> calls;
};

class URLOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX part in place, so tmpl then holds the created directory; each
    // test gets its own root, which TearDown removes.
    char tmpl[] = "/tmp/tolvy-opener-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates root_/name with any parents and returns it as a string, so tests can join several
  // results with ':' into a search list.
  std::string dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return (root_ / name).string();
  }
  // fs::permissions replaces the whole mode by default, so owner_read alone leaves the file
  // without any execute bit.
  void file(const std::string& path, const std::string& text, fs::perms mode) {
    std::ofstream(path) << text;
    fs::permissions(path, mode);
  }
  // Reads the whole file into a string; a missing file yields an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_;
};

TEST_F(URLOpenerTest, LookPathTakesTheFirstExecutableInAnAbsoluteDirectory) {
  auto a = dir("a"), b = dir("b"), c = dir("c");
  file(a + "/www-browser", "", fs::perms::owner_read);  // not executable
  fs::create_directories(b + "/www-browser");          // a directory
  file(c + "/www-browser", "#!/bin/sh\n", fs::perms::owner_all);
  // Of the three candidates, a's is not executable and b's is a directory, so only c's qualifies
  // even though it comes last.
  EXPECT_EQ(lookPath("www-browser", a + ":" + b + ":" + c), c + "/www-browser");
  // A trailing slash on the entry still yields a single slash in the returned path.
  EXPECT_EQ(lookPath("www-browser", c + "/"), c + "/www-browser");
  EXPECT_EQ(lookPath("www-browser", a + ":" + b), std::nullopt);
  EXPECT_EQ(lookPath("www-browser", ""), std::nullopt);

  // Relative and empty entries would find programs in the working directory: never.
  auto cwd = fs::current_path();
  // With the working directory at c, the empty and "." entries would both reach c's executable if
  // they were honoured, and "c" would be looked up relative to c.
  fs::current_path(c);
  EXPECT_EQ(lookPath("www-browser", ":.:c"), std::nullopt);
  // Restored after EXPECT_EQ, which does not return early on failure, so later tests and TearDown
  // see the original directory.
  fs::current_path(cwd);
}

TEST_F(URLOpenerTest, FirstOpenerFoundGetsTheURLAsItsOneArgument) {
  auto first = dir("first"), second = dir("second");
  file(second + "/xdg-open", "#!/bin/sh\n", fs::perms::owner_all);
  file(first + "/x-www-browser", "#!/bin/sh\n", fs::perms::owner_all);
  file(first + "/www-browser", "#!/bin/sh\n", fs::perms::owner_all);
  RecordingStarter starter;
  desktopURLOpener opener(first + ":" + second, &starter);
  // The ampersand, $(x) and space would be interpreted by a shell; the test expects them to arrive
  // verbatim as one argument.
  opener.Open("http://h/oauth/authorize?a=1&b=$(x) y");
  ASSERT_EQ(starter.calls.size(), 1u);
  EXPECT_EQ(starter.calls[0].program, second + "/xdg-open");  // by name order, not directory order
  EXPECT_EQ(starter.calls[0].args, std::vector<std::string>{"http://h/oauth/authorize?a=1&b=$(x) y"});

  RecordingStarter none;
  // An empty directory holds no opener, so Open must return without calling the starter at all.
  desktopURLOpener missing(dir("empty"), &none);
  missing.Open("http://h/");
  EXPECT_TRUE(none.calls.empty());
}

TEST_F(URLOpenerTest, RealStartRunsWithoutShellAndWithoutOurDescriptors) {
  auto bin = dir("bin");
  auto out = (root_ / "out.txt").string();
  // Records its arguments and open descriptors, then fails: the failure is ignored.
  file(bin + "/www-browser",
       "#!/bin/sh\nprintf '%s|' \"$#\" \"$1\" > " + out + "\nls /proc/$$/fd | tr '\\n' ' ' >> " + out +
           "\nread line && echo stdin-had-data >> " + out + "\nexit 3\n",
       fs::perms::owner_all);
  int devnull = ::open("/dev/null", O_RDONLY);
  // F_DUPFD returns the lowest free descriptor at or above 57 without FD_CLOEXEC, so a child
  // inherits it unless the opener closes it.
  int leaked = ::fcntl(devnull, F_DUPFD, 57);  // an inheritable descriptor of ours
  ::close(devnull);
  ASSERT_GE(leaked, 57);
  // Built with only a search list, the opener really launches the script, which writes out.txt
  // before Open returns.
  desktopURLOpener opener(bin);
  std::string url = "http://127.0.0.1:1/oauth/authorize?state=a&x=`id`;$HOME";
  opener.Open(url);
  ::close(leaked);
  std::string got = slurp(out);
  // rfind at position 0 is a prefix test: "1|" means one argument, then the URL unchanged, then a
  // descriptor listing that starts with 0 and 1.
  EXPECT_EQ(got.rfind("1|" + url + "|0 1 ", 0), 0u) << got;
  // Surrounding the number with spaces avoids matching it inside a larger descriptor number.
  EXPECT_EQ(got.find(' ' + std::to_string(leaked) + ' '), std::string::npos) << got;
  // The script's read received no line, so the child did not get readable data on stdin.
  EXPECT_EQ(got.find("stdin-had-data"), std::string::npos);
}

TEST(URLOpenerStart, ProgramThatCannotStartIsAnError) {
  // A program that cannot be executed yields an error rather than an exit status, and the message
  // names the path.
  auto r = systemProcessStarter().runAndWait("/nonexistent/opener", {"u"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("/nonexistent/opener"), std::string::npos);
}

}  // namespace
}  // namespace tolvy::auth
