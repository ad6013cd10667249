// The addresses with which the main window signs a page in from a one-time ticket.
#pragma once

#include <string>
#include <string_view>

namespace tovik::signin {

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" with upper-case digits.
std::string percent_encode(std::string_view text);

// Any address text as a path on this site: always begins with exactly one "/"; scheme,
// user information, host and port are dropped, path, query and fragment kept as they are.
std::string sanitize_next_path(std::string_view address);

// kPlatformServerOrigin + "/api/sso/session?ticket=" + encoded ticket + "&next=" +
// encoded next path. Callers pass a next path from sanitize_next_path.
std::string handoff_url(std::string_view ticket, std::string_view next_path);

}  // namespace tovik::signin
