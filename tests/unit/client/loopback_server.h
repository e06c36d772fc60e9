// A bare HTTP server on 127.0.0.1 for transport tests: every request, whatever
// its method and path, goes to one handler, and is recorded as it arrived.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvy::client::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // path and raw query as sent
  std::string path;
  httplib::Headers headers;
  std::string body;
  int remotePort = 0;

  bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LoopbackServer(Handler handler, const std::string& host = "127.0.0.1", int port = 0)
      : handler_(std::move(handler)), host_(host) {
    server_.set_keep_alive_timeout(1);
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.target, req.path, req.headers, req.body, req.remote_port});
      }
      handler_(req, res);
    };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Patch(".*", route);
    server_.Delete(".*", route);
    server_.Options(".*", route);
    if (port == 0) {
      port_ = server_.bind_to_any_port(host);
    } else if (server_.bind_to_port(host, port)) {
      port_ = port;
    }
    if (port_ > 0) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) std::this_thread::yield();
    }
  }
  ~LoopbackServer() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  std::string host_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// Answers every request with the same status, body and headers.
inline LoopbackServer::Handler Answer(int status, std::string body = "",
                                      std::vector<std::pair<std::string, std::string>> headers = {},
                                      std::string contentType = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [k, v] : headers) res.set_header(k, v);
    if (!body.empty()) res.set_content(body, contentType);
  };
}

// Scripted pages of a list: page N (from the "page" query, 1 when absent)
// answers pages[N-1]; a page written "!NNN" answers status NNN with no body;
// pages beyond the list answer an empty success body.
inline LoopbackServer::Handler Pages(std::vector<std::string> pages) {
  return [pages](const httplib::Request& req, httplib::Response& res) {
    size_t page = req.has_param("page") ? std::stoul(req.get_param_value("page")) : 1;
    if (page < 1 || page > pages.size()) return;
    const std::string& answer = pages[page - 1];
    if (answer.starts_with("!")) {
      res.status = std::stoi(answer.substr(1));
    } else {
      res.set_content(answer, "application/json");
    }
  };
}

}  // namespace tolvy::client::testing
