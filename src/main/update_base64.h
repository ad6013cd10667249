// The base64 of update pieces. The standard alphabet; tab, line feed, carriage return and space
// are skipped; the first "=" ends the text, whatever follows it; bits left over at the end are
// dropped, and neither padding nor the last group's length is examined. Any other byte, the
// URL-safe "-" and "_" and every byte of a non-ASCII character among them, is forbidden.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The bytes of `text`, in one pass into a buffer of three bytes for every four characters,
// plus three; nothing when it holds a forbidden byte.
std::optional<std::string> decode_update_base64(std::string_view text);

}  // namespace tovik
