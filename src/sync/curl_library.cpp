/*
 * Loads libcurl at run time and hands out a table of its functions. The first call to curl_library
 * opens the library, looks up each symbol and runs the global set-up; later calls reuse that
 * outcome, whether it was success or failure.
 */
#include "sync/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace tovrell::sync {
namespace {

// The soname of libcurl's ABI (unchanged since 7.16).
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  CurlLibrary api{};
  bool ok = false;
  std::string why;
};

// Fn is deduced from the slot, whose type comes from curl's own header, so the cast gives the
// symbol the declared signature.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& why) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    why = std::string(kSoname) + " has no " + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

Loaded open_library() {
  Loaded loaded;
  // RTLD_NOW makes unresolved references fail here rather than in a later call; RTLD_LOCAL keeps
  // the library's symbols from serving others loaded afterwards.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once into a variable, because dlerror clears its message when called.
    const char* error = dlerror();
    loaded.why = error ? error : std::string("cannot open ") + kSoname;
    return loaded;
  }
  CurlLibrary& a = loaded.api;
  std::string& why = loaded.why;
  // The chain stops at the first missing symbol, so `why` names that one and the global set-up
  // below is not reached.
  bool ok = resolve(handle, "curl_global_init", a.global_init, why) &&
            resolve(handle, "curl_easy_init", a.easy_init, why) &&
            resolve(handle, "curl_easy_cleanup", a.easy_cleanup, why) &&
            resolve(handle, "curl_easy_reset", a.easy_reset, why) &&
            resolve(handle, "curl_easy_setopt", a.easy_setopt, why) &&
            resolve(handle, "curl_easy_perform", a.easy_perform, why) &&
            resolve(handle, "curl_easy_getinfo", a.easy_getinfo, why) &&
            resolve(handle, "curl_easy_strerror", a.easy_strerror, why) &&
            resolve(handle, "curl_free", a.free, why) &&
            resolve(handle, "curl_slist_append", a.slist_append, why) &&
            resolve(handle, "curl_slist_free_all", a.slist_free_all, why) &&
            resolve(handle, "curl_url", a.url, why) && resolve(handle, "curl_url_cleanup", a.url_cleanup, why) &&
            resolve(handle, "curl_url_get", a.url_get, why) && resolve(handle, "curl_url_set", a.url_set, why) &&
            resolve(handle, "curl_url_strerror", a.url_strerror, why);
  // curl_global_init is not thread-safe on every build; it runs here, once, under the once-flag.
  if (ok && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    why = "curl_global_init failed";
    ok = false;
  }
  // The library stays open for the life of the process (its global state is never cleaned up).
  if (!ok) dlclose(handle);
  loaded.ok = ok;
  return loaded;
}

}  // namespace

const CurlLibrary* curl_library(std::string* why) {
  static std::once_flag once;
  static Loaded loaded;
  // A failed load is kept too: it is not tried again until the process restarts. Callers arriving
  // during the load wait for it, and afterwards `loaded` is only read.
  std::call_once(once, [] { loaded = open_library(); });
  if (!loaded.ok) {
    if (why) *why = loaded.why;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace tovrell::sync
