#include "platform/linux/curl_api.h"

#include <cstdlib>

#include "platform/linux/shared_library.h"

namespace platform::curl {
namespace {

const char* library_name() {
#ifdef ZK_TEST_BUILD
  // Lets a test stand in a library that is not installed.
  if (const char* name = std::getenv("ZK_TEST_CURL_LIBRARY"); name && *name) return name;
#endif
  return "libcurl.so.4";
}

fw::Result<const Api*> load(Api& t) {
  SharedLibrary lib(library_name(), "libcurl");
  decltype(&::curl_global_init) global_init;
  lib.bind(global_init, "curl_global_init");
  lib.bind(t.easy_init, "curl_easy_init");
  lib.bind(t.easy_cleanup, "curl_easy_cleanup");
  lib.bind(t.easy_setopt, "curl_easy_setopt");
  lib.bind(t.easy_perform, "curl_easy_perform");
  lib.bind(t.easy_getinfo, "curl_easy_getinfo");
  lib.bind(t.easy_strerror, "curl_easy_strerror");
  lib.bind(t.slist_append, "curl_slist_append");
  lib.bind(t.slist_free_all, "curl_slist_free_all");
  if (auto s = lib.status(); !s) return s.failure();
  // Not thread-safe in libcurl, so done here, once, before any handle is
  // made; a failure shows again when curl_easy_init fails.
  global_init(CURL_GLOBAL_DEFAULT);
  return &t;
}

}  // namespace

const fw::Result<const Api*>& api() {
  // A function-local static is initialised once, and other threads wait for it.
  static Api table;
  static const fw::Result<const Api*> loaded = load(table);
  return loaded;
}

}  // namespace platform::curl
