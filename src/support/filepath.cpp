/*
 * Cuts paths into elements and rebuilds them by rule, without asking the file system. Clean does
 * the normalising, and Join, Dir and Abs pass their results through it. Abs asks Getwd only for a
 * relative path.
 */
#include "support/filepath.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include "support/errno_text.h"

namespace tolvy::support::filepath {

using support::ErrnoText;

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    // ".." removes the previous real element. If there is none, a relative path keeps it and a
    // rooted one drops it. So "a/../../b" becomes "../b" and "/../x" becomes "/x".
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // A relative path whose elements all cancel, such as "a/..", leaves nothing here.
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined.append(b);
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash lets a top-level path like "/a" give "/" and not ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

Expected<std::string> Getwd() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the buffer was too short, so it doubles from 4096 to 8192 and so on. Any other
    // errno is final.
    if (errno != ERANGE) {
      return Fail(Errorf("getwd: {}", ErrnoText(errno)));
    }
    buf.resize(buf.size() * 2);
  }
}

Expected<std::string> Abs(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Clean(path);
  Expected<std::string> wd = Getwd();
  if (!wd) return wd;
  return Join(*wd, path);
}

}  // namespace tolvy::support::filepath
