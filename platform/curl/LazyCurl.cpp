// The libcurl calls the plug-ins make, forwarded to libcurl loaded on the first call (dlopen of
// its absolute path, VOP_LIBCURL_FILE):
// loading a plug-in then maps neither libcurl nor the two dozen libraries it needs. When libcurl
// cannot be loaded every call fails as libcurl reports failures (no handle, CURLE_FAILED_INIT).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#ifndef VOP_LIBCURL_FILE
#error "VOP_LIBCURL_FILE names libcurl by its absolute path"
#endif
static_assert(VOP_LIBCURL_FILE[0] == '/', "libcurl is opened by an absolute path only");

namespace {

struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  char* (*easy_escape)(CURL*, const char*, int);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

template <class F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Every entry point, or none.
const Curl* curl() {
  static Curl table{};
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen(VOP_LIBCURL_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    Curl t{};
    loaded = resolve(library, "curl_global_init", t.global_init) && resolve(library, "curl_easy_init", t.easy_init) &&
             resolve(library, "curl_easy_setopt", t.easy_setopt) &&
             resolve(library, "curl_easy_perform", t.easy_perform) &&
             resolve(library, "curl_easy_getinfo", t.easy_getinfo) &&
             resolve(library, "curl_easy_cleanup", t.easy_cleanup) &&
             resolve(library, "curl_easy_strerror", t.easy_strerror) &&
             resolve(library, "curl_easy_escape", t.easy_escape) && resolve(library, "curl_free", t.free) &&
             resolve(library, "curl_slist_append", t.slist_append) &&
             resolve(library, "curl_slist_free_all", t.slist_free_all) && resolve(library, "curl_url", t.url) &&
             resolve(library, "curl_url_cleanup", t.url_cleanup) && resolve(library, "curl_url_get", t.url_get) &&
             resolve(library, "curl_url_set", t.url_set);
    if (loaded) table = t;  // the library stays loaded for the life of the process
  });
  return loaded ? &table : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* c = curl();
  return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Curl* c = curl();
  return c ? c->easy_init() : nullptr;
}

// Every option takes one argument passed in a 64-bit slot (long, pointer, function pointer or
// curl_off_t): it is handed on as it came.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Curl* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  void* value = va_arg(arguments, void*);
  va_end(arguments);
  return c->easy_setopt(handle, option, value);
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl* c = curl();
  return c ? c->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every query takes a pointer to where its answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Curl* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  void* answer = va_arg(arguments, void*);
  va_end(arguments);
  return c->easy_getinfo(handle, info, answer);
}

void curl_easy_cleanup(CURL* handle) {
  if (const Curl* c = curl()) c->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl* c = curl();
  return c ? c->easy_strerror(code) : "libcurl could not be loaded";
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
  const Curl* c = curl();
  return c ? c->easy_escape(handle, text, length) : nullptr;
}

void curl_free(void* pointer) {
  if (const Curl* c = curl()) c->free(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl* c = curl();
  return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Curl* c = curl()) c->slist_free_all(list);
}

CURLU* curl_url() {
  const Curl* c = curl();
  return c ? c->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (const Curl* c = curl()) c->url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const Curl* c = curl();
  return c ? c->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const Curl* c = curl();
  return c ? c->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
