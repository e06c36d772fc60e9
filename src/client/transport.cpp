#include "client/transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <optional>

#include "client/curl_lib.h"
#include "client/gzip_body.h"
#include "client/response_head.h"
#include "support/http_token.h"
#include "support/quote.h"

namespace tolvy::client {

namespace {

// As many as common HTTP clients follow before they give up.
constexpr int kMaxRedirects = 10;

// What the callbacks gather while one request goes out and its answer comes
// back (each redirect is a request of its own).
struct collector {
  responseHead head;
  std::string body;
  bool capped = false;
  // The answer's body is gzip, which the transport offered and undoes.
  std::unique_ptr<gzipBody> gzip;
  Error decodeErr;
  // The request has gone out once.
  bool sent = false;
  // libcurl tried to send the same request again (see onPrereq).
  bool resent = false;
};

// Called just before the request goes out. When a reused connection closes
// before any answer, libcurl sends the request again on a new connection; the
// server may already have acted on it (a second comment, task or label), and
// no request is ever repeated. So a second send without an answer is
// refused, and the exchange fails as it would on a fresh connection.
int onPrereq(void* userdata, char*, char*, int, int) {
  auto* c = static_cast<collector*>(userdata);
  if (c->sent && !c->head.Started()) {
    c->resent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  c->sent = true;
  return CURL_PREREQFUNC_OK;
}

size_t onBody(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* c = static_cast<collector*>(userdata);
  const size_t n = size * nmemb;
  // The body of a redirect that is followed is nobody's answer.
  if (!c->head.Ended() || c->head.Redirect()) return n;
  if (c->gzip) {
    bool full = false;
    c->decodeErr = c->gzip->feed(std::string_view(data, n), c->body, static_cast<size_t>(maxBodyBytes), &full);
    if (c->decodeErr) return 0;
    if (full) {
      c->capped = true;
      return 0;
    }
    return n;
  }
  const auto room = static_cast<size_t>(maxBodyBytes) - c->body.size();
  if (n > room) {
    // Keep what fits and stop the transfer: the rest is never read.
    c->body.append(data, room);
    c->capped = true;
    return 0;
  }
  c->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* c = static_cast<collector*>(userdata);
  const size_t n = size * nmemb;
  const bool ended = c->head.Ended();
  c->head.Line(std::string_view(data, n));
  if (!ended && c->head.Ended() && !c->head.Redirect() && c->head.Gzip()) c->gzip = std::make_unique<gzipBody>();
  return n;
}

// libcurl's error buffer says all it knows about a failure; its general text
// for the code is the fallback when the buffer is empty.
std::string curlText(const curlLib& curl, CURLcode rc, const char* errbuf) {
  std::string_view detail = errbuf != nullptr ? errbuf : "";
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
  if (!detail.empty()) return std::string(detail);
  return curl.easy_strerror(rc);
}

std::string_view headerName(std::string_view h) {
  const size_t colon = h.find(':');
  return colon == std::string_view::npos ? std::string_view() : h.substr(0, colon);
}

bool hasHeader(const std::vector<std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const std::string& h) { return support::EqualFoldASCII(headerName(h), name); });
}

// One request of an exchange: the first, or one a redirect asks for.
struct hopRequest {
  std::string url;
  std::string method;
  const std::string* body = nullptr;  // nullptr: no body
  bool keepAuthorization = true;
  bool keepContentType = true;
  // The caller's own path goes out as built; a redirect target is resolved.
  bool pathAsIs = true;
};

// "scheme://host:port" of a parsed URL, default port filled in; empty when a
// part is missing.
std::string originOf(const curlLib& curl, const CURLU* u) {
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl.url_get(u, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    for (const char* p = text; *p != '\0'; ++p) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    out += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
    curl.free(text);
  }
  return out;
}

struct redirectTarget {
  std::string url;
  std::string origin;  // see originOf
};

// The URL a Location names, resolved against the URL that was asked for as
// libcurl resolves it when it follows by itself: dot segments removed, blanks
// and bytes beyond ASCII escaped.
Expected<redirectTarget> resolveLocation(const curlLib& curl, const hopRequest& from, const std::string& location) {
  CURLU* u = curl.url();
  CURLUcode uc = curl.url_set(u, CURLUPART_URL, from.url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | (from.pathAsIs ? CURLU_PATH_AS_IS : 0));
  if (uc == CURLUE_OK) uc = curl.url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  redirectTarget out;
  char* text = nullptr;
  if (uc == CURLUE_OK) uc = curl.url_get(u, CURLUPART_URL, &text, 0);
  if (uc == CURLUE_OK) {
    out.url = text;
    curl.free(text);
    out.origin = originOf(curl, u);
  }
  curl.url_cleanup(u);
  if (uc != CURLUE_OK) return Fail(Errorf("The redirect target URL could not be parsed: {}", curl.url_strerror(uc)));
  return out;
}

}  // namespace

struct HTTPTransport::Handle {
  const curlLib* curl = nullptr;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (easy != nullptr) curl->easy_cleanup(easy);
  }
};

HTTPTransport::HTTPTransport() = default;
HTTPTransport::~HTTPTransport() = default;
HTTPTransport::HTTPTransport(HTTPTransport&&) noexcept = default;
HTTPTransport& HTTPTransport::operator=(HTTPTransport&&) noexcept = default;

namespace {

// Sends one request of an exchange and reads its answer into `col`.
CURLcode performHop(const curlLib& curl, CURL* h, char* errbuf, const hopRequest& req,
                    const std::vector<std::string>& headers, std::optional<long> timeoutMs, collector& col) {
  // A reset keeps the handle's live connections, so the next request reuses them.
  curl.easy_reset(h);
  errbuf[0] = '\0';

  curl_slist* list = nullptr;
  for (const auto& hd : headers) {
    const std::string_view name = headerName(hd);
    if (!req.keepAuthorization && support::EqualFoldASCII(name, "Authorization")) continue;
    if (!req.keepContentType && support::EqualFoldASCII(name, "Content-Type")) continue;
    list = curl.slist_append(list, hd.c_str());
  }
  // curl would otherwise wait for "100 Continue" before large bodies.
  list = curl.slist_append(list, "Expect:");
  // The one compression offered, undone here (onBody). curl's own decoding
  // would offer more and fail on any encoding it does not know, where a body
  // the tool did not ask to be compressed passes on as it came.
  list = curl.slist_append(list, "Accept-Encoding: gzip");

  curl.setPointer(h, CURLOPT_URL, req.url.c_str());
  // "/api/v2/../../x" must reach the server as written, not as "/x" with the
  // bot's token: the server decides what a dot segment means.
  curl.setLong(h, CURLOPT_PATH_AS_IS, req.pathAsIs ? 1L : 0L);
  curl.setLong(h, CURLOPT_NOSIGNAL, 1L);
  curl.setPointer(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.setPointer(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by Perform itself: libcurl would keep a method
  // other than POST, and its headers, on every one of them.
  curl.setLong(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.setLong(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl.setLong(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (timeoutMs) curl.setLong(h, CURLOPT_TIMEOUT_MS, *timeoutMs);
  curl.setCallback(h, CURLOPT_WRITEFUNCTION, onBody);
  curl.setPointer(h, CURLOPT_WRITEDATA, &col);
  curl.setCallback(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl.setPointer(h, CURLOPT_HEADERDATA, &col);
  curl.setCallback(h, CURLOPT_PREREQFUNCTION, onPrereq);
  curl.setPointer(h, CURLOPT_PREREQDATA, &col);

  static const std::string kEmpty;
  const std::string_view method = req.method;
  const bool bodyMethod = method == "POST" || method == "PUT" || method == "PATCH";
  if (req.body != nullptr || bodyMethod) {
    // Without a body these methods still send "Content-Length: 0".
    const std::string& data = req.body != nullptr ? *req.body : kEmpty;
    curl.setOffset(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl.setPointer(h, CURLOPT_POSTFIELDS, data.c_str());
    if (method != "POST") curl.setPointer(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // curl's own form content type goes unless the caller named one.
    if (!hasHeader(headers, "Content-Type")) list = curl.slist_append(list, "Content-Type:");
  } else if (method == "HEAD") {
    curl.setLong(h, CURLOPT_NOBODY, 1L);
  } else {
    curl.setLong(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl.setPointer(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl.setPointer(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl.easy_perform(h);
  curl.slist_free_all(list);
  return rc;
}

}  // namespace

Exchange HTTPTransport::Perform(std::string_view method, const std::string& url,
                                const std::vector<std::string>& headers, const std::optional<std::string>& body) {
  Exchange ex;
  if (!support::IsHTTPToken(method)) {
    ex.err = Errorf("net/http: invalid method {}", support::Quote(method));
    return ex;
  }
  // The first request loads libcurl; a library that will not load fails the
  // request as a connection would.
  Expected<const curlLib*> loaded = loadCurl();
  if (!loaded) {
    ex.stage = ExchangeStage::kTransport;
    ex.err = loaded.error();
    return ex;
  }
  const curlLib& curl = **loaded;
  // Credentials go only where the first request went (scheme, host and port).
  std::string firstOrigin;
  {
    CURLU* u = curl.url();
    CURLUcode uc = curl.url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (uc == CURLUE_OK) firstOrigin = originOf(curl, u);
    curl.url_cleanup(u);
    if (uc != CURLUE_OK) {
      ex.err = Errorf("parse {}: {}", support::Quote(url), curl.url_strerror(uc));
      return ex;
    }
  }

  // A value holding a line break could smuggle headers of its own (a token
  // read from a file or the environment is not trusted that far).
  for (const auto& hd : headers) {
    auto colon = hd.find(':');
    std::string_view value = colon == std::string::npos ? std::string_view() : std::string_view(hd).substr(colon + 1);
    const bool bad = std::any_of(value.begin(), value.end(), [](char ch) {
      const auto u = static_cast<unsigned char>(ch);
      return (u < 0x20 && u != '\t') || u == 0x7f;
    });
    if (bad) {
      ex.stage = ExchangeStage::kTransport;
      ex.err = Errorf("net/http: invalid header field value for {}", support::Quote(hd.substr(0, colon)));
      return ex;
    }
  }

  if (!handle_) handle_ = std::make_unique<Handle>();
  if (handle_->easy == nullptr) {
    handle_->curl = &curl;
    handle_->easy = curl.easy_init();
    if (handle_->easy == nullptr) {
      ex.stage = ExchangeStage::kTransport;
      ex.err = Errorf("cannot start an HTTP session");
      return ex;
    }
  }
  CURL* h = handle_->easy;

  // The time-out bounds the whole exchange: each redirect gets what is left.
  const auto start = std::chrono::steady_clock::now();
  const long long totalMs =
      std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(Timeout).count(), LONG_MAX);
  auto timeLeft = [&]() -> std::optional<long> {
    if (Timeout.count() <= 0) return std::nullopt;
    const long long spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Nothing left still goes through libcurl, which then fails as it does
    // on a time-out.
    return static_cast<long>(std::max<long long>(totalMs - spent, 1));
  };

  hopRequest req{.url = url, .method = std::string(method), .body = body ? &*body : nullptr};
  for (int redirects = 0;; ++redirects) {
    collector col;
    CURLcode rc = performHop(curl, h, handle_->errbuf, req, headers, timeLeft(), col);

    long status = 0;
    curl.getLong(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && col.head.Redirect() && status == col.head.Status()) {
      if (redirects == kMaxRedirects) {
        // As libcurl says it when it follows by itself.
        ex.stage = ExchangeStage::kTransport;
        ex.err = Errorf("Maximum ({}) redirects followed", kMaxRedirects);
        return ex;
      }
      Expected<redirectTarget> next = resolveLocation(curl, req, col.head.Location());
      if (!next) {
        ex.stage = ExchangeStage::kTransport;
        ex.err = next.error();
        return ex;
      }
      // 301, 302 and 303 ask for the target to be read: a request other than
      // GET or HEAD becomes a GET, and no body goes along. 307 and 308 send
      // the same request again.
      if (status != 307 && status != 308) {
        if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
        req.body = nullptr;
        req.keepContentType = false;
      }
      req.url = std::move(next->url);
      req.keepAuthorization = !firstOrigin.empty() && next->origin == firstOrigin;
      req.pathAsIs = false;
      continue;
    }

    bool complete = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && col.capped);
    if (rc == CURLE_OK && col.gzip && !col.capped) {
      col.decodeErr = col.gzip->finish();
      complete = !col.decodeErr;
    }
    if (col.decodeErr) {
      // The answer arrived but its body does not inflate: a failed read.
      ex.stage = ExchangeStage::kRead;
      ex.err = col.decodeErr;
      ex.status = status;
      ex.body = std::move(col.body);
      ex.retryAfter = col.head.RetryAfter();
      return ex;
    }
    if (complete) {
      ex.stage = ExchangeStage::kDone;
      ex.status = status;
      ex.body = std::move(col.body);
      ex.retryAfter = col.head.RetryAfter();
      return ex;
    }
    if (col.resent) {
      // The connection closed with no answer: said as libcurl says it when
      // that happens on a new connection.
      ex.stage = ExchangeStage::kTransport;
      ex.err = Error::Plain(curlText(curl, CURLE_GOT_NOTHING, "Empty reply from server"));
      return ex;
    }
    ex.err = Error::Plain(curlText(curl, rc, handle_->errbuf));
    if (col.head.Ended() && !col.head.Redirect()) {
      // The answer's headers were read: from then on a failure is a failure
      // to read its body.
      ex.stage = ExchangeStage::kRead;
      ex.status = status;
      ex.body = std::move(col.body);
      ex.retryAfter = col.head.RetryAfter();
    } else {
      ex.stage = ExchangeStage::kTransport;
    }
    return ex;
  }
}

}  // namespace tolvy::client
