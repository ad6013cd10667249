#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "webshell/runtime.h"

namespace webshell {
namespace {

TEST(Runtime, RunsEverySpawnedJobBeforeItEnds) {
  std::atomic<int> tasks{0}, blocking{0}, continued{0};
  {
    Runtime rt(2, 3);
    for (int i = 0; i < 100; ++i) {
      rt.spawn([&] { ++tasks; });
      rt.spawn_blocking([&] { ++blocking; });
      rt.spawn_blocking_then([] { return 2; }, [&](int v) { continued += v; });
    }
  }
  EXPECT_EQ(tasks, 100);
  EXPECT_EQ(blocking, 100);
  EXPECT_EQ(continued, 200);
}

// With one task thread, a task-pool job that waited on a blocking job inside the task pool
// would stall everything; continuation passing leaves the task thread free meanwhile.
TEST(Runtime, AwaitingABlockingJobHoldsNoTaskThread) {
  Runtime rt(1, 2);
  std::promise<void> task_ran;
  std::promise<int> result;
  std::promise<void> release;
  auto released = release.get_future().share();
  rt.spawn_blocking_then(
      [released] {
        released.wait();  // blocks until a task has run on the only task thread
        return 7;
      },
      [&result](int v) { result.set_value(v); });
  rt.spawn([&] {
    task_ran.set_value();
    release.set_value();
  });
  auto ran = task_ran.get_future();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto value = result.get_future();
  ASSERT_EQ(value.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(value.get(), 7);
}

TEST(Runtime, PoolsUseTheirOwnThreadsUpToTheirSize) {
  std::mutex m;
  std::set<std::thread::id> task_ids, blocking_ids;
  std::atomic<int> running{0}, peak{0};
  {
    Runtime rt(2, 4);
    for (int i = 0; i < 40; ++i) {
      rt.spawn([&] {
        int now = ++running;
        int seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        std::lock_guard lock(m);
        task_ids.insert(std::this_thread::get_id());
      });
      rt.spawn_blocking([&] {
        std::lock_guard lock(m);
        blocking_ids.insert(std::this_thread::get_id());
      });
    }
  }
  EXPECT_LE(task_ids.size(), 2u);
  EXPECT_LE(blocking_ids.size(), 4u);
  EXPECT_LE(peak.load(), 2);
  EXPECT_FALSE(task_ids.count(std::this_thread::get_id()));
}

TEST(Runtime, TakesMoveOnlyJobs) {
  std::promise<int> p;
  auto f = p.get_future();
  {
    Runtime rt(1, 1);
    auto owned = std::make_unique<int>(5);
    rt.spawn([owned = std::move(owned), p = std::move(p)]() mutable { p.set_value(*owned); });
  }
  EXPECT_EQ(f.get(), 5);
}

}  // namespace
}  // namespace webshell
