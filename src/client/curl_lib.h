// libcurl, opened on first use.
//
// Only a command that sends a request needs libcurl and the ~30 libraries it
// pulls in; `version`, `prime` outside a workspace, help and completion never
// load it. The functions the transport uses are resolved once into one table.
// curl_easy_setopt and curl_easy_getinfo are variadic: they are reached only
// through the typed wrappers below, so every option gets the argument type
// libcurl reads for it.
#pragma once

#include <curl/curl.h>

#include "support/error.h"

namespace tolvy::client {

using curlDataFn = size_t (*)(char*, size_t, size_t, void*);
using curlPrereqFn = int (*)(void*, char*, char*, int, int);

struct curlLib {
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  const char* (*url_strerror)(CURLUcode) = nullptr;
  // Releases a text that url_get handed out.
  void (*free)(void*) = nullptr;

  // Options, by the type libcurl reads for each (long, pointer or text,
  // curl_off_t, callback).
  CURLcode setLong(CURL* h, CURLoption opt, long v) const { return setopt(h, opt, v); }
  CURLcode setPointer(CURL* h, CURLoption opt, const void* v) const { return setopt(h, opt, v); }
  CURLcode setOffset(CURL* h, CURLoption opt, curl_off_t v) const { return setopt(h, opt, v); }
  CURLcode setCallback(CURL* h, CURLoption opt, curlDataFn fn) const { return setopt(h, opt, fn); }
  CURLcode setCallback(CURL* h, CURLoption opt, curlPrereqFn fn) const { return setopt(h, opt, fn); }
  // Information of the long kind (CURLINFO_LONG).
  CURLcode getLong(CURL* h, CURLINFO info, long* out) const { return getinfo(h, info, out); }

  CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*getinfo)(CURL*, CURLINFO, ...) = nullptr;
};

// The table, loaded and initialised (curl_global_init) on the first call; a
// failure to load is the same error on every call.
Expected<const curlLib*> loadCurl();

}  // namespace tolvy::client
