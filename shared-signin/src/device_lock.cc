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
// wait past its limit.
class StaleGuard {
 public:
  explicit StaleGuard(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;  // judged without it, as the maker's other shells do
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    busy_ = rc != 0;
  }
  ~StaleGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  StaleGuard(const StaleGuard&) = delete;
  StaleGuard& operator=(const StaleGuard&) = delete;

  bool busy() const { return busy_; }

 private:
  int fd_;
  bool busy_ = false;
};

std::int64_t ns_of(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Removes the file when its modification time is more than the stale age in the past.
// True only when it did remove it.
bool remove_if_stale(const std::filesystem::path& dir, const std::string& path) {
  StaleGuard guard(dir);
  if (guard.busy()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t age = ns_of(now) - ns_of(st.st_mtim);
  if (age <= std::chrono::duration_cast<std::chrono::nanoseconds>(kLockStaleAge).count()) return false;
  return ::unlink(path.c_str()) == 0;
}

int create_exclusive(const std::string& path) {
  while (true) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)), fd_(std::exchange(other.fd_, -1)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_fd();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_fd(); }

void DeviceLock::release_fd() {
  if (fd_ < 0) return;
  Renewer::instance().remove(fd_);
  ::close(fd_);
  fd_ = -1;
}

Result<DeviceLock, LockError> lock_device(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  // One stat covers the usual case, a directory that exists and is already owner-only;
  // the directories are made and the mode is set only when that is not so.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err{LockError{LockError::Kind::Io, ec.message()}};
    st.st_mode = 0;
  }
  if ((st.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);  // failing is harmless

  const std::string path = (dir / "device.lock").string();
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const int fd = create_exclusive(path);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      // The content is informative only: a failed write still leaves the lock taken.
      [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
      DeviceLock lock;
      lock.path_ = path;
      lock.held_ = true;
      lock.fd_ = fd;
      Renewer::instance().add(fd);
      return lock;
    }
    if (errno != EEXIST) return Err{LockError{LockError::Kind::Io, os_error(errno)}};
    if (remove_if_stale(dir, path)) continue;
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
  if (lock.fd_ >= 0 && ::fstat(lock.fd_, &mine) == 0 && mine.st_nlink > 0) ::unlink(lock.path_.c_str());
  lock.release_fd();
  lock.held_ = false;
}

}  // namespace tovik::signin
