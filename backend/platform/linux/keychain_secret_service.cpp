#include "platform/linux/keychain_secret_service.h"

#include <cstdlib>
#include <mutex>

#ifdef ZK_HAVE_LIBSECRET
#include "platform/linux/secret_api.h"
#endif

namespace platform::keychain::secret_service {

#ifdef ZK_HAVE_LIBSECRET
namespace {

// The GCancellable is made when a look-up first reaches the keyring, not
// with the Cancel: every keychain look-up makes one, and one that ends at the
// file stores must not load libsecret for it.
class GCancel : public Cancel {
 public:
  ~GCancel() override {
    if (c_) api_->object_unref(c_);
  }
  void cancel() override {
    std::lock_guard lk(mu_);
    cancelled_ = true;
    if (c_) api_->cancellable_cancel(c_);
  }
  GCancellable* get(const secret::Api& api) {
    std::lock_guard lk(mu_);
    if (!c_) {
      api_ = &api;
      c_ = api.cancellable_new();
      if (cancelled_) api.cancellable_cancel(c_);
    }
    return c_;
  }

 private:
  std::mutex mu_;
  const secret::Api* api_ = nullptr;
  GCancellable* c_ = nullptr;
  bool cancelled_ = false;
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
  const auto& loaded = secret::api();
  if (!loaded) {
    out.message = "secret service: " + loaded.error();
    return out;
  }
  const secret::Api& g = **loaded;
  GCancellable* gc = cancel ? static_cast<GCancel*>(cancel)->get(g) : nullptr;
  // The account is "account" for items that secret-tool and most programs
  // store, "username" for those of Go programs' keyring library (the
  // hosted-database CLI among them): one look-up per form, in that order.
  SecretValue* value = nullptr;
  for (const char* account_attr : {"account", "username"}) {
    GHashTable* attrs = g.hash_table_new(g.str_hash, g.str_equal);
    g.hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    if (query.account)
      g.hash_table_insert(attrs, const_cast<char*>(account_attr), const_cast<char*>(query.account->c_str()));
    GError* error = nullptr;
    // The binary form keeps a secret that is not text byte for byte.
    value = g.password_lookupv_binary_sync(&kSchema, attrs, gc, &error);
    g.hash_table_unref(attrs);
    if (error) {
      out.message = std::string("secret service: ") + error->message;
      g.error_free(error);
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
  const gchar* bytes = g.value_get(value, &len);
  out.status = Lookup::Status::Found;
  out.secret.assign(bytes, len);
  out.message = "secret-service";
  g.value_unref(value);
  return out;
}

ListResult list(Cancel* cancel) {
  ListResult out;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return out;
  // Like a bus with no keyring on it: nothing to list.
  const auto& loaded = secret::api();
  if (!loaded) return out;
  const secret::Api& g = **loaded;
  GCancellable* gc = cancel ? static_cast<GCancel*>(cancel)->get(g) : nullptr;
  // No attributes: every item of every collection. Attributes are readable
  // on locked items too, so nothing is unlocked and no secret is loaded.
  GHashTable* attrs = g.hash_table_new(g.str_hash, g.str_equal);
  GError* error = nullptr;
  GList* found = g.password_searchv_sync(nullptr, attrs, SECRET_SEARCH_ALL, gc, &error);
  g.hash_table_unref(attrs);
  if (error) {
    // No keyring on the bus (none installed, none activatable): nothing to list.
    const bool absent = error->domain == g.dbus_error_quark() &&
                        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                         error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
                         error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
    if (!absent) out.error = std::string("secret service: ") + error->message;
    g.error_free(error);
    return out;
  }
  for (GList* l = found; l; l = l->next) {
    // The search answers SecretRetrievable objects; GObject's checked cast
    // would need its type functions in the table for nothing.
    GHashTable* a = g.retrievable_get_attributes(static_cast<SecretRetrievable*>(l->data));
    if (!a) continue;
    auto* service = static_cast<const char*>(g.hash_table_lookup(a, "service"));
    auto* account = static_cast<const char*>(g.hash_table_lookup(a, "account"));
    if (!account) account = static_cast<const char*>(g.hash_table_lookup(a, "username"));
    if (service) out.items.push_back({service, account ? account : ""});
    g.hash_table_unref(a);
  }
  g.list_free_full(found, g.object_unref);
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
