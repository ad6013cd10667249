// The sign-out marker "signed-out-at" in the sign-in directory: a decimal millisecond
// time and "\n". A sign out everywhere makes it grow; every shell's watch acts on growth.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tovik::signin {

// The marker's value; 0 when missing, unreadable, not UTF-8 or not a 64-bit integer, when
// it is no regular file (a link is not followed) or longer than 256 bytes, and when the
// directory is a link, another user's, or writable by others. Never waits for a writer.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Writes max(now_ms(), previous + 1), previous + 1 wrapping at the largest value, into a
// directory of this user only and never through a link. Called by a holder of the device
// lock. Reports nothing.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace tovik::signin
