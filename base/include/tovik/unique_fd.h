// A file descriptor owned by one scope, and the making of a directory with its parents.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace tovik {

// A file descriptor, closed when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// mkdir -p: the missing parents with 0777 reduced by the mask, `directory` itself with `mode`.
// 0 when a directory (or a link to one) stands there afterwards, otherwise the error of the
// step that failed (a file in the way gives EEXIST, as mkdir says).
inline int make_directories(const std::filesystem::path& directory, mode_t mode) {
  const auto make = [](const std::filesystem::path& path, mode_t path_mode) {
    if (::mkdir(path.c_str(), path_mode) == 0) return 0;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return error;
  };
  const int error = make(directory, mode);
  if (error != ENOENT) return error;
  const std::filesystem::path parent = directory.parent_path();
  if (parent.empty() || parent == directory) return error;
  if (const int parent_error = make_directories(parent, 0777); parent_error != 0)
    return parent_error;
  return make(directory, mode);
}

}  // namespace tovik
