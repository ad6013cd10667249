// The blocking sign-in tasks behind the sign-in commands. Each builds its own context on
// the thread that runs it, holds the device lock for its record and server work, and
// writes exactly one log line when it ends. Failures are SigninFailure texts.
#pragma once

#include <filesystem>
#include <string>

#include "signin/context.h"
#include "signin/failure.h"
#include "tovik/result.h"

namespace tovik::signin {

// Makes a shared record from the page's own sign-in: ticket, client session, store.
// True when the record was written; else "bad-token", "busy", "refused", "unavailable",
// "bad-reply" or "no-vault".
Result<bool> mint_task(std::filesystem::path dir, std::string access_token);

// Makes a shared record from a one-time ticket: client session, store.
Result<bool> adopt_task(std::filesystem::path dir, std::string ticket);

// Signs the shared record out everywhere. True when a record existed and was removed.
Result<bool> forget_task(std::filesystem::path dir);

// The body of forget_task, also run by the command line: logout (best effort), delete
// the entry, advance the sign-out marker. Fails only with Busy or NoVault.
Result<bool, SigninFailure> sign_out_everywhere(SigninContext& context);

}  // namespace tovik::signin
