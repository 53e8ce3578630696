// libcurl's functions, opened on first use instead of linked: most runs of
// the daemon make no HTTP request, and loading libcurl with the libraries it
// pulls in costs more than the rest of such a run. Types and constants come
// from <curl/curl.h> as usual; only the calls go through the table.
#pragma once
#include <curl/curl.h>

#include "framework/result.h"

namespace platform::curl {

// The functions the back end calls, typed by libcurl's own declarations.
struct Api {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The table, with libcurl globally initialised; the first call (from any
// thread) opens the library, later calls share the outcome. When libcurl
// cannot be opened every call answers the same one-line error.
const fw::Result<const Api*>& api();

}  // namespace platform::curl
