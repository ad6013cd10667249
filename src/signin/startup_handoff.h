// The shared sign-in at start-up: the switch, and the first address of the main window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovik {

// False only when TOVIK_SHARED_SIGNIN is set, valid UTF-8 and, trimmed of Unicode white space,
// exactly "0". Read afresh on every call.
bool shared_signin_enabled();

// The sign-out marker value (Unix milliseconds) this process has last taken into account.
// Starts at 0; written only with an atomic exchange, read with an atomic load.
extern std::atomic<std::int64_t> last_seen_signed_out_at;

// Why the start left the sign-in to the panel's own sign-in page.
enum class StartReason { NoRecord, Refused, Offline, Busy, NoVault };

// The reason as the start's log line names it: "no-record", "refused", "offline", "busy",
// "no-vault".
std::string_view start_reason_text(StartReason reason);

// The address the main window opens first: the hand-off address when a stored shared sign-in
// signs the page in, otherwise a copy of `start_address`. Never fails. Runs on the main
// thread before the main window exists; may block for the 3 s lock wait and two requests.
std::string start_shared_signin(const std::string& start_address);

}  // namespace tovik
