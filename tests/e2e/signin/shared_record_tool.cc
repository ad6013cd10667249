// Another of the maker's shells, as far as the shared record goes: writes, reads and deletes
// the record in the Secret Service store of the session bus the environment names, through the
// shared sign-in library, so the bytes are exactly what every shell writes.
//
//   shared_record_tool store USER_ID REFRESH_TOKEN   a record made by the record rules
//   shared_record_tool store-text TEXT               any text as the entry's secret
//   shared_record_tool read                          the secret on standard output, or "none"
//   shared_record_tool delete                        no entry afterwards
//
// Exits with 1 and the store's message on standard error when the store cannot be used, 2
// when the texts break the record rules, 64 for a bad command line.
#include <cstdio>
#include <string>

#include "signin/keyring.h"
#include "signin/record.h"

namespace {

int stored(const tovik::Status<>& status) {
  if (status.ok()) return 0;
  std::fprintf(stderr, "shared_record_tool: %s\n", status.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovik::signin;
  const std::string op = argc > 1 ? argv[1] : "";
  const KeyringTarget target = signin_keyring_target();
  if (op == "store" && argc == 4) {
    auto record = new_shared_record(argv[2], argv[3]);
    if (!record) return 2;
    return stored(store_shared_record(target, shared_record_to_json(*record)));
  }
  if (op == "store-text" && argc == 3) return stored(store_shared_record(target, argv[2]));
  if (op == "delete" && argc == 2) return stored(delete_shared_record(target));
  if (op == "read" && argc == 2) {
    auto entry = open_keyring_entry(target);
    auto secret = entry ? entry->read() : tovik::Result<std::optional<std::string>>(tovik::Err{entry.error()});
    if (!secret) {
      std::fprintf(stderr, "shared_record_tool: %s\n", secret.error().c_str());
      return 1;
    }
    std::printf("%s\n", *secret ? (*secret)->c_str() : "none");
    return 0;
  }
  std::fprintf(stderr, "usage: shared_record_tool store USER_ID REFRESH_TOKEN | store-text TEXT | read | delete\n");
  return 64;
}
