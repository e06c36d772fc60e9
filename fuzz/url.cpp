// client::parseURL, the reader of the server address a person types, and
// client::serverCandidates, which makes the addresses discovery probes from
// it. The whole input is the typed text.
//
// What parseURL accepts, written out again from its parts (escaped where the
// part needs it), must parse to the same parts; a refusal carries the
// parser's "parse <quoted input>: " text. The host splits into a name and a
// port that put together again give the host. The candidates are two or
// four different base addresses with a scheme and no trailing "/".
#include <string>

#include "client/discovery.h"
#include "client/url_parse.h"
#include "fuzz_check.h"
#include "support/quote.h"

namespace {

using namespace tolvy;

constexpr char kHex[] = "0123456789ABCDEF";

// Every byte but ASCII letters, digits, "-._~" and those of `keep` as %XX.
std::string escape(std::string_view s, std::string_view keep) {
  std::string out;
  for (unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || (c != 0 && keep.find(static_cast<char>(c)) != keep.npos);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The URL of the parts. A path that does not start with "/" can only have
// come without an authority, and goes back without one.
std::string writeURL(const client::parsedURL& u) {
  const std::string path = escape(u.path, "/!$&'()*+,;=:@");
  if (u.host.empty() && !u.path.empty() && u.path.front() != '/') return u.scheme + ":" + path;
  return u.scheme + "://" + escape(u.host, "!$&'()*+,;=:[]<>\"") + path;
}

std::string describe(const client::parsedURL& u) {
  return fmt::format("scheme={:?} host={:?} path={:?}", u.scheme, u.host, u.path);
}

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void checkHost(std::string_view host) {
  const std::string name = client::urlHostname(host);
  const std::string port = client::urlPort(host);
  FUZZ_CHECK(isDigits(port), "port {:?} of host {:?}", port, host);
  // The name, bracketed or not, then nothing, ":" or ":" and the port.
  bool rebuilt = false;
  for (const std::string& shown : {name, "[" + name + "]"}) {
    for (const std::string& tail : {std::string(), ":" + port}) {
      if (tail.empty() && !port.empty()) continue;
      rebuilt = rebuilt || host == shown + tail;
    }
  }
  FUZZ_CHECK(rebuilt, "host {:?} split into name {:?} and port {:?}", host, name, port);
}

void checkCandidates(std::string_view typed) {
  auto got = client::serverCandidates(typed);
  if (!got) {
    const std::string& m = got.error().Message();
    FUZZ_CHECK(!got.error().IsCoded(), "coded refusal {:?}", m);
    FUZZ_CHECK(m == "missing host" || m.starts_with("parse \""), "refusal {:?} of {:?}", m, typed);
    return;
  }
  FUZZ_CHECK(got->size() == 2 || got->size() == 4, "{} candidates for {:?}", got->size(), typed);
  for (size_t i = 0; i < got->size(); ++i) {
    const std::string& c = (*got)[i];
    FUZZ_CHECK(c.starts_with("http://") || c.starts_with("https://"), "candidate {:?} of {:?}", c, typed);
    FUZZ_CHECK(!c.ends_with('/'), "candidate {:?} of {:?}", c, typed);
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK((*got)[j] != c, "candidate {:?} twice for {:?}", c, typed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = fuzz::AsText(data, size);
  checkCandidates(raw);

  auto u = client::parseURL(raw);
  if (!u) {
    const std::string prefix = fmt::format("parse {}: ", support::Quote(raw));
    const std::string& m = u.error().Message();
    FUZZ_CHECK(m.starts_with(prefix) && m.size() > prefix.size(), "refusal {:?}", m);
    FUZZ_CHECK(!u.error().IsCoded(), "coded refusal {:?}", m);
    return 0;
  }
  FUZZ_CHECK(!u->scheme.empty() && u->scheme.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
             "scheme {:?} of {:?}", u->scheme, raw);
  checkHost(u->host);

  const std::string written = writeURL(*u);
  auto again = client::parseURL(written);
  FUZZ_CHECK(again.has_value(), "{:?} read as {}, written as {:?}, refused: {}", raw, describe(*u), written,
             again ? "" : again.error().Message());
  if (!again) return 0;
  FUZZ_CHECK(describe(*again) == describe(*u), "{:?} read as\n{}\nwritten as {:?} and read again as\n{}", raw,
             describe(*u), written, describe(*again));
  FUZZ_CHECK(writeURL(*again) == written, "writing {:?} is not stable", written);
  return 0;
}
