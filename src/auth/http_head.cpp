/*
 * Finds where a request head ends while its bytes are still arriving, and parses a complete head
 * into a requestHead or a headRefusal with its status. findHeadEnd is called after each read with
 * the growing buffer and the headScan that remembers its place. parseRequestHead then splits the
 * lines, checks the request line (method token, target free of spaces and controls, version
 * HTTP/1.x), decodes the path and checks header names, values and the Host count.
 */
#include "auth/http_head.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "support/http_token.h"
#include "support/query.h"

namespace tolvy::auth {
namespace {

headRefusal badRequest(std::string_view reason = {}) {
  std::string text = "400 Bad Request";
  if (!reason.empty()) text += ": " + std::string(reason);
  return {400, text};
}

// "HTTP/1.1" and the like: the minor version of HTTP/1, or a refusal.
std::expected<int, headRefusal> parseVersion(std::string_view v) {
  // Exactly eight bytes: "HTTP/1.1" gives minor 1; "HTTP/2.0" has the right shape and gets 505;
  // "HTTP/1.10" is nine bytes and gets 400.
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.' || !std::isdigit(static_cast<unsigned char>(v[5])) ||
      !std::isdigit(static_cast<unsigned char>(v[7]))) {
    return std::unexpected(badRequest("malformed HTTP version"));
  }
  if (v[5] != '1') return std::unexpected(headRefusal{505, "505 HTTP Version Not Supported: unsupported protocol version"});
  return v[7] - '0';
}

// Splits the target into its path and query. The origin form starts with
// "/"; the absolute form is a scheme, "://", an authority and the path. The
// authority only names this server the way a Host field would, and the server
// looks at no Host field either: it is not compared.
bool splitTarget(std::string_view target, std::string_view& path, std::string_view& query) {
  std::string_view rest = target;
  if (rest.empty()) return false;
  // "*" is kept whole as the path; an absolute target's scheme starts with a letter, followed by
  // letters, digits, "+", "-" or ".".
  if (rest != "*" && rest.front() != '/') {
    auto sep = rest.find("://");
    if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(rest[0]))) return false;
    for (unsigned char c : rest.substr(0, sep)) {
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    rest.remove_prefix(sep + 3);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_of("/?")));
  }
  auto q = rest.find('?');
  path = rest.substr(0, q);
  query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// A LF reached byte by byte ends the head, since a line in kOther state skips to its own LF: for
// "GET / HTTP/1.1\r\n\r\n" the first line jumps to offset 16, the CR sets kCR and the LF returns
// 18.
size_t findHeadEnd(std::string_view buf, headScan& scan) {
  using line = headScan::lineSoFar;
  while (scan.next < buf.size()) {
    if (scan.line == line::kOther) {
      // The line cannot end the head any more: skip to its end.
      auto nl = buf.find('\n', scan.next);
      if (nl == std::string_view::npos) {
        scan.next = buf.size();
        return std::string_view::npos;
      }
      scan.next = nl + 1;
      scan.line = line::kEmpty;
      continue;
    }
    const char c = buf[scan.next++];
    if (c == '\n') return scan.next;  // an empty line, or a lone CR
    // A CR counts only at a line's start; any other byte, or a CR later in the line, makes the
    // line one that cannot end the head.
    scan.line = c == '\r' && scan.line == line::kEmpty ? line::kCR : line::kOther;
  }
  return std::string_view::npos;
}

std::expected<requestHead, headRefusal> parseRequestHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first empty line ends the head; anything after it is not read.
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) return std::unexpected(badRequest());

  requestHead req;
  std::string_view requestLine = lines.front();
  auto sp1 = requestLine.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Two spaces are needed; a third space stays in the version text, whose length check then
  // refuses it.
  if (sp2 == std::string_view::npos) return std::unexpected(badRequest());
  std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  // The version is checked before the method, so a bad version gets its own status even when the
  // method is bad too.
  auto minor = parseVersion(requestLine.substr(sp2 + 1));
  if (!minor) return std::unexpected(minor.error());
  if (!support::IsHTTPToken(method)) return std::unexpected(badRequest("invalid method"));
  for (unsigned char c : target) {
    // Spaces, control bytes and DEL are refused; bytes from 0x80 up pass.
    if (c <= 0x20 || c == 0x7f) return std::unexpected(badRequest());
  }
  std::string_view path, query;
  if (!splitTarget(target, path, query)) return std::unexpected(badRequest());
  auto decoded = support::PathUnescape(path);
  if (!decoded) return std::unexpected(badRequest());
  req.method = method;
  req.target = target;
  req.path = std::move(*decoded);
  req.rawQuery = query;
  req.minor = *minor;

  int hosts = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto colon = line.find(':');
    // The name must be a token, so a continuation line starting with a blank, or "Name :", is
    // refused.
    if (colon == std::string_view::npos || !support::IsHTTPToken(line.substr(0, colon))) {
      return std::unexpected(badRequest("invalid header name"));
    }
    std::string_view value = trimBlanks(line.substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return std::unexpected(badRequest("invalid header value"));
    }
    std::string name(line.substr(0, colon));
    std::string lower = name;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Host is counted regardless of case, while the field keeps the name as sent.
    if (lower == "host") ++hosts;
    req.headers.emplace_back(std::move(name), std::string(value));
  }
  if (hosts > 1) return std::unexpected(badRequest("too many Host headers"));
  // HTTP/1.0 may leave Host out; HTTP/1.1 and later minors must send exactly one.
  if (hosts == 0 && req.minor >= 1) return std::unexpected(badRequest("missing required Host header"));
  return req;
}

}  // namespace tolvy::auth
