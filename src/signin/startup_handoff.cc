#include "signin/startup_handoff.h"

#include <cstdio>

#include "main/utf8.h"

namespace tovik {

std::atomic<std::int64_t> last_seen_signed_out_at{0};

bool shared_signin_enabled() {
  auto value = utf8_env("TOVIK_SHARED_SIGNIN");
  if (!value) return true;
  auto trimmed = trim_unicode_space(*value);
  return !(trimmed && *trimmed == "0");
}

std::string start_shared_signin(const std::string& start_address) {
  if (!shared_signin_enabled()) {
    std::fputs("[tovik-signin] start: off\n", stderr);
    return start_address;
  }
  // The hand-off from a stored shared record comes with the shared sign-in; until then the
  // panel's own sign-in takes over on the start address.
  return start_address;
}

}  // namespace tovik
