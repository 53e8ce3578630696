#include "platform/linux/keychain_secret_service.h"

#include <cstdlib>

#ifdef ZK_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace platform::keychain::secret_service {

#ifdef ZK_HAVE_LIBSECRET
namespace {

class GCancel : public Cancel {
 public:
  GCancel() : c_(g_cancellable_new()) {}
  ~GCancel() override { g_object_unref(c_); }
  void cancel() override { g_cancellable_cancel(c_); }
  GCancellable* get() const { return c_; }

 private:
  GCancellable* c_;
};

// Matches items by their attributes only, whatever schema name stored them.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SecretSchemaAttributeType(0)}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

std::shared_ptr<Cancel> make_cancel() { return std::make_shared<GCancel>(); }

Lookup lookup(const Query& query, Cancel* cancel) {
  Lookup out;
  // Without a session bus libsecret would try to start one for an X
  // display; there is no keyring to ask then anyway.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    out.message = "no session bus";
    return out;
  }
  auto* gc = static_cast<GCancel*>(cancel);
  // The account is "account" for items that secret-tool and most programs
  // store, "username" for those of Go programs' keyring library (the
  // hosted-database CLI among them): one look-up per form, in that order.
  SecretValue* value = nullptr;
  for (const char* account_attr : {"account", "username"}) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    if (query.account)
      g_hash_table_insert(attrs, const_cast<char*>(account_attr), const_cast<char*>(query.account->c_str()));
    GError* error = nullptr;
    // The binary form keeps a secret that is not text byte for byte.
    value = secret_password_lookupv_binary_sync(&kSchema, attrs, gc ? gc->get() : nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
      out.message = std::string("secret service: ") + error->message;
      g_error_free(error);
      return out;
    }
    // Without an account both forms are the same question.
    if (value || !query.account) break;
  }
  if (!value) {
    out.message = "secret service: no such item";
    return out;
  }
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  out.status = Lookup::Status::Found;
  out.secret.assign(bytes, len);
  out.message = "secret-service";
  secret_value_unref(value);
  return out;
}

ListResult list(Cancel* cancel) {
  ListResult out;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return out;
  auto* gc = static_cast<GCancel*>(cancel);
  // No attributes: every item of every collection. Attributes are readable
  // on locked items too, so nothing is unlocked and no secret is loaded.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  GError* error = nullptr;
  GList* found = secret_password_searchv_sync(nullptr, attrs, SECRET_SEARCH_ALL, gc ? gc->get() : nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) {
    // No keyring on the bus (none installed, none activatable): nothing to list.
    const bool absent = error->domain == G_DBUS_ERROR &&
                        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                         error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
                         error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
    if (!absent) out.error = std::string("secret service: ") + error->message;
    g_error_free(error);
    return out;
  }
  for (GList* l = found; l; l = l->next) {
    GHashTable* a = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    if (!a) continue;
    auto* service = static_cast<const char*>(g_hash_table_lookup(a, "service"));
    auto* account = static_cast<const char*>(g_hash_table_lookup(a, "account"));
    if (!account) account = static_cast<const char*>(g_hash_table_lookup(a, "username"));
    if (service) out.items.push_back({service, account ? account : ""});
    g_hash_table_unref(a);
  }
  g_list_free_full(found, g_object_unref);
  return out;
}

#else

namespace {
class NoCancel : public Cancel {
 public:
  void cancel() override {}
};
}  // namespace

std::shared_ptr<Cancel> make_cancel() { return std::make_shared<NoCancel>(); }

Lookup lookup(const Query&, Cancel*) {
  Lookup out;
  out.message = "built without libsecret";
  return out;
}

ListResult list(Cancel*) { return {}; }

#endif

}  // namespace platform::keychain::secret_service
