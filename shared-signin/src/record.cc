/*
 * Checks, builds, writes and reads the sign-in record that is kept as JSON in the keyring. The
 * same two validators guard both directions: new_shared_record() applies them before a record is
 * made, and parse_shared_record() applies them again to what was stored. shared_record_to_json()
 * depends on them, as a quote or backslash in either text would break its output. The clock helper
 * here also serves the sign-out marker.
 */
#include "signin/record.h"

#include <time.h>

#include "json_strict.h"

namespace tovik::signin {
namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Whole milliseconds with the rest cut off: 1 s and 999999999 ns give 1999. A time before the
// epoch gives 0, the value now_ms() also returns when the clock cannot be read.
std::int64_t epoch_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return seconds * 1000 + nanoseconds / 1000000;
}

std::int64_t now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return epoch_ms(ts.tv_sec, ts.tv_nsec);
}

// An empty text has no bad character; it is the lower length limit in is_valid_refresh_token()
// that refuses it.
bool has_bad_token_char(std::string_view text) {
  for (unsigned char c : text) {
    if (ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return true;
    }
  }
  return false;
}

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (unsigned char c : user_id) {
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view refresh_token) {
  return refresh_token.size() >= 16 && refresh_token.size() <= 4096 && !has_bad_token_char(refresh_token);
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string shared_record_to_json(const SharedRecord& record) {
  // Both alphabets need no escaping, so the texts stand between their quotes as they are.
  std::string out;
  out.reserve(64 + record.user_id.size() + record.refresh_token.size());
  out += "{\"v\":";
  out += std::to_string(unsigned(record.v));
  out += ",\"user_id\":\"";
  out += record.user_id;
  out += "\",\"refresh_token\":\"";
  out += record.refresh_token;
  out += "\",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  auto rec = detail::read_record_json(text);
  if (!rec) return std::nullopt;
  if (rec->v != 1 || !is_valid_user_id(rec->user_id) || !is_valid_refresh_token(rec->refresh_token)) {
    return std::nullopt;
  }
  return std::move(*rec);
}

// Only a keyring that cannot be opened or read is an error. No entry and an unusable secret both
// give an empty optional, so a sign out then skips the server call but still deletes the entry.
Result<std::optional<SharedRecord>> load_shared_record(const KeyringTarget& target) {
  auto entry = open_keyring_entry(target);
  if (!entry) return Err{entry.take_error()};
  auto secret = entry->read();
  if (!secret) return Err{secret.take_error()};
  if (!secret->has_value()) return std::optional<SharedRecord>{};
  // An unusable secret stays in the store untouched: a writer or a sign out replaces it.
  return parse_shared_record(**secret);
}

}  // namespace tovik::signin
