// libsecret's functions, and the GLib ones the keychain calls with them,
// opened on first use instead of linked: a process that never asks the
// Secret Service (most runs of the daemon) skips loading libsecret, GIO,
// GObject and GLib. Types and constants come from <libsecret/secret.h> as
// usual; only the calls go through the table. Field names drop the g_ and
// secret_ prefixes so that no GLib function-like macro rewrites a call.
// Only built when the libsecret headers were there (ZK_HAVE_LIBSECRET).
#pragma once
#include <libsecret/secret.h>

#include "framework/result.h"

namespace platform::secret {

struct Api {
  // GLib
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_lookup) hash_table_lookup;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_error_free) error_free;
  decltype(&::g_list_free_full) list_free_full;
  // GObject and GIO
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_cancellable_new) cancellable_new;
  decltype(&::g_cancellable_cancel) cancellable_cancel;
  decltype(&::g_dbus_error_quark) dbus_error_quark;
  // libsecret
  decltype(&::secret_password_lookupv_binary_sync) password_lookupv_binary_sync;
  decltype(&::secret_password_searchv_sync) password_searchv_sync;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_retrievable_get_attributes) retrievable_get_attributes;
};

// The table; the first call (from any thread) opens libsecret, later calls
// share the outcome. When it cannot be opened every call answers the same
// one-line error.
const fw::Result<const Api*>& api();

}  // namespace platform::secret
