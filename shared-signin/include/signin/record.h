// The shared sign-in record: the one sign-in that all of the maker's shells of a user on
// this machine share, kept as a short JSON text in the Secret Service entry.
//
// Every shell reads and writes that text, so the written bytes are fixed and the reader
// accepts them plus a few wider JSON shapes. Anything else reads as "no record".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signin/keyring.h"
#include "tovik/result.h"

namespace tovik::signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;        // 1..64 bytes of [A-Za-z0-9_-]
  std::string refresh_token;  // 16..4096 bytes of [A-Za-z0-9+\-./=_~]
  std::int64_t updated_at = 0;  // ms since the epoch; any value loads

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();
// A clock reading (whole seconds, and nanoseconds 0..999999999 on top) as now_ms gives it.
std::int64_t epoch_ms(std::int64_t seconds, std::int64_t nanoseconds);

// True when a byte of `text` is outside the refresh token's alphabet; false for "".
bool has_bad_token_char(std::string_view text);
// The record rules for the two texts.
bool is_valid_user_id(std::string_view user_id);
bool is_valid_refresh_token(std::string_view refresh_token);

// A record stamped with now_ms(), or nothing when either text breaks its rule.
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token);

// {"v":1,"user_id":"…","refresh_token":"…","updated_at":N} with no white space and no
// line break. Only for records that pass the rules.
std::string shared_record_to_json(const SharedRecord& record);

// The strict reader plus the record rules: a record, or nothing for any text that does
// not parse or breaks a rule. Never logs; the reason is dropped on purpose.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// Reads the entry and parses its secret. The error is the store's own message (the store
// cannot be used); an empty optional means no usable record (no entry, unparsable, or
// breaking a rule); otherwise the record.
Result<std::optional<SharedRecord>> load_shared_record(const KeyringTarget& target);

}  // namespace tovik::signin
