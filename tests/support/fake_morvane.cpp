// The stand-in server's HTTP side: lifecycle, the request log and fault injection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include <httplib.h>

#include "support/fake_state.h"

namespace tolvy::testsupport {
namespace {

// -1 marks a non-hex character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a space and %XX a byte; a malformed or truncated escape stays as written: "a%2Bb+c"
// gives "a+b c", while "%zz" stays "%zz".
std::string FormDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  // The query is split from the raw target rather than taken from httplib's parsed parameters, so
  // order and repeated keys survive.
  const size_t q = req.target.find('?');
  if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
  size_t pos = 0;
  while (!r.raw_query.empty() && pos <= r.raw_query.size()) {
    size_t amp = r.raw_query.find('&', pos);
    if (amp == std::string::npos) amp = r.raw_query.size();
    const std::string pair = r.raw_query.substr(pos, amp - pos);
    // Empty pairs from "&&" are skipped; a key without "=" gets an empty value.
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      r.query.push_back(eq == std::string::npos
                            ? std::pair{FormDecode(pair), std::string()}
                            : std::pair{FormDecode(pair.substr(0, eq)), FormDecode(pair.substr(eq + 1))});
    }
    pos = amp + 1;
  }
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent by the client.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace(k, v);
  }
  // These flags tell a header sent empty from one not sent at all.
  r.has_authorization = req.has_header("Authorization");
  r.has_content_type = req.has_header("Content-Type");
  r.authorization = req.get_header_value("Authorization");
  r.content_type = req.get_header_value("Content-Type");
  r.user_agent = req.get_header_value("User-Agent");
  r.accept = req.get_header_value("Accept");
  r.body = req.body;
  return r;
}

// Shuts the connection of `req` down so the client sees it closed without an answer. The socket is
// found among the process's descriptors by its two port numbers.
void ResetConnection(const httplib::Request& req) {
  struct rlimit lim {};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Scans descriptors up to the soft open-file limit, capped at 65536, and considers only IPv4
  // sockets.
  const int max_fd = lim.rlim_cur > 65536 || lim.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<int>(lim.rlim_cur);
  for (int fd = 0; fd < max_fd; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t llen = sizeof local, plen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      // A zero linger time makes the eventual close discard queued data and reset the connection;
      // shutdown ends both directions now. If no socket matches, nothing happens.
      linger lg{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// The first fault that applies to the request; counts the request for every fault it matches.
std::optional<Fault> TakeFault(FakeMorvane::State& st, const RecordedRequest& r) {
  std::optional<Fault> chosen;
  for (FaultSlot& slot : st.faults) {
    const Fault& f = slot.fault;
    if ((!f.method.empty() && f.method != r.method) || !PathMatches(f.path, r.path)) continue;
    // matched counts every matching request, even ones answered by an earlier fault, so nth counts
    // per fault.
    ++slot.matched;
    if (chosen) continue;
    // With nth 2 only the second matching request is hit and times is ignored; otherwise times -1
    // applies forever and times 1 once. applied grows only when this fault is chosen, so a
    // shadowed fault keeps its uses: faults A and B with A.times 1 give A to the first request and
    // B to the second.
    const bool applies = f.nth > 0 ? slot.matched == f.nth : (f.times < 0 || slot.applied < f.times);
    if (applies) {
      ++slot.applied;
      chosen = f;
    }
  }
  return chosen;
}

void Send(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  res.set_content(reply.body, reply.content_type);
}

void HandleRequest(FakeMorvane::State& st, const httplib::Request& req, httplib::Response& res) {
  // Recording touches no shared state, so it happens before taking st.mu.
  RecordedRequest rec = Record(req);
  std::unique_lock lock(st.mu);
  std::optional<Fault> fault = TakeFault(st, rec);
  if (fault && fault->delay.count() > 0) {
    // wait_for releases st.mu while waiting, so other requests proceed; Stop sets stopping and
    // notifies, cutting the delay short.
    st.wake.wait_for(lock, fault->delay, [&] { return st.stopping; });
  }
  Reply reply;
  if (fault && fault->reset) {
    ResetConnection(req);
    // Logged with status 0, the mark of a reset in the request log.
    rec.status = 0;
    st.log.push_back(rec);
    res.status = 500;
    return;
  }
  // A fault with status 0 is a pure delay and falls through to the normal answer.
  if (fault && fault->status != 0) {
    reply.status = fault->status;
    reply.body = fault->body;
    reply.content_type = fault->content_type;
    reply.headers = fault->headers;
  } else if (rec.path == "/api/v2" || rec.path.starts_with("/api/v2/")) {
    // Dropping the seven characters of "/api/v2" leaves the route path; "/api/v2" alone becomes
    // "/".
    reply = DispatchAPI(st, rec, rec.path.substr(7).empty() ? "/" : rec.path.substr(7));
  } else if (rec.path == "/oauth/authorize") {
    reply = rec.method == "GET" || rec.method == "HEAD" ? OAuthAuthorize(st, rec) : ErrorReply(405, "Method Not Allowed");
  } else {
    reply.status = 404;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = "404 page not found\n";
  }
  // The HTTP library compresses only bodies typed exactly "application/json"
  // among these; the same type with its charset goes out as it is.
  if (!st.compression && reply.content_type == "application/json") {
    reply.content_type = "application/json; charset=utf-8";
  }
  rec.status = reply.status;
  st.log.push_back(std::move(rec));
  // The log entry is added before unlocking; sending happens outside the lock from the local
  // reply.
  lock.unlock();
  Send(reply, res);
}

}  // namespace

// ---- RecordedRequest.

std::string RecordedRequest::Query(const std::string& key) const {
  for (const auto& [k, v] : query) {
    // Only the first value of a repeated key is returned.
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> RecordedRequest::QueryAll(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool RecordedRequest::HasQuery(const std::string& key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return true;
  }
  return false;
}

// Parses without throwing; a non-JSON body gives a discarded value.
nlohmann::json RecordedRequest::JSON() const { return nlohmann::json::parse(body, nullptr, false); }

// ---- Lifecycle.

std::string FakeMorvane::State::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

FakeMorvane::FakeMorvane() : state_(std::make_unique<State>()) {
  // A fixed start time makes seeded timestamps the same on every run.
  state_->clock = *ParseRFC3339("2024-01-01T00:00:00Z");
  state_->default_views = {{.title = "List", .view_kind = "list"},
                           {.title = "Gantt", .view_kind = "gantt"},
                           {.title = "Table", .view_kind = "table"},
                           {.title = "Kanban", .view_kind = "kanban"}};
  // The last title becomes each new kanban view's done bucket.
  state_->default_kanban_buckets = {"To-Do", "Doing", "Done"};
}

FakeMorvane::~FakeMorvane() { Stop(); }

void FakeMorvane::Start(int port) {
  State& st = *state_;
  std::lock_guard life(st.life_mu);
  // A second Start while running returns at once, ignoring its port.
  if (st.server) return;
  {
    std::lock_guard lock(st.mu);
    // Cleared before serving so a previous Stop does not cut new delays short.
    st.stopping = false;
  }
  st.server = std::make_unique<httplib::Server>();
  httplib::Server& srv = *st.server;
  // Short keep-alive so Stop does not wait long for idle connections.
  // A real server keeps one connection for a whole paged listing; the short idle
  // time-out is what keeps Stop() quick.
  srv.set_keep_alive_max_count(1000);
  srv.set_keep_alive_timeout(1);
  srv.set_tcp_nodelay(true);
  // Request bodies of at most 64 MiB.
  srv.set_payload_max_length(64 << 20);
  // The handler holds st by reference, which stays valid because Stop joins the server thread and
  // the destructor calls Stop.
  auto handler = [&st](const httplib::Request& req, httplib::Response& res) { HandleRequest(st, req, res); };
  srv.Get(".*", handler);
  srv.Post(".*", handler);
  srv.Put(".*", handler);
  srv.Patch(".*", handler);
  srv.Delete(".*", handler);
  srv.Options(".*", handler);
  int bound = -1;
  if (port == 0) {
    // bind_to_any_port returns the chosen port or -1, while bind_to_port only succeeds or fails,
    // hence the two branches.
    bound = srv.bind_to_any_port("127.0.0.1");
  } else if (srv.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) {
    std::fprintf(stderr, "fake morvane: cannot bind 127.0.0.1:%d\n", port);
    std::abort();
  }
  {
    std::lock_guard lock(st.mu);
    st.port = bound;
  }
  st.thread = std::thread([&srv] {
    // A reset connection makes the server's later writes fail; keep SIGPIPE away from the process.
    // Threads the server starts inherit this mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    srv.listen_after_bind();
  });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeMorvane::Stop() {
  State& st = *state_;
  std::lock_guard life(st.life_mu);
  if (!st.server) return;
  {
    std::lock_guard lock(st.mu);
    // Set under st.mu so delayed requests waiting on wake see it when notified.
    st.stopping = true;
  }
  st.wake.notify_all();
  st.server->stop();
  st.thread.join();
  // Resetting the server lets a later Start run again; port keeps its last value.
  st.server.reset();
}

bool FakeMorvane::Running() const {
  std::lock_guard life(state_->life_mu);
  return state_->server != nullptr;
}

int FakeMorvane::Port() const {
  std::lock_guard lock(state_->mu);
  return state_->port;
}

std::string FakeMorvane::BaseURL() const {
  std::lock_guard lock(state_->mu);
  return state_->BaseURL();
}

std::string FakeMorvane::APIURL() const { return BaseURL() + "/api/v2"; }

// ---- Request log and faults.

std::vector<RecordedRequest> FakeMorvane::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

std::vector<RecordedRequest> FakeMorvane::RequestsTo(const std::string& method, const std::string& path) const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : state_->log) {
    if ((method.empty() || r.method == method) && PathMatches(path, r.path)) out.push_back(r);
  }
  return out;
}

void FakeMorvane::ClearRequests() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

void FakeMorvane::InjectFault(Fault f) {
  std::lock_guard lock(state_->mu);
  state_->faults.push_back({std::move(f)});
}

void FakeMorvane::ClearFaults() {
  std::lock_guard lock(state_->mu);
  // The fault slots go too, with their match counts.
  state_->faults.clear();
}

}  // namespace tolvy::testsupport
