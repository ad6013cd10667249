// The update directory: "tovik-update" in the temporary directory, which every user may write
// to. The shell creates it when needed and never empties it. It is used only while it is a
// real directory of this user's that no one else may write to, every step works through the
// descriptor that was checked, and nothing in it is opened through a link or waited on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tovik/result.h"
#include "tovik/unique_fd.h"

namespace tovik {

// The download in progress.
struct UpdateDownload {
  std::filesystem::path path;  // the update directory joined with the installer name
  uint64_t total = 0;          // announced size; 0 when none was announced
  uint64_t received = 0;       // bytes appended to the file so far
};

// "tovik-update" in TMPDIR, or in "/tmp" when TMPDIR is unset or empty.
std::filesystem::path update_directory();

// The update directory at `directory`, open, once it is checked; "update directory … is not
// this user's own" or "… may be written by other users" when it must not be used, the
// operating-system error text when it cannot be opened.
Result<UniqueFd> open_update_directory(const std::filesystem::path& directory);

// `name` in the directory open at `directory`, with `flags`; never through a link and never
// waiting on a pipe or device standing where a file should. Not ok, errno set, on failure.
UniqueFd open_in(int directory, const std::string& name, int flags, mode_t mode = 0);

// 0 when all of `size` bytes were written to `fd`, else the error number.
int write_all(int fd, const char* data, std::size_t size);

// A fresh directory of this user's, mode 0700, for one private copy of an installer, inside
// the update directory open at `parent`. Its name starts with ".install-", and no cleaned
// installer name starts with a dot, so no page command can name it.
struct PrivateDirectory {
  std::string name;
  UniqueFd fd;
};
Result<PrivateDirectory> make_private_directory(int parent);

// Removes a copy that is not going to start, and its private directory.
void discard_copy(const std::filesystem::path& copy);

}  // namespace tovik
