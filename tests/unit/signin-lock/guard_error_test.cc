// The stale-file guard where flock itself fails, as on NFS mounted without local locks. This
// program's own flock stands in for the C library's: the library under test calls it, so
// the guard sees the error the test chooses while everything else is the real file system.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lock_fixture.h"
#include "signin/device_lock.h"

namespace {
std::atomic<int> flock_error{0};  // 0: the real flock
}

extern "C" int flock(int fd, int operation) {
  if (const int error = flock_error.load()) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace tovik::signin {
namespace {

using namespace std::chrono_literals;
using testing::ms_since;
using testing::set_mtime;
using testing::slurp;
using testing::spit;
using Clock = testing::Clock;
using GuardError = testing::DirTest;

// Only "already taken" keeps a waiter from judging the file; any other failure of the guard
// leaves the file to be judged by its age alone, as the maker's other shells judge it.
TEST_F(GuardError, OnlyATakenGuardMeansBusy) {
  struct Case {
    const char* what;
    int error;
    bool taken;
    long long max_ms;
  };
  const Case cases[] = {
      {"no locks on this file system (ENOLCK)", ENOLCK, true, 1000},
      {"flock not supported (EOPNOTSUPP)", EOPNOTSUPP, true, 1000},
      {"flock refused (EINVAL)", EINVAL, true, 1000},
      {"another waiter holds the guard (EWOULDBLOCK)", EWOULDBLOCK, false, 3000 + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = root_ / "nfs";
    std::filesystem::create_directories(dir);
    spit(dir / "device.lock", "dead\n");
    ASSERT_TRUE(set_mtime(dir / "device.lock", -60s));
    flock_error = c.error;
    const auto start = Clock::now();
    auto lock = lock_device(dir, 3s);
    const auto took = ms_since(start);
    flock_error = 0;
    EXPECT_EQ(lock.ok(), c.taken);
    EXPECT_LE(took, c.max_ms);
    if (lock) {
      EXPECT_EQ(slurp(dir / "device.lock"), std::to_string(::getpid()) + "\n");
      unlock_device(*lock);
    } else {
      EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
      EXPECT_GE(took, 3000);
      EXPECT_EQ(slurp(dir / "device.lock"), "dead\n") << "the file is left to the guard's holder";
    }
    std::filesystem::remove_all(dir);
  }
}

// Without the guard a live lock is still a live lock.
TEST_F(GuardError, ALiveLockIsStillWaitedFor) {
  flock_error = ENOLCK;
  auto first = lock_device(root_ / "d", 0ms);
  ASSERT_TRUE(first.ok());
  const auto start = Clock::now();
  auto second = lock_device(root_ / "d", 200ms);
  flock_error = 0;
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockError::Kind::TimedOut);
  EXPECT_GE(ms_since(start), 200);
  unlock_device(*first);
}

}  // namespace
}  // namespace tovik::signin
