// The device lock with real files and real processes.
#include "signin/device_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lock_fixture.h"
#include "signin/record.h"

namespace tovik::signin {
namespace {

using namespace std::chrono_literals;
using testing::ms_since;
using testing::set_mtime;
using testing::slurp;
using testing::spit;
using testing::Worker;
using Clock = testing::Clock;
using DeviceLockTest = testing::DirTest;

TEST_F(DeviceLockTest, TakesReleasesAndExcludes) {
  const auto dir = root_ / "a" / "b";  // parents are made
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), dir / "device.lock");
  EXPECT_EQ(slurp(lock->path()), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);

  // The holder is this same process, so the lock must exclude by its file and not let a second
  // call through because the pid matches. With 0ms the call tries and gives up; with 200ms it must
  // use up the whole wait first.
  for (auto wait : {0ms, 200ms}) {
    const auto start = Clock::now();
    auto second = lock_device(dir, wait);
    const auto took = ms_since(start);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, LockError::Kind::TimedOut);
    EXPECT_GE(took, wait.count());
    EXPECT_LT(took, wait.count() + 1000);
  }

  unlock_device(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  // A second unlock leaves alone whatever stands at the path now.
  spit(dir / "device.lock", "someone else\n");
  // The handle gave up its claim in the first unlock, so this call must not go by the path alone.
  unlock_device(*lock);
  EXPECT_EQ(slurp(dir / "device.lock"), "someone else\n");
}

TEST_F(DeviceLockTest, ExistingDirectoryIsMadeOwnerOnly) {
  const auto dir = root_ / "open";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  // The directory belongs to this user, so the lock tightens its mode from 0777 to 0700 instead of
  // refusing it.
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  unlock_device(*lock);
}

TEST_F(DeviceLockTest, DroppedLockLeavesItsFile) {
  const auto dir = root_ / "d";
  {
    // The handle goes out of scope without unlock_device. Destroying it does not remove the file,
    // so a release has to be explicit.
    auto lock = lock_device(dir, 0ms);
    ASSERT_TRUE(lock.ok());
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
  // The file left behind is only moments old, so it still counts as a live lock and a call that
  // does not wait fails.
  EXPECT_FALSE(lock_device(dir, 0ms).ok());
}

// A holder stopped past the stale age may find that a waiter removed its file and made its
// own: releasing must not take the lock from that waiter.
TEST_F(DeviceLockTest, UnlockSparesTheFileOfTheNextHolder) {
  const auto dir = root_ / "robbed";
  auto first = lock_device(dir, 0ms);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(set_mtime(first->path(), -25s));  // as if its renewal had stalled
  auto second = lock_device(dir, 0ms);
  ASSERT_TRUE(second.ok()) << "a file more than 20 s old is taken over";
  unlock_device(*first);
  EXPECT_FALSE(first->held());
  // Both holders are this process, so the pid cannot tell whose file it is. What counts is that
  // the file is still there: slurp gives "" for a missing one.
  EXPECT_EQ(slurp(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(lock_device(dir, 0ms).ok()) << "the second holder still holds it";
  unlock_device(*second);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

// A shell may fork while one of its threads holds the lock; the child must be able to
// lock on its own and must not release or renew the parent's file.
TEST_F(DeviceLockTest, ForkedChildLocksOnItsOwn) {
  auto parent = lock_device(root_ / "parent", 0ms);
  ASSERT_TRUE(parent.ok());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so it never runs TearDown, which would delete
  // root_ under the parent. Its status tells the cases apart: 1 when it got no lock, 2 when its
  // file outlived the unlock, 0 when all went well.
  if (pid == 0) {
    auto mine = lock_device(root_ / "child", 0ms);
    if (!mine) ::_exit(1);
    unlock_device(*mine);
    ::_exit(std::filesystem::exists(root_ / "child" / "device.lock") ? 2 : 0);
  }
  int status = 0;
  const auto start = Clock::now();
  pid_t done = 0;
  // Polls with WNOHANG instead of blocking, so a child stuck on a lock state copied by fork fails
  // the test after 10 s rather than hanging it.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && ms_since(start) < 10000) {
    std::this_thread::sleep_for(10ms);
  }
  // Kills and reaps the stuck child; done stays 0, so the assertion below reports the hang.
  if (done == 0) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
  ASSERT_EQ(done, pid) << "the child hung";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(std::filesystem::exists(root_ / "parent" / "device.lock"));
  unlock_device(*parent);
}

// A lock file nobody holds, of a given age and content: when is it taken over?
TEST_F(DeviceLockTest, StaleAgeDecidesTakeOver) {
  struct Case {
    const char* what;
    std::chrono::milliseconds age;  // negative: in the future
    std::string content;
    std::chrono::milliseconds wait;
    bool taken;
    long long min_ms, max_ms;  // when the call returns
  };
  // The limit is an age of 20 s. A file of 19.5 s gets there after about 500 ms, so the call must
  // return after 400 ms but before its 3 s run out. A file of 10 s is only 13 s old when the wait
  // ends, so it times out. A date in the future never becomes stale within the wait. The content
  // plays no part.
  const Case cases[] = {
      {"21 s old: at once", 21s, "123\n", 3s, true, 0, 1000},
      {"19.5 s old: waits until past 20 s", 19500ms, "", 3s, true, 400, 2900},
      {"10 s old, 3 s limit", 10s, "garbage \x01\xff", 3s, false, 3000, 4500},
      {"in the future", -60s, "123\n", 300ms, false, 300, 1500},
      {"far in the future", -3600s, "", 0ms, false, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = root_ / "stale";
    std::filesystem::create_directories(dir);
    spit(dir / "device.lock", c.content);
    // set_mtime takes an offset from now, so the sign flips: an age of 21 s becomes -21 s, and an
    // age of -60 s lies 60 s ahead.
    ASSERT_TRUE(set_mtime(dir / "device.lock", -c.age));
    const auto start = Clock::now();
    auto lock = lock_device(dir, c.wait);
    const auto took = ms_since(start);
    EXPECT_EQ(lock.ok(), c.taken);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    if (lock) {
      EXPECT_EQ(slurp(dir / "device.lock"), std::to_string(::getpid()) + "\n");
      unlock_device(*lock);
    } else {
      EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
      EXPECT_EQ(slurp(dir / "device.lock"), c.content) << "a live lock file is left as it was";
    }
    std::filesystem::remove_all(dir);
  }
}

TEST_F(DeviceLockTest, HolderKilledWhileHoldingIsTakenOverOnceStale) {
  const auto dir = root_ / "killed";
  Worker holder({"hold", dir.string(), "600000", (root_ / "stamp").string()});
  ASSERT_TRUE(holder.started());
  // Blocks until the worker reports the lock, so the kill surely hits a process that holds it.
  ASSERT_EQ(holder.line(), "locked");
  holder.kill_now();
  // wait() gives -1 for a process ended by a signal, as here by SIGKILL.
  EXPECT_EQ(holder.wait(), -1);

  EXPECT_FALSE(lock_device(dir, 100ms).ok()) << "the file of a dead holder is not stale yet";
  // Ages the file by hand instead of sleeping through the 20 s; the dead holder can no longer
  // renew it.
  ASSERT_TRUE(set_mtime(dir / "device.lock", -21s));
  const auto start = Clock::now();
  auto lock = lock_device(dir, 3s);
  ASSERT_TRUE(lock.ok());
  EXPECT_LT(ms_since(start), 1500) << "taken at once, not after waiting";
  unlock_device(*lock);
}

// Many waiters on one stale file: exactly one of them takes it over.
TEST_F(DeviceLockTest, ManyWaitersOnOneStaleFileGiveOneHolder) {
  const auto dir = root_ / "rush";
  for (int round = 0; round < 20; ++round) {
    std::filesystem::create_directories(dir);
    spit(dir / "device.lock", "dead\n");
    ASSERT_TRUE(set_mtime(dir / "device.lock", -30s));
    std::atomic<int> taken{0};
    // The handles outlive the threads, so the winner's lock is still held while the slower threads
    // try. Each thread writes only its own slot, which needs no mutex.
    std::vector<DeviceLock> locks(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto lock = lock_device(dir, 0ms);
        if (lock) {
          ++taken;
          locks[i] = std::move(*lock);
        }
      });
    }
    for (auto& t : threads) t.join();
    // Two would mean that a waiter which had judged the old file stale then removed the new file
    // of the first winner.
    EXPECT_EQ(taken.load(), 1) << "round " << round;
    // Seven of the eight handles are default-made and hold nothing; unlocking them does nothing.
    for (auto& l : locks) unlock_device(l);
  }
}

TEST_F(DeviceLockTest, SixteenProcessesAndFourThreadsNeverHoldAtOnce) {
  const auto dir = root_ / "churn";
  const auto inside = root_ / "inside";
  std::filesystem::create_directories(inside);
  constexpr int kProcesses = 16, kRounds = 25, kThreads = 4, kThreadRounds = 25;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kProcesses; ++i) {
    workers.push_back(std::make_unique<Worker>(
        std::vector<std::string>{"churn", dir.string(), std::to_string(kRounds), inside.string()}));
    ASSERT_TRUE(workers.back()->started());
  }
  // This process takes part too, from threads, with the same check.
  std::atomic<int> thread_faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kThreadRounds; ++i) {
        auto lock = lock_device(dir, 60s);
        if (!lock) {
          ++thread_faults;
          continue;
        }
        // O_EXCL makes this fail if the file exists, that is, if someone else is inside at the
        // same time.
        const int fd = ::open((inside / "holder").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) ++thread_faults;
        else ::close(fd);
        // A read followed by a rewrite, deliberately not atomic: two holders at once could
        // overwrite each other's line, and the final size would come out short.
        spit(inside / "count", slurp(inside / "count") + "x\n");
        // Stretches the time inside, so that an overlap has a chance to show.
        std::this_thread::sleep_for(300us);
        ::unlink((inside / "holder").c_str());
        // Must come after the unlink above: otherwise the next holder could still find the
        // "holder" file and count a false fault.
        unlock_device(*lock);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& w : workers) {
    const std::string said = w->line();
    EXPECT_EQ(w->wait(), 0) << said;
  }
  EXPECT_EQ(thread_faults.load(), 0);
  // Each turn adds the two bytes "x\n": 2 * (16 * 25 + 4 * 25) = 1000 bytes when no turn was lost.
  EXPECT_EQ(slurp(inside / "count").size(), size_t(2 * (kProcesses * kRounds + kThreads * kThreadRounds)));
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(DeviceLockTest, FailuresOfTheFileSystem) {
  spit(root_ / "plain-file", "");
  {
    const auto start = Clock::now();
    // A plain file stands where a parent directory is needed, so no retry can help and the error
    // must be Io, not TimedOut.
    auto lock = lock_device(root_ / "plain-file" / "sub", 3s);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
    EXPECT_FALSE(lock.error().message.empty());
    EXPECT_LT(ms_since(start), 1500) << "at once, not after the wait";
  }
  {
    // Something stale in the lock's place that unlink cannot remove: the wait still ends.
    const auto dir = root_ / "stuck";
    std::filesystem::create_directories(dir / "device.lock" / "inside");
    // Set after "inside" is made, because adding an entry renews the directory's modification
    // time.
    ASSERT_TRUE(set_mtime(dir / "device.lock", -60s));
    const auto start = Clock::now();
    auto lock = lock_device(dir, 300ms);
    const auto took = ms_since(start);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
    EXPECT_GE(took, 300);
    EXPECT_LE(took, 1500);
    EXPECT_TRUE(std::filesystem::exists(dir / "device.lock" / "inside"));
  }

  // Root passes every permission test, so this runs in a worker that becomes "nobody".
  if (::geteuid() != 0) GTEST_SKIP() << "the permission case needs root, to run it as nobody";
  const auto shut = root_ / "shut";  // root's, 0755: nobody may look but not write
  std::filesystem::create_directories(shut);
  ::chmod(shut.c_str(), 0755);
  Worker w({"try-as", "65534", shut.string(), "3000"});
  ASSERT_TRUE(w.started());
  const std::string said = w.line();
  ASSERT_EQ(w.wait(), 0) << said;
  // The worker prints the outcome, a space and the milliseconds taken: "io 3" splits into "io" and
  // 3.
  const auto space = said.find(' ');
  ASSERT_NE(space, std::string::npos) << said;
  EXPECT_EQ(said.substr(0, space), "io") << "root's directory is not nobody's own";
  EXPECT_LE(std::stoll(said.substr(space + 1)), 1500) << "at once, not after the wait";
  EXPECT_TRUE(std::filesystem::is_empty(shut));
}

// With the built-in 20 s stale age: a holder that needs 30 s keeps the lock throughout.
TEST_F(DeviceLockTest, HolderOfThirtySecondsIsNotRobbed) {
  const auto dir = root_ / "long";
  const auto stamp = root_ / "released-at";
  Worker holder({"hold", dir.string(), "30000", stamp.string()});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.line(), "locked");
  const auto start = Clock::now();
  // 45 s outlasts the 30 s hold, so the waiter ends by getting the lock rather than by timing out.
  auto lock = lock_device(dir, 45s);
  // Read right after the lock is taken, before any check, to be compared with the time the holder
  // writes to its stamp file.
  const auto taken_at = now_ms();
  ASSERT_TRUE(lock.ok());
  // The clock starts only after the worker's "locked" line is read, hence 1 s of slack. A holder
  // that did not renew its file would lose it at about 20 s and fail here.
  EXPECT_GE(ms_since(start), 29000);
  EXPECT_EQ(holder.line(), "kept");
  EXPECT_EQ(holder.wait(), 0);
  // Read only after the worker has exited, so the stamp is complete.
  const auto released_at = std::stoll(slurp(stamp));
  EXPECT_GE(taken_at, released_at) << "the waiter got the lock before the holder let go";
  unlock_device(*lock);
}

}  // namespace
}  // namespace tovik::signin
