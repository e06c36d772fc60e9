// A stand-in for the person's web browser: opened with the authorization URL,
// it loads it and follows the redirect to the loopback callback, as a browser
// would after the person approved.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <cctype>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "auth/url_opener.h"

namespace tolvy::auth::teststub {

// "http://host:port/rest" split into the origin and the rest.
inline std::pair<std::string, std::string> splitURL(const std::string& url) {
  auto slash = url.find('/', url.find("://") + 3);
  if (slash == std::string::npos) return {url, "/"};
  return {url.substr(0, slash), url.substr(slash)};
}

struct Page {
  int status = 0;  // 0: no answer
  std::string body;
  std::string location;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Sends the request target exactly as given (a browser does not re-encode a
// URL it was redirected to) and reads the answer until the server closes.
inline Page fetch(const std::string& url, const std::string& method = "GET") {
  auto [origin, target] = splitURL(url);
  auto hostport = origin.substr(origin.find("://") + 3);
  auto colon = hostport.rfind(':');
  int port = colon == std::string::npos ? 80 : std::stoi(hostport.substr(colon + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + hostport +
                    "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return {};
  }
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto headEnd = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return {};
  Page page;
  page.status = std::stoi(raw.substr(9, 3));
  page.body = raw.substr(headEnd + 4);
  std::string head = raw.substr(0, headEnd + 2);
  for (size_t pos = head.find("\r\n") + 2; pos < head.size();) {
    auto eol = head.find("\r\n", pos);
    auto line = head.substr(pos, eol - pos);
    auto sep = line.find(':');
    if (sep != std::string::npos) {
      std::string name = line.substr(0, sep);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      auto value = line.substr(line.find_first_not_of(' ', sep + 1));
      page.headers[name] = value;
      if (name == "location") page.location = value;
    }
    pos = eol + 2;
  }
  return page;
}

class BrowserStub : public URLOpener {
 public:
  // Runs before the authorization URL is loaded (stray requests, a forged callback...).
  std::function<void(const std::string& url)> before;
  // false: the browser is never opened (nobody approves).
  bool load = true;

  void Open(const std::string& url) override {
    opened.push_back(url);
    if (before) before(url);
    if (!load) return;
    authorize = fetch(url);
    if (authorize.status == 302 && !authorize.location.empty()) {
      redirectedTo = authorize.location;
      callback = fetch(authorize.location);
    }
  }

  std::vector<std::string> opened;
  Page authorize;
  std::string redirectedTo;
  Page callback;
};

}  // namespace tolvy::auth::teststub
