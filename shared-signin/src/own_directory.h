// The sign-in directory as this user's own. With XDG_RUNTIME_DIR unset it lies in a
// temporary directory that every user may write to, where another user could make it
// first; everything in it is therefore reached through one descriptor of a directory that
// was checked to be this user's.
#pragma once

#include <filesystem>
#include <string>

#include "tovik/result.h"
#include "tovik/unique_fd.h"

namespace tovik::signin::detail {

using Fd = UniqueFd;

enum class DirectoryUse {
  kOwnerOnly,  // its mode is set to 0700 when it is not, as the device lock requires
  kAsItIs,     // nothing is changed; a directory others may write to is refused
};

// Opens the directory without following a link in its place. It is used only when it is a
// real directory owned by the effective user, and, by `use`, owner-only afterwards or not
// writable by anyone else; otherwise a text that says why.
Result<Fd> open_own_directory(const std::filesystem::path& dir, DirectoryUse use);

// The same, making the directory first when it cannot be opened: its missing parents with
// 0777 less the umask, the directory itself owner-only from the start. A directory that
// cannot be made fails with a text that names it and gives the system's reason.
Result<Fd> make_own_directory(const std::filesystem::path& dir, DirectoryUse use);

}  // namespace tovik::signin::detail
