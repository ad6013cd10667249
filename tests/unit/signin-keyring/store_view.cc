/*
 * Gives the keyring tests their own view of the Secret Service through libsecret, to fill,
 * inspect, lock and empty it without the code under test. The constructor opens a service object
 * that the other methods share. Work on a collection starts by looking it up by alias, and failed
 * calls turn into exceptions through one helper. Unlocking with a password goes past libsecret and
 * talks to gnome-keyring over D-Bus.
 */
#include "store_view.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovik::signin::testing {
namespace {

// Takes ownership of the error. The message is copied before g_error_free, because it belongs to
// the error; a null error means success.
void check(GError* error, const char* what) {
  if (!error) return;
  std::string text = std::string(what) + ": " + error->message;
  g_error_free(error);
  throw std::runtime_error(text);
}

}  // namespace

StoreView::StoreView() {
  GError* error = nullptr;
  service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                      SECRET_SERVICE_LOAD_COLLECTIONS),
                                      nullptr, &error);
  check(error, "open the test keyring");
}

StoreView::~StoreView() {
  if (service_) g_object_unref(service_);
}

// The caller must unref the result. An alias that names no collection gives null without an error,
// so that case gets its own exception.
SecretCollection* StoreView::collection(const char* alias) {
  GError* error = nullptr;
  SecretCollection* c =
      secret_collection_for_alias_sync(service_, alias, SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
  check(error, "find a collection");
  if (!c) throw std::runtime_error(std::string("no collection for alias ") + alias);
  return c;
}

std::vector<StoredItem> StoreView::items(const char* alias) {
  SecretCollection* c = collection(alias);
  GError* error = nullptr;
  // A fresh search, so items made since the collection was loaded are seen too.
  GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
  // An empty attribute table matches every item, and SECRET_SEARCH_ALL is needed to get more than
  // one match. Without the unlock flag, locked items are listed but stay locked.
  GList* found = secret_collection_search_sync(c, nullptr, none, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(none);
  check(error, "list items");
  std::vector<StoredItem> out;
  for (GList* l = found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredItem s;
    s.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    gchar* label = secret_item_get_label(item);
    s.label = label ? label : "";
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, attrs);
    while (g_hash_table_iter_next(&it, &k, &v)) s.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(attrs);
    s.locked = secret_item_get_locked(item);
    // A locked item, or one whose secret cannot be loaded, is still returned, only without its
    // secret and content type.
    if (!s.locked && secret_item_load_secret_sync(item, nullptr, nullptr)) {
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize n = 0;
        const gchar* data = secret_value_get(value, &n);
        // Copied by length, so NULs and bytes that are not UTF-8 are kept.
        s.secret.assign(data, n);
        s.content_type = secret_value_get_content_type(value);
        secret_value_unref(value);
      }
    }
    out.push_back(std::move(s));
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(c);
  return out;
}

void StoreView::add(const char* alias, const std::map<std::string, std::string>& attributes,
                    const std::string& secret, const char* label) {
  SecretCollection* c = collection(alias);
  // The table only borrows the map's strings: it has no free functions, and the map outlives the
  // call.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : attributes)
    g_hash_table_insert(attrs, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  // No replace: the tests use this to make duplicates on purpose.
  SecretItem* item =
      secret_item_create_sync(c, nullptr, attrs, label, value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(c);
  check(error, "add an item");
  g_object_unref(item);
}

void StoreView::clear(const std::string& service) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer)service.c_str());
  GError* error = nullptr;
  // Repeats until a pass removes nothing. A failed call also returns false, so it ends the loop
  // and the check below throws.
  while (secret_service_clear_sync(service_, nullptr, attrs, nullptr, &error)) {
  }
  g_hash_table_unref(attrs);
  check(error, "clear the service's items");
}

void StoreView::lock(const char* alias) {
  SecretCollection* c = collection(alias);
  // A one-node list on the stack is enough for a single object and must not be passed to
  // g_list_free.
  GList objects = {c, nullptr, nullptr};
  GError* error = nullptr;
  secret_service_lock_sync(service_, &objects, nullptr, nullptr, &error);
  g_object_unref(c);
  check(error, "lock a collection");
}

void StoreView::unset_alias(const char* alias) {
  GError* error = nullptr;
  // A null collection removes the alias, after which a lookup by that name throws.
  secret_service_set_alias_sync(service_, alias, nullptr, nullptr, &error);
  check(error, "unset an alias");
}

void StoreView::unlock(const char* alias, const std::string& password) {
  SecretCollection* c = collection(alias);
  // Copied, because the path belongs to the proxy released on the next line.
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(c));
  g_object_unref(c);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  check(error, "connect to the session bus");
  // gnome-keyring's own unprompted unlock takes the password through a session of this
  // connection; a plain one does for a test password.
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  check(error, "open a plain session");
  GVariant* ignored = nullptr;
  const gchar* session = nullptr;
  // The & form borrows the session path from opened, which must live until the secret is built;
  // the v gives a new reference to release.
  g_variant_get(opened, "(v&o)", &ignored, &session);
  // The fields are session, parameters, value and content type, and a plain session has no
  // parameters. The floating result is taken over by the call below.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
  GVariant* done = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", path.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_variant_unref(ignored);
  g_variant_unref(opened);
  if (done) g_variant_unref(done);
  g_object_unref(bus);
  check(error, "unlock with the password");
}

}  // namespace tovik::signin::testing
