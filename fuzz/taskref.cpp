// Task references as agents type them ("PROJ-12", "#12", "12"), through
// runtime::resolveTaskID against a small server on 127.0.0.1 that answers
// the index lookup with one task. The first byte picks the workspace's
// project identifier; the rest is the reference.
#include <httplib.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "commands/runtime.h"
#include "fuzz_check.h"
#include "support/error.h"

namespace {

using namespace tolvy;

constexpr int64_t kProjectID = 9;
constexpr int64_t kIDMask = 0x5a5a;  // the ID of the task with index N is N ^ kIDMask

struct Server {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::vector<std::string> filters;  // of the requests since the last Take

  Server() {
    http.set_keep_alive_timeout(5);
    http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string filter = req.get_param_value("filter");
      {
        std::lock_guard<std::mutex> lock(mu);
        filters.push_back(filter);
      }
      int64_t index = 0;
      const std::string_view num = std::string_view(filter).substr(std::min<size_t>(filter.size(), 8));
      std::from_chars(num.data(), num.data() + num.size(), index);
      res.set_content(fmt::format(R"({{"items":[{{"id":{},"index":{}}}],"total_pages":1}})", index ^ kIDMask, index),
                      "application/json");
    });
    port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();
  }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(filters, {});
  }
};

// Lives as long as the process: the fuzzer never returns to tear it down.
Server& TheServer() {
  static Server* s = [] {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return new Server;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kIdentifiers[] = {"", "PROJ", "proj", "TÖL", "A-B"};
  Server& server = TheServer();
  static commands::runtime rt{
      config::Config{},
      client::New("http://127.0.0.1:" + std::to_string(server.port) + "/", "token")};
  rt.cfg.ProjectID = kProjectID;
  rt.cfg.ProjectIdentifier = kIdentifiers[data[0] % std::size(kIdentifiers)];
  const std::string_view ref = fuzz::AsText(data + 1, size - 1);

  Expected<int64_t> id = rt.resolveTaskID(ref);
  const std::vector<std::string> filters = server.Take();
  if (!id) {
    const Error coded = AsCoded(id.error());
    FUZZ_CHECK(coded.Code() == ErrorCode::VALIDATION_ERROR, "{:?}: {}", ref, id.error().Message());
    FUZZ_CHECK(filters.empty(), "{:?} was refused after asking the server", ref);
    return 0;
  }
  // One lookup, of the index the reference names.
  const int64_t index = *id ^ kIDMask;
  FUZZ_CHECK(filters.size() == 1 && filters[0] == fmt::format("index = {}", index), "{:?}: {} lookups, first {:?}",
             ref, filters.size(), filters.empty() ? "" : filters[0]);
  std::string digits = std::to_string(index < 0 ? -(index + 1) + 1ull : static_cast<uint64_t>(index));
  FUZZ_CHECK(ref.find(digits) != std::string_view::npos, "{:?} resolved to index {}", ref, index);
  return 0;
}
