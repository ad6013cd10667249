#include "update_directory.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "child_process.h"

namespace tovik {
namespace {

constexpr std::string_view kUpdateDirectoryName = "tovik-update";

int open_directory_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::filesystem::path update_directory() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  return base / kUpdateDirectoryName;
}

// In another user's directory, or one that others may write to, somebody else could swap or
// link the installer.
Result<UniqueFd> open_update_directory(const std::filesystem::path& directory) {
  UniqueFd fd(open_directory_at(AT_FDCWD, directory.c_str()));
  const int error = errno;
  const std::string refusal = "update directory " + directory.string();
  if (!fd.ok()) {
    if (error == ELOOP || error == ENOTDIR) return Err_text(refusal + " is not this user's own");
    return Err_text(os_error_text(error));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return Err_text(os_error_text(errno));
  if (info.st_uid != ::geteuid()) return Err_text(refusal + " is not this user's own");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Err_text(refusal + " may be written by other users");
  return fd;
}

UniqueFd open_in(int directory, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Result<PrivateDirectory> make_private_directory(int parent) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 8> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
      return Err_text(os_error_text(errno));
    std::string name = ".install-";
    for (unsigned char byte : random) {
      name += "0123456789abcdef"[byte >> 4];
      name += "0123456789abcdef"[byte & 0xF];
    }
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Err_text(os_error_text(errno));
    }
    UniqueFd fd(open_directory_at(parent, name.c_str()));
    // The file-creation mask may have taken bits this user needs; it can add none.
    if (!fd.ok() || ::fchmod(fd.get(), 0700) != 0) {
      const int error = errno;
      (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return Err_text(os_error_text(error));
    }
    return PrivateDirectory{std::move(name), std::move(fd)};
  }
  return Err_text(os_error_text(EEXIST));
}

void discard_copy(const std::filesystem::path& copy) {
  (void)::unlink(copy.c_str());
  (void)::rmdir(copy.parent_path().c_str());
}

}  // namespace tovik
