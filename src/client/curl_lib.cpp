/*
 * Loads libcurl at run time, resolves each function the transport uses into one curlLib table, and
 * runs the library's global start-up. loadCurl keeps that single result, table or error, in a
 * function-local static, so later calls get the same table or the same error without loading
 * again.
 */
#include "client/curl_lib.h"

#include "support/dynlib.h"

namespace tolvy::client {

namespace {

// Every name must resolve. The first that fails ends the load, and curl_global_init runs only
// after all have resolved, so a partly filled table is never returned.
Expected<curlLib> open() {
  Expected<support::DynLib> lib = support::DynLib::Open({"libcurl.so.4"});
  if (!lib) return Fail(WrapErrorf(lib.error(), "could not load the HTTP library: {}", lib.error()));
  curlLib t;
  // The global start-up is called only here, so its pointer stays local and is not kept in the
  // table.
  CURLcode (*globalInit)(long) = nullptr;
  for (Error err : {
           lib->Resolve("curl_global_init", &globalInit),
           lib->Resolve("curl_easy_init", &t.easy_init),
           lib->Resolve("curl_easy_setopt", &t.setopt),
           lib->Resolve("curl_easy_getinfo", &t.getinfo),
           lib->Resolve("curl_easy_perform", &t.easy_perform),
           lib->Resolve("curl_easy_cleanup", &t.easy_cleanup),
           lib->Resolve("curl_easy_reset", &t.easy_reset),
           lib->Resolve("curl_easy_strerror", &t.easy_strerror),
           lib->Resolve("curl_slist_append", &t.slist_append),
           lib->Resolve("curl_slist_free_all", &t.slist_free_all),
           lib->Resolve("curl_url", &t.url),
           lib->Resolve("curl_url_set", &t.url_set),
           lib->Resolve("curl_url_get", &t.url_get),
           lib->Resolve("curl_url_cleanup", &t.url_cleanup),
           lib->Resolve("curl_url_strerror", &t.url_strerror),
           lib->Resolve("curl_free", &t.free),
       }) {
    if (err) return Fail(WrapErrorf(err, "could not load the HTTP library: {}", err));
  }
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(Errorf("could not start the HTTP library: {}", t.easy_strerror(rc)));
  }
  return t;
}

}  // namespace

Expected<const curlLib*> loadCurl() {
  // The one thread of the command makes every request; loaded once.
  static const Expected<curlLib> loaded = open();
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

}  // namespace tolvy::client
