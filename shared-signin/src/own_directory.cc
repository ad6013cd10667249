#include "own_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovik::signin::detail {
namespace {

int open_directory(const std::filesystem::path& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<Fd> open_own_directory(const std::filesystem::path& dir, DirectoryUse use) {
  const std::string named = "the sign-in directory " + dir.string();
  Fd fd(open_directory(dir));
  if (!fd.ok()) {
    if (errno == ELOOP || errno == ENOTDIR) return Err_text(named + " is a link or not a directory");
    return Err_text(named + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err_text(named + ": " + std::strerror(errno));
  if (st.st_uid != ::geteuid()) return Err_text(named + " belongs to another user");
  if ((st.st_mode & 07777) == 0700) return fd;
  if (use == DirectoryUse::kOwnerOnly) {
    if (::fchmod(fd.get(), 0700) != 0) return Err_text(named + " cannot be made owner-only: " + std::strerror(errno));
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Err_text(named + " may be written to by other users");
  }
  return fd;
}

Result<Fd> make_own_directory(const std::filesystem::path& dir, DirectoryUse use) {
  // The usual case, a directory that is there already, costs one open and one fstat.
  auto own = open_own_directory(dir, use);
  if (own) return own;
  // Made owner-only at once, not opened up by the umask first: no one else can put a file
  // into it between its making and the mode being set.
  if (const int error = make_directories(dir, 0700); error != 0) {
    // Something that is no usable directory stands there already: the open said what.
    if (error == EEXIST) return own;
    return Err_text("the sign-in directory " + dir.string() + " cannot be made: " + std::strerror(error));
  }
  return open_own_directory(dir, use);
}

}  // namespace tovik::signin::detail
