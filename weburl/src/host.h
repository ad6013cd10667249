// The host parser: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <string>
#include <string_view>

namespace weburl::detail {

// Parses `input` as the host of a URL and appends its serialisation to `out`. `special`
// selects domain parsing; otherwise the host is opaque. False on failure (`out` is then
// left in an unspecified state).
bool parse_host(std::string_view input, bool special, std::string& out);

// Domain to ASCII into `out` (replacing its content). False on failure.
bool domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out);

}  // namespace weburl::detail
