#pragma once
// libcurl, opened the first time the relay is spoken to rather than linked: linking it loads its TLS,
// LDAP, SSH and RTMP libraries (and runs their set-up) into every process, several MiB of the window's
// memory on a device that never syncs. Only curl's headers are built against.
#include <curl/curl.h>

#include <string>

namespace tovrell::sync {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
};

// The library, opened and globally initialised once (thread-safe); null when it cannot be opened,
// with `why` (if given) saying what the loader reported.
const CurlLibrary* curl_library(std::string* why = nullptr);

}  // namespace tovrell::sync
