// libcurl for the HTTP library stand-in, loaded when the first request needs it: the library is
// opened at run time and the functions used here are looked up in it; only curl's header is used
// at build time.
#include <curl/curl.h>
#include <dlfcn.h>

#include "platform/linux/winhttp_io.h"

namespace quelvor::platform::winhttp {
namespace {

template <class F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

CurlLibrary load_curl() {
  CurlLibrary c;
  // Kept for the rest of the program's life.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return c;
  const bool all = resolve(library, "curl_global_init", c.global_init) &&
                   resolve(library, "curl_easy_init", c.easy_init) &&
                   resolve(library, "curl_easy_cleanup", c.easy_cleanup) &&
                   resolve(library, "curl_easy_setopt", c.easy_setopt) &&
                   resolve(library, "curl_easy_getinfo", c.easy_getinfo) &&
                   resolve(library, "curl_easy_send", c.easy_send) &&
                   resolve(library, "curl_easy_recv", c.easy_recv) &&
                   resolve(library, "curl_multi_init", c.multi_init) &&
                   resolve(library, "curl_multi_cleanup", c.multi_cleanup) &&
                   resolve(library, "curl_multi_add_handle", c.multi_add_handle) &&
                   resolve(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
                   resolve(library, "curl_multi_perform", c.multi_perform) &&
                   resolve(library, "curl_multi_info_read", c.multi_info_read) &&
                   resolve(library, "curl_multi_timeout", c.multi_timeout) &&
                   resolve(library, "curl_multi_poll", c.multi_poll) &&
                   resolve(library, "curl_slist_append", c.slist_append) &&
                   resolve(library, "curl_slist_free_all", c.slist_free_all);
  c.ready = all && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return c;
}

}  // namespace

const CurlLibrary& curl() {
  static const CurlLibrary library = load_curl();
  return library;
}

bool curl_ready() {
  return curl().ready;
}

}  // namespace quelvor::platform::winhttp
