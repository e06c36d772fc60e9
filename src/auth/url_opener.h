// Opening a URL in the desktop's web browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tolvy::auth {

// Opens a URL and returns once the opener is done. Whether it worked is not
// reported: the person can always open the URL by hand.
class URLOpener {
 public:
  virtual ~URLOpener() = default;
  virtual void Open(const std::string& url) = 0;
};

// Starts a program (no shell) and waits for it; its standard output and
// standard error are the caller's own, its standard input is empty.
class processStarter {
 public:
  virtual ~processStarter() = default;
  // The program's exit status, or an error when it could not be started.
  virtual Expected<int> runAndWait(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The real starter (posix_spawn and waitpid).
processStarter& systemProcessStarter();

// The programs tried, in order.
inline constexpr std::string_view kURLOpenerNames[] = {"xdg-open", "x-www-browser", "www-browser"};

// The full path of `name` in a search path (a PATH value): the first
// directory holding a regular, executable file of that name. Relative and
// empty entries are skipped, so nothing in the working directory is ever run.
std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath);

// The desktop's opener: the first of xdg-open, x-www-browser and www-browser
// found on the search path, given the URL as its one argument.
class desktopURLOpener : public URLOpener {
 public:
  // `searchPath` nullopt: the PATH of the environment at the time of Open.
  explicit desktopURLOpener(std::optional<std::string> searchPath = std::nullopt,
                            processStarter* starter = nullptr)
      : searchPath_(std::move(searchPath)), starter_(starter ? starter : &systemProcessStarter()) {}
  void Open(const std::string& url) override;

 private:
  std::optional<std::string> searchPath_;
  processStarter* starter_;
};

URLOpener& defaultURLOpener();

}  // namespace tolvy::auth
