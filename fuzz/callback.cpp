// The sign-in callback as any local process may send it: auth::parseTargetQuery
// and the whole reply to one request head (auth::replyToHead with the real
// callback handler), up to what the waiting flow takes from the result queue.
//
// The first byte picks how the rest is sent: as the target of a GET, HEAD or
// POST request with a Host field, or as the request head itself. The rest is
// also read as a target by parseTargetQuery, whose pairs, encoded again (keys
// sorted) and read back, must be the same. The reply must be one well-formed
// HTTP/1.1 answer with a status the server can give; the page may show text
// from the query only escaped; and the result offered to the flow must say
// what the query says.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "auth/callback_server.h"
#include "auth/http_head.h"
#include "auth/oauth.h"
#include "fuzz_check.h"
#include "support/http_token.h"
#include "support/query.h"

namespace {

using namespace tolvy;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kPageHead =
    "<!doctype html><html><body "
    "style=\"font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem\">";
constexpr std::string_view kFailureBefore = "\n<h1>tolvy: authorization failed</h1>\n<p>";
constexpr std::string_view kFailureAfter =
    "</p>\n<p>You can close this tab and re-run <code>tolvy init</code>.</p>\n</body></html>";

support::Query asQuery(const Pairs& pairs) {
  support::Query q;
  for (const auto& [k, v] : pairs) q[k].push_back(v);
  return q;
}

std::string firstOf(const support::Query& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second.front();
}

std::string describe(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += fmt::format(" [{:?}={:?}]", k, v);
  return out;
}

// decode -> encode -> decode keeps every key with its values in order; the
// second reading comes in key order, as the encoding writes it.
void checkQueryRoundTrip(std::string_view target) {
  const Pairs pairs = auth::parseTargetQuery(target);
  const support::Query q = asQuery(pairs);
  const std::string encoded = support::EncodeQuery(q);
  const Pairs again = auth::parseTargetQuery("/callback?" + encoded);
  FUZZ_CHECK(asQuery(again) == q, "{:?} read as{}\nencoded as {:?}, read again as{}", target, describe(pairs),
             encoded, describe(again));
  FUZZ_CHECK(std::is_sorted(again.begin(), again.end(), [](const auto& a, const auto& b) { return a.first < b.first; }),
             "{:?} read back out of key order:{}", encoded, describe(again));
  FUZZ_CHECK(support::EncodeQuery(asQuery(again)) == encoded, "encoding of {:?} not stable", target);
}

// The HTML entities the page may hold, read back to the characters.
std::optional<std::string> unescapeEntities(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}};
  std::string out;
  while (!s.empty()) {
    if (s.front() != '&') {
      out.push_back(s.front());
      s.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.starts_with(entity)) {
        out.push_back(c);
        s.remove_prefix(entity.size());
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

struct reply {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (n == name) out.push_back(v);
    }
    return out;
  }
};

std::string_view reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

// Reads the reply as a client would; nullopt (after reporting) when it is
// not one well-formed answer.
std::optional<reply> readReply(std::string_view bytes, bool headOnly) {
  reply r;
  const size_t headEnd = bytes.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string_view::npos, "no blank line in {:?}", bytes);
  if (headEnd == std::string_view::npos) return std::nullopt;
  std::string_view head = bytes.substr(0, headEnd + 2);
  r.body = bytes.substr(headEnd + 4);

  const size_t eol = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, eol);
  head.remove_prefix(eol + 2);
  const bool lineOK = statusLine.size() > 13 && statusLine.starts_with("HTTP/1.1 ") && statusLine[12] == ' ' &&
                      std::all_of(statusLine.begin() + 9, statusLine.begin() + 12, [](char c) { return c >= '0' && c <= '9'; });
  FUZZ_CHECK(lineOK, "status line {:?}", statusLine);
  if (!lineOK) return std::nullopt;
  r.status = std::stoi(std::string(statusLine.substr(9, 3)));
  r.reason = statusLine.substr(13);
  FUZZ_CHECK(!reasonFor(r.status).empty() && r.reason == reasonFor(r.status), "status line {:?}", statusLine);

  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    const size_t colon = line.find(": ");
    const bool fieldOK = colon != std::string_view::npos && support::IsHTTPToken(line.substr(0, colon)) &&
                         std::none_of(line.begin(), line.end(), [](char c) {
                           return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
                         });
    FUZZ_CHECK(fieldOK, "header line {:?}", line);
    if (!fieldOK) return std::nullopt;
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  const auto lengths = r.all("Content-Length");
  FUZZ_CHECK(lengths.size() == 1, "{} Content-Length fields", lengths.size());
  FUZZ_CHECK(r.all("Connection") == std::vector<std::string>{"close"}, "Connection fields of {:?}", bytes);
  if (lengths.size() == 1 && !headOnly) {
    FUZZ_CHECK(lengths[0] == std::to_string(r.body.size()), "Content-Length {} for {} bytes", lengths[0],
               r.body.size());
  }
  if (headOnly) FUZZ_CHECK(r.body.empty(), "a body of {} bytes in the answer to HEAD", r.body.size());
  return r;
}

// What the browser is shown for a callback, and what the flow then makes of
// its result.
void checkCallback(const reply& r, const support::Query& q, const auth::callbackResult& got) {
  const std::string error = firstOf(q, "error");
  std::string description = firstOf(q, "error_description");
  if (description.empty()) description = error;

  FUZZ_CHECK(got.code == firstOf(q, "code"), "code {:?} for the query's {:?}", got.code, firstOf(q, "code"));
  FUZZ_CHECK(got.state == firstOf(q, "state"), "state {:?} for the query's {:?}", got.state, firstOf(q, "state"));
  FUZZ_CHECK(static_cast<bool>(got.err) == !error.empty(), "error {:?} in the result for error={:?}",
             got.err.Message(), error);
  if (got.err) {
    FUZZ_CHECK(got.err.Message() == "authorization failed: " + description, "error text {:?}", got.err.Message());
  }

  FUZZ_CHECK(r.status == (error.empty() ? 200 : 400), "status {} for error={:?}", r.status, error);
  FUZZ_CHECK(r.all("Content-Type") == std::vector<std::string>{"text/html; charset=utf-8"}, "page content type");
  FUZZ_CHECK(r.all("Cache-Control") == std::vector<std::string>{"no-store"}, "page caching");
  const std::string_view page = r.body;
  FUZZ_CHECK(page.starts_with(kPageHead), "page {:?}", page);
  if (error.empty()) {
    FUZZ_CHECK(page == auth::callbackSuccessPage(), "success page {:?}", page);
  } else {
    const std::string_view before = kFailureBefore, after = kFailureAfter;
    const bool framed = page.size() >= kPageHead.size() + before.size() + after.size() &&
                        page.substr(kPageHead.size()).starts_with(before) && page.ends_with(after);
    FUZZ_CHECK(framed, "failure page {:?}", page);
    if (framed) {
      const std::string_view shown = page.substr(kPageHead.size() + before.size(),
                                                 page.size() - kPageHead.size() - before.size() - after.size());
      FUZZ_CHECK(shown.find_first_of("<>\"'") == std::string_view::npos, "unescaped text in the page: {:?}", shown);
      FUZZ_CHECK(unescapeEntities(shown) == got.err.Message(), "page shows {:?} for {:?}", shown, got.err.Message());
    }
  }

  // The flow's reading of the result: the callback's error first, then the
  // missing code.
  auth::resultQueue queue;
  FUZZ_CHECK(queue.tryOffer(got), "a fresh queue refused the result");
  auto [taken, err] = auth::waitForCallback(queue, std::chrono::seconds(0), {});
  FUZZ_CHECK(taken.code == got.code && taken.state == got.state, "the flow took another result");
  if (got.err) {
    FUZZ_CHECK(err.Code() == ErrorCode::AUTH_ERROR && err.Message() == got.err.Message(), "flow error {:?}",
               err.Message());
  } else if (got.code.empty()) {
    FUZZ_CHECK(err.Code() == ErrorCode::AUTH_ERROR && err.Message() == "no `code` returned from OAuth callback",
               "flow error {:?}", err.Message());
  } else {
    FUZZ_CHECK(!err, "flow error {:?} for code {:?}", err.Message(), got.code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (text.empty()) return 0;
  const std::string_view rest = text.substr(1);
  checkQueryRoundTrip(rest);

  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST"};
  const unsigned pick = static_cast<unsigned char>(text[0]) % 4;
  std::string sent;
  if (pick < 3) {
    sent = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", kMethods[pick], rest);
  } else {
    sent = rest;
  }
  // The server hands over what precedes the first blank line, as it reads it.
  auth::headScan scan;
  const size_t end = auth::findHeadEnd(sent, scan);
  if (end == std::string::npos) return 0;
  const std::string_view head = std::string_view(sent).substr(0, end);

  auto queue = std::make_shared<auth::resultQueue>();
  int handled = 0;
  auth::callbackReply out = auth::replyToHead(head, [&](const auth::callbackRequest& req) {
    ++handled;
    return auth::handleCallback(req, queue);
  });
  if (out.sent) out.sent();
  const auto offered = queue->waitUntil(std::chrono::steady_clock::now(), {});

  const auto parsed = auth::parseRequestHead(head);
  const bool headOnly = parsed && parsed->method == "HEAD";
  const auto r = readReply(out.bytes, headOnly);
  if (!r) return 0;

  if (!parsed) {
    FUZZ_CHECK(handled == 0 && !offered, "a refused head reached the handler");
    FUZZ_CHECK(r->status == parsed.error().status && r->body == parsed.error().text, "refusal {} {:?} for {:?}",
               r->status, r->body, head);
    return 0;
  }
  FUZZ_CHECK(handled == 1, "handler ran {} times", handled);
  const bool callback = parsed->path == "/callback";
  const bool get = parsed->method == "GET";
  FUZZ_CHECK(offered.has_value() == (callback && get), "result offered: {} for {} {:?}", offered.has_value(),
             parsed->method, parsed->path);
  if (!callback) {
    FUZZ_CHECK(r->status == 404, "status {} for path {:?}", r->status, parsed->path);
    if (!headOnly) FUZZ_CHECK(r->body == "404 page not found\n", "body {:?}", r->body);
  } else if (!get) {
    FUZZ_CHECK(r->status == 405 && r->all("Allow") == std::vector<std::string>{"GET"}, "status {} for {}", r->status,
               parsed->method);
    if (!headOnly) FUZZ_CHECK(r->body == "method not allowed\n", "body {:?}", r->body);
  } else if (offered) {
    checkCallback(*r, asQuery(auth::parseTargetQuery(parsed->target)), *offered);
  }
  return 0;
}
