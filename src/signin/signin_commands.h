// The sign-in commands of the panel's pages: mint, share, forget, forget here and state.
//
// The four task commands take the call over and answer it later from the application's task
// pool; their store, lock and network work runs on the blocking pool. The state command runs
// on the main thread and answers before it returns.
#pragma once

#include <nlohmann/json.hpp>

#include "signin/blocking_answer.h"
#include "tovik/result.h"
#include "webshell/webshell.h"

namespace tovik {

// The rejection of a call from a window that is not the trusted main window.
inline constexpr char kSigninRefusal[] = "no";

// Each starts a task that reads the call's values (calling window, then `access` or `ticket`),
// and answers true, false or the removed flag, or rejects with an argument error, "no",
// "worker" or the sign-in task's failure text.
void tovik_signin_mint(webshell::Invocation&& call);
void tovik_signin_share(webshell::Invocation&& call);
void tovik_signin_forget(webshell::Invocation&& call);
void tovik_signin_forget_here(webshell::Invocation&& call);

// {"signed_in": bool}; "no" or the layer's window text otherwise. Reads the Secret Service on
// the calling (main) thread without taking the device lock.
Result<nlohmann::json> tovik_signin_state(const webshell::Invocation& call);

}  // namespace tovik
