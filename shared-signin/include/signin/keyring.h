// The Secret Service entry that holds the shared sign-in record.
//
// Every shell of the maker on this machine finds, writes and deletes the same item, so
// the label, the attributes and the search rules below are fixed; change none of them.
// Each operation opens its own connection and encrypted session; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovik/result.h"

namespace tovik::signin {

// The names of the entry: the maker's sign-in service and the user "shared".
struct KeyringTarget {
  std::string service;
  std::string user;
};

// The built-in service name and the user "shared".
KeyringTarget signin_keyring_target();

// A handle on the entry, prepared from its names without contacting the store.
// Each operation contacts the store anew. Failures carry the client's message text,
// which is never a secret. An entry that more than one item matches fails every
// operation.
class KeyringEntry {
 public:
  explicit KeyringEntry(KeyringTarget target) : target_(std::move(target)) {}

  const KeyringTarget& target() const { return target_; }

  // Replaces the secret of the entry, or creates the item in the default collection.
  Status<> store(std::string_view secret) const;
  // The stored text; an empty optional when there is no entry. A secret that is not
  // valid UTF-8 is a failure, not a missing entry.
  Result<std::optional<std::string>> read() const;
  // True when an item was deleted, false when there was no entry.
  Result<bool> remove() const;

 private:
  KeyringTarget target_;
};

// Never fails for the names this system uses; kept a Result for other names' sake.
Result<KeyringEntry> open_keyring_entry(const KeyringTarget& target);

// Opens the entry and stores the record's JSON text.
Status<> store_shared_record(const KeyringTarget& target, std::string_view json);
// Opens the entry and deletes it; no entry counts as done.
Status<> delete_shared_record(const KeyringTarget& target);

}  // namespace tovik::signin
