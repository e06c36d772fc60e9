// A tiny HTTP client over the stand-in server for its own tests.
#pragma once

#include <httplib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_morvane.h"

namespace tolvy::testsupport {

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  httplib::Headers headers;
  // Parses without exceptions: a body that is not JSON gives a discarded value, so a test fails on
  // its comparison instead of throwing.
  nlohmann::json JSON() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    // A header that is absent reads as "".
    return it == headers.end() ? "" : it->second;
  }
};

class FakeTest : public ::testing::Test {
 protected:
  // The user and token are added before Start so they exist from the first request.
  void SetUp() override {
    alice_ = fake_.AddUser({.username = "alice", .password = "secret"});
    fake_.AddToken("alice-token", alice_);
    fake_.Start();
  }

  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& token = "alice-token",
              const std::string& content_type = "application/json") {
    httplib::Client cli(fake_.BaseURL());
    cli.set_url_encode(false);  // send paths exactly as written
    // A 10 s read timeout keeps a stuck server from hanging a test forever.
    cli.set_read_timeout(10, 0);
    httplib::Headers headers;
    // An empty token leaves out Authorization entirely, for unauthenticated calls.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto send = [&]() -> httplib::Result {
      // GET and DELETE go without body or Content-Type; every other method always carries
      // content_type, even with an empty body.
      if (method == "GET") return cli.Get(path, headers);
      if (method == "DELETE") return cli.Delete(path, headers);
      httplib::Request req;
      req.method = method;
      req.path = path;
      req.headers = headers;
      req.body = body;
      req.set_header("Content-Type", content_type);
      return cli.send(req);
    };
    httplib::Result r = send();
    Answer a;
    // When the connection fails or is reset, r is empty and the Answer keeps status 0.
    if (r) {
      a.status = r->status;
      a.body = r->body;
      a.headers = r->headers;
    }
    return a;
  }

  FakeMorvane fake_;
  int64_t alice_ = 0;
};

}  // namespace tolvy::testsupport
