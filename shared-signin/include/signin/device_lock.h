// The device lock: the exclusive creation of "device.lock" in the sign-in directory,
// shared with the maker's other shells. Its holder writes "<pid>\n" into it; waiters
// retry every 40 ms and remove a file whose modification time is more than 20 s past.
//
// So that a holder who needs the lock longer than 20 s is not robbed, the file's time
// is renewed every few seconds while the lock is held (one renewal thread per process),
// and unlock_device removes the file only if it is still the one this holder created.
//
// The directory is used only when it is this user's own real directory, owner-only: one
// that another user made first (in a shared temporary directory) fails the lock with Io.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "tovik/result.h"

namespace tovik::signin {

struct LockError {
  enum class Kind { TimedOut, Io };
  Kind kind;
  // For Io: what could not be used or made, by its path, and why, in one line's words
  // ("the sign-in directory /tmp/tovik-signin-84222325 belongs to another user"). Empty
  // for TimedOut.
  std::string message;
};

// Move-only. Dropping a held lock stops its renewal but leaves the file: the owner calls
// unlock_device on every path, and a file left behind goes stale after 20 s.
class DeviceLock {
 public:
  DeviceLock() = default;
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

 private:
  friend Result<DeviceLock, LockError> lock_device(const std::filesystem::path&, std::chrono::milliseconds);
  friend void unlock_device(DeviceLock&);
  void release_fds();

  std::filesystem::path path_;
  bool held_ = false;
  int fd_ = -1;      // kept open while held: renewal touches only our own file
  int dir_fd_ = -1;  // the directory that was checked, in which the file is removed
};

inline constexpr std::chrono::milliseconds kLockStaleAge{20000};
inline constexpr std::chrono::milliseconds kLockRetryPause{40};
inline constexpr std::chrono::milliseconds kLockRenewPeriod{5000};

// Makes the directory (mode 0700 afterwards) and takes the lock, waiting up to `wait`.
// Io at once when the directory is a link, not a directory, another user's, or cannot be
// made owner-only.
// A wait of zero makes one attempt (plus the retry after removing a stale file).
Result<DeviceLock, LockError> lock_device(const std::filesystem::path& dir, std::chrono::milliseconds wait);

// Removes the lock file if held and it is still ours; then not held. Safe to repeat.
void unlock_device(DeviceLock& lock);

}  // namespace tovik::signin
