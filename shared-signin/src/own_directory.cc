#include "own_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tovik::signin::detail {
namespace {

int open_directory(const std::filesystem::path& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// mkdir with `mode`; an existing directory (or a link to one) counts as made.
int make_one(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return error;
}

int make_with_parents(const std::filesystem::path& dir, mode_t mode) {
  const int error = make_one(dir, mode);
  if (error != ENOENT) return error;
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return error;
  if (const int parent_error = make_with_parents(parent, 0777); parent_error != 0) return parent_error;
  return make_one(dir, mode);
}

}  // namespace

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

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
  if (auto own = open_own_directory(dir, use)) return own;
  // Made owner-only at once, not opened up by the umask first: no one else can put a file
  // into it between its making and the mode being set.
  if (const int error = make_with_parents(dir, 0700); error != 0) return Err_text(std::strerror(error));
  return open_own_directory(dir, use);
}

}  // namespace tovik::signin::detail
