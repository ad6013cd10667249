// Where the maker's shells of one user meet: the sign-in directory. Every shell derives
// the same name from the same environment, so the rule below is fixed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovik::signin {

// Low 32 bits of the 64-bit FNV-1a hash of `bytes`.
std::uint32_t home_hash(std::string_view bytes);

// "tovik-signin-" and home_hash(home) as eight lower-case hex digits.
std::string signin_dir_name(std::string_view home);

// TOVIK_SIGNIN_DIR when set and not empty, used as it stands; else XDG_RUNTIME_DIR when
// set and not empty, joined with the name; else TMPDIR when set (even empty), else
// "/tmp", joined with the name. The name hashes HOME ("" when unset or not UTF-8).
// Reads the environment at each call and touches no file.
std::filesystem::path signin_dir();

}  // namespace tovik::signin
