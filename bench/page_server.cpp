// bench-page-server: answers GET requests from answers read ahead of time, so
// that a benchmark of a client measures the client and not the server.
//
//   bench-page-server INDEX
//
// Each line of INDEX is "<request target>\t<file>": a GET whose target (path
// and query exactly as sent) is listed gets the file's bytes with status 200;
// anything else gets 404. Every file is read into memory before the server
// starts. Answers go uncompressed whatever the client accepts (the content
// type is one the server library does not compress), so every client does the
// same work with the same bytes.
//
// Prints the base URL as the first line of standard output and serves until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-page-server INDEX\n");
    return 2;
  }
  std::map<std::string, std::string> answers;
  std::ifstream index(argv[1]);
  if (!index) {
    std::fprintf(stderr, "bench-page-server: cannot read %s\n", argv[1]);
    return 1;
  }
  for (std::string line; std::getline(index, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::ifstream file(line.substr(tab + 1), std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "bench-page-server: cannot read %s\n", line.substr(tab + 1).c_str());
      return 1;
    }
    answers[line.substr(0, tab)] = std::string(std::istreambuf_iterator<char>(file), {});
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  httplib::Server srv;
  srv.set_keep_alive_max_count(100000);
  srv.set_keep_alive_timeout(5);
  srv.set_tcp_nodelay(true);
  srv.Get(".*", [&answers](const httplib::Request& req, httplib::Response& res) {
    auto it = answers.find(req.target);
    if (it == answers.end()) {
      res.status = 404;
      res.set_content("no answer for " + req.target + "\n", "text/plain; charset=utf-8");
      return;
    }
    res.status = 200;
    res.set_content(it->second, "application/json; charset=utf-8");
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "bench-page-server: cannot bind 127.0.0.1\n");
    return 1;
  }
  std::thread serve([&srv] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  srv.stop();
  serve.join();
  return 0;
}
