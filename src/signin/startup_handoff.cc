#include "signin/startup_handoff.h"

#include <utility>

#include "main/utf8.h"
#include "signin/context.h"
#include "signin/device_lock.h"
#include "signin/exchanges.h"
#include "signin/failure.h"
#include "signin/keyring.h"
#include "signin/log.h"
#include "signin/record.h"
#include "signin/signin_dir.h"
#include "signin/signout_marker.h"
#include "signin/url.h"
#include "tovik/result.h"

namespace tovik {
namespace {

using signin::HttpFailure;

// Why the start leaves the sign-in to the panel. A lock that could not be made at all also
// keeps the lock's reason for the log line: waiting will never cure it, and "busy" alone
// reads like another shell holding the lock.
struct Fallback {
  Fallback(StartReason why, std::string lock_reason = {}) : reason(why), lock_reason(std::move(lock_reason)) {}
  StartReason reason;
  std::string lock_reason;
};

// The hand-off address, or why there is none.
using StartOutcome = Result<std::string, Fallback>;

StartReason reason_for(HttpFailure failure) {
  return failure == HttpFailure::Refused ? StartReason::Refused : StartReason::Offline;
}

// Everything that needs the record, run while the device lock is held.
StartOutcome hand_off_locked(signin::SigninContext& ctx, const std::string& start_address) {
  auto loaded = signin::load_shared_record(ctx.keyring);
  if (!loaded) return Err{StartReason::NoVault};
  if (!loaded->has_value()) return Err{StartReason::NoRecord};
  const signin::SharedRecord& stored = **loaded;

  auto refreshed = signin::refresh_session(ctx.http, stored.refresh_token);
  if (!refreshed) {
    // A refused refresh token is dead for every shell of the machine; an outage is not.
    if (refreshed.error() == HttpFailure::Refused) (void)signin::delete_shared_record(ctx.keyring);
    return Err{reason_for(refreshed.error())};
  }

  // The server has used up the old refresh token: from here on only the new one is alive.
  auto renewed = signin::new_shared_record(stored.user_id, refreshed->refresh_token);
  if (!renewed) return Err{StartReason::NoVault};
  if (!signin::store_shared_record(ctx.keyring, signin::shared_record_to_json(*renewed))) {
    return Err{StartReason::NoVault};
  }

  auto ticket = signin::request_ticket(ctx.http, refreshed->token);
  if (!ticket) {
    if (ticket.error() == HttpFailure::Refused) (void)signin::delete_shared_record(ctx.keyring);
    return Err{reason_for(ticket.error())};
  }
  return signin::handoff_url(*ticket, signin::sanitize_next_path(start_address));
}

StartOutcome hand_off(const std::string& start_address) {
  signin::SigninContext ctx = signin::make_signin_context(signin::signin_dir());
  // Taken in before the lock, whatever follows: the sign-out watch acts only on later markers.
  last_seen_signed_out_at.exchange(signin::read_signed_out_at(ctx.dir));

  auto lock = signin::lock_device(ctx.dir, ctx.lock_wait);
  // The tasks' rule for what of the lock's failure the log line may tell.
  if (!lock) return Err{Fallback{StartReason::Busy, signin::SigninFailure::from(lock.error()).reason()}};
  StartOutcome outcome = hand_off_locked(ctx, start_address);
  signin::unlock_device(*lock);
  return outcome;
}

}  // namespace

std::atomic<std::int64_t> last_seen_signed_out_at{0};

bool shared_signin_enabled() {
  auto value = utf8_env("TOVIK_SHARED_SIGNIN");
  if (!value) return true;
  auto trimmed = trim_unicode_space(*value);
  return !(trimmed && *trimmed == "0");
}

std::string_view start_reason_text(StartReason reason) {
  switch (reason) {
    case StartReason::NoRecord:
      return "no-record";
    case StartReason::Refused:
      return "refused";
    case StartReason::Offline:
      return "offline";
    case StartReason::Busy:
      return "busy";
    case StartReason::NoVault:
      break;
  }
  return "no-vault";
}

std::string start_shared_signin(const std::string& start_address) {
  if (!shared_signin_enabled()) {
    signin::signin_log("start: off");
    return start_address;
  }
  StartOutcome outcome = hand_off(start_address);
  if (!outcome) {
    const Fallback& fallback = outcome.error();
    std::string line = "start: own sign-in (" + std::string(start_reason_text(fallback.reason)) + ")";
    if (!fallback.lock_reason.empty()) line.append(": ").append(fallback.lock_reason);
    signin::signin_log(line);
    return start_address;
  }
  signin::signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(outcome).value();
}

}  // namespace tovik
