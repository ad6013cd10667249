#include "signin/tasks.h"

#include <utility>

#include "signin/device_lock.h"
#include "signin/exchanges.h"
#include "signin/log.h"
#include "signin/record.h"
#include "signin/signout_marker.h"

namespace tovik::signin {
namespace {

using Outcome = Status<SigninFailure>;

// Length of the UTF-8 sequence led by `lead`, or 0 for a byte that leads none.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

char32_t decode(std::string_view s, size_t at, size_t n) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  if (n == 1) return b(0);
  if (n == 2) return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
         (b(3) & 0x3F);
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether anything but Unicode white space is left once both ends are trimmed. A text that
// is not UTF-8 counts as having content: the server judges it.
bool blank_after_trim(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(static_cast<unsigned char>(s[i]));
    if (n == 0 || i + n > s.size()) return false;
    if (!is_white_space(decode(s, i, n))) return false;
    i += n;
  }
  return true;
}

// Steps from the ticket to the stored record, run while the lock is held.
Outcome store_session(SigninContext& ctx, std::string_view ticket) {
  auto session = exchange_ticket_for_session(ctx.http, ticket);
  if (!session) return Err{SigninFailure::from(session.error())};
  auto record = new_shared_record(session->user_id, session->refresh_token);
  if (!record) return Err{SigninFailure::no_vault()};
  if (!store_shared_record(ctx.keyring, shared_record_to_json(*record))) return Err{SigninFailure::no_vault()};
  return kOk;
}

// Holds the device lock around `work`, releasing it on every path once taken.
template <class Work>
auto locked(SigninContext& ctx, Work&& work) -> decltype(work()) {
  auto lock = lock_device(ctx.dir, ctx.lock_wait);
  if (!lock) return Err{SigninFailure::from(lock.error())};
  auto result = work();
  unlock_device(*lock);
  return result;
}

Outcome mint(std::filesystem::path dir, const std::string& access_token) {
  SigninContext ctx = make_signin_context(std::move(dir));
  if (blank_after_trim(access_token)) return Err{SigninFailure::bad_token()};
  return locked(ctx, [&]() -> Outcome {
    auto ticket = request_ticket(ctx.http, access_token);
    if (!ticket) return Err{SigninFailure::from(ticket.error())};
    return store_session(ctx, *ticket);
  });
}

Outcome adopt(std::filesystem::path dir, const std::string& ticket) {
  SigninContext ctx = make_signin_context(std::move(dir));
  if (blank_after_trim(ticket)) return Err{SigninFailure::bad_ticket()};
  return locked(ctx, [&] { return store_session(ctx, ticket); });
}

// One log line per task, then the task's result. The context is gone by now.
Result<bool> finish(const char* task, const Outcome& outcome, const char* success) {
  if (!outcome) {
    signin_log(std::string(task) + ": " + outcome.error().log_text());
    return Err{std::string(outcome.error().text())};
  }
  signin_log(std::string(task) + ": " + success);
  return true;
}

}  // namespace

SigninFailure SigninFailure::from(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::Refused:
      return refused();
    case HttpFailure::BadReply:
      return bad_reply();
    case HttpFailure::Unavailable:
      break;
  }
  return unavailable();
}

SigninFailure SigninFailure::from(const LockError& error) {
  if (error.kind == LockError::Kind::TimedOut) return busy();
  return {Kind::Busy, "busy", error.message};
}

std::string SigninFailure::log_text() const {
  std::string line(text_);
  if (!reason_.empty()) line.append(" (").append(reason_).append(")");
  return line;
}

Result<bool> mint_task(std::filesystem::path dir, std::string access_token) {
  Outcome outcome = mint(std::move(dir), access_token);
  return finish("mint", outcome, "shared record written");
}

Result<bool> adopt_task(std::filesystem::path dir, std::string ticket) {
  Outcome outcome = adopt(std::move(dir), ticket);
  return finish("adopt", outcome, "shared record written");
}

Result<bool, SigninFailure> sign_out_everywhere(SigninContext& ctx) {
  return locked(ctx, [&]() -> Result<bool, SigninFailure> {
    auto loaded = load_shared_record(ctx.keyring);
    if (!loaded) return Err{SigninFailure::no_vault()};
    const bool had_record = loaded->has_value();
    // The server's answer changes nothing: the record goes whether or not it was reached.
    if (had_record) logout_everywhere(ctx.http, (*loaded)->refresh_token);
    if (!delete_shared_record(ctx.keyring)) return Err{SigninFailure::no_vault()};
    write_signed_out_at(ctx.dir);
    return had_record;
  });
}

Result<bool> forget_task(std::filesystem::path dir) {
  Result<bool, SigninFailure> removed = [&] {
    SigninContext ctx = make_signin_context(std::move(dir));
    return sign_out_everywhere(ctx);
  }();
  if (!removed) {
    signin_log("forget: " + removed.error().log_text());
    return Err{std::string(removed.error().text())};
  }
  signin_log(*removed ? "forget: record removed" : "forget: no record");
  return *removed;
}

}  // namespace tovik::signin
