#include "signin/keyring.h"

// The D-Bus path calls (secret-paths.h) let an item be created with nothing but its
// label and attributes; they are part of the installed library, only marked unstable.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tovik/build_settings.h"

namespace tovik::signin {
namespace {

constexpr char kUser[] = "shared";
constexpr char kTarget[] = "default";
constexpr char kApplication[] = "tovik-signin";
// The only algorithm that keeps the secret encrypted on the bus; libsecret silently
// falls back to "plain" when the provider refuses it, which we must not accept.
constexpr char kEncryptedAlgorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashFree {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// Takes a GError out parameter's result into a failure text.
std::string describe(GError* raw, const char* fallback) {
  ErrorPtr error(raw);
  if (error && error->message && *error->message) return error->message;
  return fallback;
}

HashPtr attributes(const KeyringTarget& target, bool with_target) {
  HashPtr h(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(h.get(), g_strdup("service"), g_strdup(target.service.c_str()));
  g_hash_table_insert(h.get(), g_strdup("username"), g_strdup(target.user.c_str()));
  if (with_target) g_hash_table_insert(h.get(), g_strdup("target"), g_strdup(kTarget));
  return h;
}

Result<GRef<SecretService>> open_service() {
  GError* error = nullptr;
  GRef<SecretService> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) return Err{describe(error, "cannot connect to the Secret Service")};
  const char* algorithm = secret_service_get_session_algorithms(service.get());
  if (!algorithm || std::string_view(algorithm) != kEncryptedAlgorithm)
    return Err{std::string("the Secret Service offers no encrypted session")};
  return service;
}

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

std::vector<std::string> take_paths(gchar** raw) {
  StrvPtr owned(raw);
  std::vector<std::string> out;
  for (gchar** p = raw; p && *p; ++p) out.emplace_back(*p);
  return out;
}

Result<std::string> default_collection_path(SecretService* service) {
  GError* error = nullptr;
  gchar* path = secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT, nullptr, &error);
  if (error) return Err{describe(error, "cannot read the default collection")};
  std::string owned = path ? path : "";
  g_free(path);
  if (owned.empty() || owned == "/") return Err{std::string("the Secret Service has no default collection")};
  return owned;
}

Status<> unlock(SecretService* service, const std::string& path) {
  const gchar* paths[] = {path.c_str(), nullptr};
  gchar** unlocked = nullptr;
  GError* error = nullptr;
  gint count = secret_service_unlock_dbus_paths_sync(service, paths, nullptr, &unlocked, &error);
  auto unlocked_paths = take_paths(unlocked);
  if (error) return Err{describe(error, "cannot unlock")};
  // A dismissed prompt is no error to libsecret: it just unlocks nothing.
  if (count < 1 || unlocked_paths.empty()) return Err{std::string("unlock was dismissed")};
  return kOk;
}

// The item that is the entry, found by the two rules every shell of the maker uses.
// Paths rather than item proxies: a read then costs one search and one GetSecret.
struct Found {
  std::string path;  // empty when there is no entry
  bool locked = false;
  bool by_first_rule = false;
};

Result<Found> find_entry(SecretService* service, const KeyringTarget& target) {
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_sync(service, nullptr, attributes(target, true).get(), nullptr, &unlocked, &locked,
                                            &error);
  auto open = take_paths(unlocked);
  auto shut = take_paths(locked);
  if (error) return Err{describe(error, "cannot search the Secret Service")};
  if (open.size() + shut.size() > 1) return Err{std::string("more than one item matches the sign-in entry")};
  if (open.size() == 1) return Found{open.front(), false, true};
  if (shut.size() == 1) return Found{shut.front(), true, true};

  auto collection_path = default_collection_path(service);
  if (!collection_path) return Err{collection_path.take_error()};
  GRef<SecretCollection> collection(
      secret_collection_new_for_dbus_path_sync(service, collection_path->c_str(), SECRET_COLLECTION_NONE, nullptr,
                                               &error));
  if (!collection) return Err{describe(error, "cannot open the default collection")};
  auto second = take_paths(secret_collection_search_for_dbus_paths_sync(
      collection.get(), nullptr, attributes(target, false).get(), nullptr, &error));
  if (error) return Err{describe(error, "cannot search the default collection")};
  if (second.size() > 1) return Err{std::string("more than one item matches the sign-in entry")};
  if (second.size() == 1) return Found{second.front(), false, false};
  return Found{};
}

// Only an item found by the first rule is unlocked; one of the second is used as it is.
Status<> unlock_found(SecretService* service, const Found& found) {
  if (!found.by_first_rule || !found.locked) return kOk;
  return unlock(service, found.path);
}

// UTF-8 as the standard defines it, NUL included (GLib's validator refuses NUL when
// given a length).
bool valid_utf8(const char* data, gsize size) {
  gsize start = 0;
  while (start < size) {
    const char* nul = static_cast<const char*>(memchr(data + start, '\0', size - start));
    gsize end = nul ? static_cast<gsize>(nul - data) : size;
    if (end > start && !g_utf8_validate(data + start, static_cast<gssize>(end - start), nullptr)) return false;
    start = end + 1;
  }
  return true;
}

std::string label(const KeyringTarget& target) {
  return target.user + "@" + target.service + ":" + kTarget + " (" + kApplication + " libsecret " +
         std::to_string(SECRET_MAJOR_VERSION) + "." + std::to_string(SECRET_MINOR_VERSION) + ")";
}

ValuePtr text_value(std::string_view text) {
  return ValuePtr(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
}

Status<> create_item(SecretService* service, const KeyringTarget& target, std::string_view secret) {
  auto collection_path = default_collection_path(service);
  if (!collection_path) return Err{collection_path.take_error()};
  GError* error = nullptr;
  GRef<SecretCollection> collection(
      secret_collection_new_for_dbus_path_sync(service, collection_path->c_str(), SECRET_COLLECTION_NONE, nullptr,
                                               &error));
  if (!collection) return Err{describe(error, "cannot open the default collection")};
  if (secret_collection_get_locked(collection.get())) {
    auto unlocked = unlock(service, *collection_path);
    if (!unlocked) return Err{unlocked.take_error()};
  }
  HashPtr attrs = attributes(target, true);
  g_hash_table_insert(attrs.get(), g_strdup("application"), g_strdup(kApplication));
  // Only the label and the attributes go to CreateItem: no type property, from which a
  // provider would derive a schema attribute that no other shell of the maker writes.
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, attrs.get());
  while (g_hash_table_iter_next(&it, &key, &value))
    g_variant_builder_add(&dict, "{ss}", static_cast<char*>(key), static_cast<char*>(value));
  HashPtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                           reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label(target).c_str())));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&dict)));
  gchar* path = secret_service_create_item_dbus_path_sync(service, collection_path->c_str(), properties.get(),
                                                          text_value(secret).get(), SECRET_ITEM_CREATE_REPLACE,
                                                          nullptr, &error);
  if (!path) return Err{describe(error, "cannot create the sign-in item")};
  g_free(path);
  return kOk;
}

}  // namespace

KeyringTarget signin_keyring_target() { return {settings::kSigninServiceName, kUser}; }

Result<KeyringEntry> open_keyring_entry(const KeyringTarget& target) {
  if (target.service.empty() || target.user.empty()) return Err{std::string("the entry needs a service and a user")};
  return KeyringEntry(target);
}

Status<> KeyringEntry::store(std::string_view secret) const {
  auto service = open_service();
  if (!service) return Err{service.take_error()};
  auto found = find_entry(service->get(), target_);
  if (!found) return Err{found.take_error()};
  if (found->path.empty()) return create_item(service->get(), target_, secret);
  auto unlocked = unlock_found(service->get(), *found);
  if (!unlocked) return Err{unlocked.take_error()};
  GError* error = nullptr;
  GRef<SecretItem> item(
      secret_item_new_for_dbus_path_sync(service->get(), found->path.c_str(), SECRET_ITEM_NONE, nullptr, &error));
  if (!item) return Err{describe(error, "cannot open the sign-in item")};
  if (!secret_item_set_secret_sync(item.get(), text_value(secret).get(), nullptr, &error))
    return Err{describe(error, "cannot write the sign-in secret")};
  return kOk;
}

Result<std::optional<std::string>> KeyringEntry::read() const {
  auto service = open_service();
  if (!service) return Err{service.take_error()};
  auto found = find_entry(service->get(), target_);
  if (!found) return Err{found.take_error()};
  if (found->path.empty()) return std::optional<std::string>{};
  auto unlocked = unlock_found(service->get(), *found);
  if (!unlocked) return Err{unlocked.take_error()};
  GError* error = nullptr;
  ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service->get(), found->path.c_str(), nullptr, &error));
  if (error) return Err{describe(error, "cannot read the sign-in secret")};
  if (!value) return Err{std::string("the sign-in item is locked")};
  gsize size = 0;
  const gchar* data = secret_value_get(value.get(), &size);
  if (!valid_utf8(data, size)) return Err{std::string("the sign-in secret is not valid UTF-8")};
  return std::optional<std::string>(std::string(data, size));
}

Result<bool> KeyringEntry::remove() const {
  auto service = open_service();
  if (!service) return Err{service.take_error()};
  auto found = find_entry(service->get(), target_);
  if (!found) return Err{found.take_error()};
  if (found->path.empty()) return false;
  auto unlocked = unlock_found(service->get(), *found);
  if (!unlocked) return Err{unlocked.take_error()};
  GError* error = nullptr;
  if (!secret_service_delete_item_dbus_path_sync(service->get(), found->path.c_str(), nullptr, &error))
    return Err{describe(error, "cannot delete the sign-in item")};
  return true;
}

Status<> store_shared_record(const KeyringTarget& target, std::string_view json) {
  auto entry = open_keyring_entry(target);
  if (!entry) return Err{entry.take_error()};
  return entry->store(json);
}

Status<> delete_shared_record(const KeyringTarget& target) {
  auto entry = open_keyring_entry(target);
  if (!entry) return Err{entry.take_error()};
  auto removed = entry->remove();
  if (!removed) return Err{removed.take_error()};
  return kOk;
}

}  // namespace tovik::signin
