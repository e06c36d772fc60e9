#include "client/transport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

#include "client/curl_lib.h"
#include "client/gzip_body.h"
#include "support/http_token.h"
#include "support/quote.h"

namespace tolvy::client {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks gather during one perform.
struct collector {
  const curlLib* curl = nullptr;
  CURL* easy = nullptr;
  std::string body;
  bool capped = false;
  // Header block being read.
  long blockStatus = 0;
  std::string blockRetryAfter;
  bool blockHasRetryAfter = false;
  bool blockHasLocation = false;
  std::string blockEncoding;
  bool blockHasEncoding = false;
  // The final response's body is gzip, which the transport offered and undoes.
  std::unique_ptr<gzipBody> gzip;
  Error decodeErr;
  // Set once the headers of a response that curl will not follow have ended:
  // from then on a failure is a failure to read the body.
  bool finalHeaders = false;
  std::string retryAfter;
  // A request has gone out, and whether any answer has begun since.
  bool sent = false;
  bool answered = false;
  // libcurl tried to send the same request again (see onPrereq).
  bool resent = false;
};

// Called just before each request goes out. When a reused connection closes
// before any answer, libcurl sends the request again on a new connection; the
// server may already have acted on it (a second comment, task or label), and
// no request is ever repeated. So a send that follows a send without an answer
// is refused, and the exchange fails as it would on a fresh connection. A
// redirect comes after an answer and goes out as usual.
int onPrereq(void* userdata, char*, char*, int, int) {
  auto* c = static_cast<collector*>(userdata);
  if (c->sent && !c->answered) {
    c->resent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  c->sent = true;
  c->answered = false;
  return CURL_PREREQFUNC_OK;
}

size_t onBody(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* c = static_cast<collector*>(userdata);
  const size_t n = size * nmemb;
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
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim one, a redirect, or the final one).
    c->answered = true;
    c->blockStatus = 0;
    c->blockRetryAfter.clear();
    c->blockHasRetryAfter = false;
    c->blockHasLocation = false;
    c->blockEncoding.clear();
    c->blockHasEncoding = false;
    c->gzip.reset();
    c->finalHeaders = false;
    c->body.clear();
    c->capped = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      long code = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
      c->blockStatus = code;
    }
    // The request's own path travels exactly as built, dot segments and all;
    // a Location is resolved against it as a browser would, so the target of
    // a redirect has its dot segments removed as before. curl reads the flag
    // only when it parses the next URL, after this response's headers.
    if (isFollowedRedirect(c->blockStatus)) c->curl->setLong(c->easy, CURLOPT_PATH_AS_IS, 0L);
    // curl follows a Location on any 3xx; a 300, 304, 305 or 306 is an answer
    // of its own. curl decides when it reads the Location line, which comes
    // after this status line.
    if (c->blockStatus >= 300 && c->blockStatus < 400) {
      c->curl->setLong(c->easy, CURLOPT_FOLLOWLOCATION, isFollowedRedirect(c->blockStatus) ? 1L : 0L);
    }
    return n;
  }
  if (trimOWS(line).empty()) {
    const bool interim = c->blockStatus >= 100 && c->blockStatus < 200;
    const bool followed = isFollowedRedirect(c->blockStatus) && c->blockHasLocation;
    if (!interim && !followed) {
      c->finalHeaders = true;
      c->retryAfter = c->blockRetryAfter;
      if (equalFold(c->blockEncoding, "gzip")) c->gzip = std::make_unique<gzipBody>();
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto name = line.substr(0, colon);
  auto value = trimOWS(line.substr(colon + 1));
  if (equalFold(name, "Retry-After") && !c->blockHasRetryAfter) {
    c->blockHasRetryAfter = true;  // the first value counts
    c->blockRetryAfter = std::string(value);
  } else if (equalFold(name, "Content-Encoding") && !c->blockHasEncoding) {
    c->blockHasEncoding = true;  // the first value counts
    c->blockEncoding = std::string(value);
  } else if (equalFold(name, "Location") && !value.empty()) {
    c->blockHasLocation = true;
  }
  return n;
}

std::string curlText(const curlLib& curl, CURLcode rc, const char* errbuf) {
  std::string text = curl.easy_strerror(rc);
  if (errbuf != nullptr && errbuf[0] != '\0') {
    std::string_view detail = errbuf;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    if (detail != text) {
      text += ": ";
      text += detail;
    }
  }
  return text;
}

bool hasHeader(const std::vector<std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& h) {
    auto colon = h.find(':');
    return colon != std::string::npos && equalFold(std::string_view(h).substr(0, colon), name);
  });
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
  {
    CURLU* u = curl.url();
    CURLUcode uc = curl.url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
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
  // A reset keeps the handle's live connections, so the next request reuses them.
  curl.easy_reset(h);
  handle_->errbuf[0] = '\0';

  collector col;
  col.curl = &curl;
  col.easy = h;
  const std::string methodText(method);
  curl_slist* list = nullptr;
  for (const auto& hd : headers) list = curl.slist_append(list, hd.c_str());
  // curl would otherwise wait for "100 Continue" before large bodies.
  list = curl.slist_append(list, "Expect:");
  // The one compression offered, undone here (onBody). curl's own decoding
  // would offer more and fail on any encoding it does not know, where a body
  // the tool did not ask to be compressed passes on as it came.
  list = curl.slist_append(list, "Accept-Encoding: gzip");

  curl.setPointer(h, CURLOPT_URL, url.c_str());
  // "/api/v2/../../x" must reach the server as written, not as "/x" with the
  // bot's token: the server decides what a dot segment means.
  curl.setLong(h, CURLOPT_PATH_AS_IS, 1L);
  curl.setLong(h, CURLOPT_NOSIGNAL, 1L);
  curl.setPointer(h, CURLOPT_ERRORBUFFER, handle_->errbuf);
  curl.setPointer(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.setPointer(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.setLong(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.setLong(h, CURLOPT_MAXREDIRS, 10L);
  // Credentials in a custom Authorization header never go to another host
  // (curl compares host, port and scheme) on a redirect.
  curl.setLong(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl.setLong(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl.setLong(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (Timeout.count() > 0) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(Timeout).count();
    curl.setLong(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(ms, LONG_MAX)));
  }
  curl.setCallback(h, CURLOPT_WRITEFUNCTION, onBody);
  curl.setPointer(h, CURLOPT_WRITEDATA, &col);
  curl.setCallback(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl.setPointer(h, CURLOPT_HEADERDATA, &col);
  curl.setCallback(h, CURLOPT_PREREQFUNCTION, onPrereq);
  curl.setPointer(h, CURLOPT_PREREQDATA, &col);

  static const std::string kEmpty;
  const bool bodyMethod = method == "POST" || method == "PUT" || method == "PATCH";
  if (body || bodyMethod) {
    // Without a body these methods still send "Content-Length: 0".
    const std::string& data = body ? *body : kEmpty;
    curl.setOffset(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl.setPointer(h, CURLOPT_POSTFIELDS, data.c_str());
    if (method != "POST") curl.setPointer(h, CURLOPT_CUSTOMREQUEST, methodText.c_str());
    // curl's own form content type goes unless the caller named one.
    if (!hasHeader(headers, "Content-Type")) list = curl.slist_append(list, "Content-Type:");
  } else if (method == "HEAD") {
    curl.setLong(h, CURLOPT_NOBODY, 1L);
  } else {
    curl.setLong(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl.setPointer(h, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  }
  curl.setPointer(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl.easy_perform(h);
  curl.slist_free_all(list);

  long status = 0;
  curl.getLong(h, CURLINFO_RESPONSE_CODE, &status);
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
    ex.retryAfter = std::move(col.retryAfter);
    return ex;
  }
  if (complete) {
    ex.stage = ExchangeStage::kDone;
    ex.status = status;
    ex.body = std::move(col.body);
    ex.retryAfter = std::move(col.retryAfter);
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
  if (col.finalHeaders) {
    ex.stage = ExchangeStage::kRead;
    ex.status = status;
    ex.body = std::move(col.body);
    ex.retryAfter = std::move(col.retryAfter);
  } else {
    ex.stage = ExchangeStage::kTransport;
  }
  return ex;
}

}  // namespace tolvy::client
