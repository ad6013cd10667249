// Loading the shared record from gnome-keyring, next to bare libsecret lookups of the same
// item. The entry opens its own connection and encrypted session for every operation, so
// the fair bare lookup does too; the lookup through libsecret's shared, long-lived service
// is shown for scale.
#include <benchmark/benchmark.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "signin/keyring.h"
#include "signin/record.h"

namespace {

using namespace tovik::signin;

const KeyringTarget kTarget = signin_keyring_target();

GHashTable* attributes() {
  GHashTable* h = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(h, (gpointer) "service", (gpointer)kTarget.service.c_str());
  g_hash_table_insert(h, (gpointer) "username", (gpointer) "shared");
  g_hash_table_insert(h, (gpointer) "target", (gpointer) "default");
  return h;
}

void seed() {
  static bool done = false;
  if (done) return;
  auto record = new_shared_record("bench-user", "bench-refresh-token-0123456789");
  if (!record || !store_shared_record(kTarget, shared_record_to_json(*record)).ok()) {
    std::fprintf(stderr, "cannot seed the keyring: run under tools/e2e-env --keyring\n");
    std::exit(1);
  }
  done = true;
}

void LoadSharedRecord(benchmark::State& state) {
  seed();
  for (auto _ : state) {
    auto loaded = load_shared_record(kTarget);
    if (!loaded.ok() || !loaded->has_value()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}

void BareLookupOwnSession(benchmark::State& state) {
  seed();
  GHashTable* attrs = attributes();
  for (auto _ : state) {
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    SecretValue* value = service ? secret_service_lookup_sync(service, nullptr, attrs, nullptr, nullptr) : nullptr;
    if (!value) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(value);
    if (value) secret_value_unref(value);
    if (service) g_object_unref(service);
  }
  g_hash_table_unref(attrs);
}

void BareLookupSharedService(benchmark::State& state) {
  seed();
  GHashTable* attrs = attributes();
  for (auto _ : state) {
    gchar* text = secret_password_lookupv_sync(nullptr, attrs, nullptr, nullptr);
    if (!text) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(text);
    secret_password_free(text);
  }
  g_hash_table_unref(attrs);
}

BENCHMARK(LoadSharedRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLookupOwnSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLookupSharedService)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
