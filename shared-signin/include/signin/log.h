// The sign-in's log: one line on standard error, "[tovik-signin] " and the message, in
// which every control character is written as \xNN. No caller passes a token, a ticket or
// a user id; a path is fine.
#pragma once

#include <string_view>

namespace tovik::signin {

inline constexpr std::string_view kSigninLogPrefix = "[tovik-signin] ";

// Written with a single write, so lines of concurrent tasks never interleave.
void signin_log(std::string_view message);

}  // namespace tovik::signin
