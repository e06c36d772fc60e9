/*
 * Parses an absolute URL into its scheme, its host (with any port) and its unescaped path, with
 * error texts shaped like Go's net/url, and adds helpers that split a host into name and port and
 * join them back. parse runs in a fixed order: it refuses control bytes, checks and drops the
 * fragment, reads and lowercases the scheme, drops the query, and splits off and checks userinfo.
 * It then has parseHost check the port and pass the host's pieces to unescapeHost, and finally
 * unescapes the path. parseURL adds the quoted input to any failure, and nothing here keeps state.
 */
#include "client/url_parse.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/query.h"
#include "support/quote.h"

namespace tolvy::client {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A byte that is not a hex digit gives 0; every caller checks isHex first. Example: 'B' gives 11.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// A host may hold these unescaped besides letters, digits and "-_.~".
bool hostByteAllowed(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  // strchr also matches the string's terminator when c is 0, so NUL has to be refused here by
  // name.
  return std::strchr("-_.~!$&'()*+,;=:[]<>\"", c) != nullptr && c != '\0';
}

Error escapeError(std::string_view s) { return Errorf("invalid URL escape {}", support::Quote(s)); }

// Go's unescape in host mode: percent-encoded ASCII other than "%25" is
// refused, as is any ASCII byte a host may not hold.
Expected<std::string> unescapeHost(std::string_view s, bool zone) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the '%'; near the end of the input the quoted text
      // can be shorter than three bytes.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Fail(escapeError(s.substr(i, 3)));
      }
      // Outside a zone, a first digit below 8 means an ASCII byte, which is refused unless it is
      // "%25": "%41" fails, "%C3" passes. Inside a zone, every escape is decoded.
      if (!zone && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return Fail(escapeError(s.substr(i, 3)));
      // "%25" becomes 0x2 << 4 | 0x5 = 0x25, a '%'.
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 3;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass unchecked.
    if (u < 0x80 && !hostByteAllowed(u)) {
      return Fail(Errorf("invalid character {} in host name", support::Quote(s.substr(i, 1))));
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  // Accepts ":" with no digits and does not check the port's range.
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Expected<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Errorf("missing ']' in host"));
    auto colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return Fail(Errorf("invalid port {} after host", support::Quote(colonPort)));
    }
    // With a zone, the text before "%25" and the text from ']' on are unescaped in host mode, and
    // the zone itself in zone mode. Example: "[fe80::1%25en0]:8080" gives "[fe80::1", "%en0" and
    // "]:8080".
    auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = unescapeHost(host.substr(0, zone), false);
      if (!a) return a;
      auto b = unescapeHost(host.substr(zone, close - zone), true);
      if (!b) return b;
      auto c = unescapeHost(host.substr(close), false);
      if (!c) return c;
      return *a + *b + *c;
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, whatever follows the last colon must be a port.
    auto colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return Fail(Errorf("invalid port {} after host", support::Quote(colonPort)));
    }
  }
  return unescapeHost(host, false);
}

bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Only the characters are checked here; a bad escape is caught by PathUnescape, whose result
    // is discarded.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("-._:~!$&'()*+,;=%@", c) != nullptr;
  });
}

Expected<parsedURL> parse(std::string_view raw) {
  // A control byte anywhere, even in the fragment, fails before any other check.
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail(Errorf("net/url: invalid control character in URL"));
  }
  std::string_view rest = raw;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (auto frag = support::PathUnescape(rest.substr(hash + 1)); !frag) return Fail(frag.error());
    rest = rest.substr(0, hash);
  }
  parsedURL u;
  auto colon = rest.find(':');
  // The scheme must be non-empty and start with a letter.
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(rest[0])) == 0) {
    return Fail(Errorf("missing protocol scheme"));
  }
  for (char c : rest.substr(0, colon)) {
    // Example: "a/b:c" fails here, because '/' cannot appear in a scheme.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return Fail(Errorf("first path segment in URL cannot contain colon"));
    }
  }
  u.scheme = std::string(rest.substr(0, colon));
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  rest = rest.substr(colon + 1);
  // The query is cut off without being checked.
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // With no '/' after the authority, the path is empty.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' splits off the userinfo, so the userinfo may itself hold '@'.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      auto userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return Fail(Errorf("net/url: invalid userinfo"));
      if (auto un = support::PathUnescape(userinfo); !un) return Fail(un.error());
      authority = authority.substr(at + 1);
    }
    auto host = parseHost(authority);
    if (!host) return Fail(host.error());
    u.host = std::move(*host);
  }
  // Without "//", all that follows the scheme's colon is the path, and the host stays empty.
  auto path = support::PathUnescape(rest);
  if (!path) return Fail(path.error());
  u.path = std::move(*path);
  return u;
}

}  // namespace

Expected<parsedURL> parseURL(std::string_view raw) {
  auto u = parse(raw);
  if (!u) return Fail(WrapErrorf(u.error(), "parse {}: {}", support::Quote(raw), u.error()));
  return u;
}

std::string urlHostname(std::string_view host) {
  auto colon = host.rfind(':');
  // "[::1]:443" first loses ":443" and then its brackets, giving "::1"; in "name:abc", ":abc" is
  // not a port, so the whole text is kept.
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string urlPort(std::string_view host) {
  auto colon = host.rfind(':');
  // For "host:" the port is empty, because a lone ":" passes validOptionalPort.
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    return std::string(host.substr(colon + 1));
  }
  return "";
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  // Any colon marks an IPv6 host: "::1" and "443" give "[::1]:443".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace tolvy::client
