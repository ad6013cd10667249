#include "signin/device_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "own_directory.h"

namespace tovik::signin {
namespace {

std::string os_error(int err) { return std::strerror(err); }

// Keeps the modification time of every lock file this process holds fresh, so that no
// waiter judges a live holder stale however long it needs the lock. It touches only the
// files through their own descriptors: a file that a waiter removed and replaced is never
// touched. The thread ends when it finds nothing to renew and starts again with the next
// lock, so an idle process has no renewal thread.
class Renewer {
 public:
  static Renewer& instance() {
    static Renewer* const r = make();
    return *r;
  }

  void add(int fd) {
    std::lock_guard<std::mutex> g(mu_);
    fds_.push_back(fd);
    if (!running_) {
      try {
        std::thread([this] { run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        // No thread to be had: the lock still works, only without renewal; the next
        // lock tries again.
      }
    }
  }

  // Once this returns the thread no longer uses `fd`, so it may be closed.
  void remove(int fd) {
    std::lock_guard<std::mutex> g(mu_);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  }

 private:
  void run() {
    std::unique_lock<std::mutex> g(mu_);
    while (true) {
      wake_.wait_for(g, kLockRenewPeriod);
      if (fds_.empty()) {
        running_ = false;
        return;
      }
      for (int fd : fds_) ::futimens(fd, nullptr);
    }
  }

  static Renewer* make() {
    self_ = new Renewer;  // never destroyed: a detached thread may still use it
    pthread_atfork([] { self_->mu_.lock(); }, [] { self_->mu_.unlock(); },
                   [] {
                     // The child has none of the parent's threads and holds none of its locks.
                     self_->fds_.clear();
                     self_->running_ = false;
                     self_->mu_.unlock();
                   });
    return self_;
  }

  static inline Renewer* self_ = nullptr;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<int> fds_;
  bool running_ = false;
};

// Waiters of this system take this lock on the directory before they judge and remove a
// stale file, so that none of them removes a file that another has just made in place of
// the stale one. It is only tried, never waited for: a waiter that finds it taken counts
// that attempt like one against a live lock, so a stopped process cannot stretch anyone's
// wait past its limit. Only "taken" means busy: where flock itself fails (NFS without
// local locks, file systems without flock) the file is judged without the guard, as the
// maker's other shells judge it, rather than never being taken over.
class StaleGuard {
 public:
  explicit StaleGuard(int dir_fd) : fd_(dir_fd) {
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    held_ = rc == 0;
    busy_ = rc != 0 && errno == EWOULDBLOCK;
  }
  ~StaleGuard() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  StaleGuard(const StaleGuard&) = delete;
  StaleGuard& operator=(const StaleGuard&) = delete;

  bool busy() const { return busy_; }

 private:
  int fd_;
  bool held_ = false;
  bool busy_ = false;
};

std::int64_t ns_of(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

constexpr char kLockName[] = "device.lock";

// Removes the lock file when its modification time is more than the stale age in the past.
// True only when it did remove it.
bool remove_if_stale(int dir_fd) {
  StaleGuard guard(dir_fd);
  if (guard.busy()) return false;
  struct stat st {};
  if (::fstatat(dir_fd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t age = ns_of(now) - ns_of(st.st_mtim);
  if (age <= std::chrono::duration_cast<std::chrono::nanoseconds>(kLockStaleAge).count()) return false;
  return ::unlinkat(dir_fd, kLockName, 0) == 0;
}

int create_exclusive(int dir_fd) {
  while (true) {
    const int fd = ::openat(dir_fd, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      fd_(std::exchange(other.fd_, -1)),
      dir_fd_(std::exchange(other.dir_fd_, -1)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_fds();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    fd_ = std::exchange(other.fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_fds(); }

void DeviceLock::release_fds() {
  if (fd_ >= 0) {
    Renewer::instance().remove(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

Result<DeviceLock, LockError> lock_device(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  auto own = detail::make_own_directory(dir, detail::DirectoryUse::kOwnerOnly);
  if (!own) return Err{LockError{LockError::Kind::Io, own.take_error()}};
  detail::Fd dir_fd = std::move(*own);

  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const int fd = create_exclusive(dir_fd.get());
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      // The content is informative only: a failed write still leaves the lock taken.
      [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
      DeviceLock lock;
      lock.path_ = dir / kLockName;
      lock.held_ = true;
      lock.fd_ = fd;
      lock.dir_fd_ = dir_fd.release();
      Renewer::instance().add(fd);
      return lock;
    }
    if (errno != EEXIST) {
      return Err{LockError{LockError::Kind::Io,
                           "the lock file " + (dir / kLockName).string() + " cannot be made: " + os_error(errno)}};
    }
    if (remove_if_stale(dir_fd.get())) continue;
    if (std::chrono::steady_clock::now() - start >= wait) return Err{LockError{LockError::Kind::TimedOut, {}}};
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

void unlock_device(DeviceLock& lock) {
  if (!lock.held_) return;
  // Remove the file only while it is still the one this holder created: a waiter that
  // found it stale (this process stopped, or the clock jumped, past the stale age) may
  // have removed it and made its own. Nothing in the protocol renames or links the lock
  // file, so our file still stands at the path exactly while it has a name at all.
  struct stat mine {};
  if (lock.fd_ >= 0 && lock.dir_fd_ >= 0 && ::fstat(lock.fd_, &mine) == 0 && mine.st_nlink > 0)
    ::unlinkat(lock.dir_fd_, kLockName, 0);
  lock.release_fds();
  lock.held_ = false;
}

}  // namespace tovik::signin
