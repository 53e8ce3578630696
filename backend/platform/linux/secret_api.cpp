#ifdef ZK_HAVE_LIBSECRET
#include "platform/linux/secret_api.h"

#include <cstdlib>

#include "platform/linux/shared_library.h"

namespace platform::secret {
namespace {

const char* library_name() {
#ifdef ZK_TEST_BUILD
  // Lets a test stand in a library that is not installed.
  if (const char* name = std::getenv("ZK_TEST_SECRET_LIBRARY"); name && *name) return name;
#endif
  return "libsecret-1.so.0";
}

fw::Result<const Api*> load(Api& t) {
  // The GLib, GObject and GIO functions are found through libsecret's own
  // dependencies, so one handle serves the whole table.
  SharedLibrary lib(library_name(), "libsecret");
  lib.bind(t.hash_table_new, "g_hash_table_new");
  lib.bind(t.hash_table_insert, "g_hash_table_insert");
  lib.bind(t.hash_table_lookup, "g_hash_table_lookup");
  lib.bind(t.hash_table_unref, "g_hash_table_unref");
  lib.bind(t.str_hash, "g_str_hash");
  lib.bind(t.str_equal, "g_str_equal");
  lib.bind(t.error_free, "g_error_free");
  lib.bind(t.list_free_full, "g_list_free_full");
  lib.bind(t.object_unref, "g_object_unref");
  lib.bind(t.cancellable_new, "g_cancellable_new");
  lib.bind(t.cancellable_cancel, "g_cancellable_cancel");
  lib.bind(t.dbus_error_quark, "g_dbus_error_quark");
  lib.bind(t.password_lookupv_binary_sync, "secret_password_lookupv_binary_sync");
  lib.bind(t.password_searchv_sync, "secret_password_searchv_sync");
  lib.bind(t.value_get, "secret_value_get");
  lib.bind(t.value_unref, "secret_value_unref");
  lib.bind(t.retrievable_get_attributes, "secret_retrievable_get_attributes");
  if (auto s = lib.status(); !s) return s.failure();
  return &t;
}

}  // namespace

const fw::Result<const Api*>& api() {
  // A function-local static is initialised once, and other threads wait for it.
  static Api table;
  static const fw::Result<const Api*> loaded = load(table);
  return loaded;
}

}  // namespace platform::secret
#endif
