/*
 * Runs MainQueue against the default GLib context, with the test's own thread as the main thread
 * and workers as callers. Queued work runs only while a test iterates that context, which lets the
 * tests tell inline, queued and dropped calls apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "main_queue.h"

namespace webshell::detail {
namespace {

// Spins the default context until `done`, as the run loop would.
void spin_until(const std::atomic<bool>& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainQueue, WaitingCallsFromThreadsRunOnTheMainThreadInOrder) {
  MainQueue queue;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  bool off_main = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      queue.post([&, i] { order.push_back(i); });
      if (i % 10 == 0) {
        EXPECT_TRUE(queue.run_wait([&] { off_main |= std::this_thread::get_id() != main_id; }));
      }
    }
    // Queued behind all 100 posts, so once it returns the pushes have run and done may be set.
    EXPECT_TRUE(queue.run_wait([] {}));
    done = true;
    // The main thread may be blocked inside a context iteration; without this wakeup it might
    // never look at done again.
    g_main_context_wakeup(nullptr);
  });
  spin_until(done);
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(off_main);
}

TEST(MainQueue, OnTheMainThreadWaitingRunsInlineAndPostingQueues) {
  MainQueue queue;
  bool ran = false;
  EXPECT_TRUE(queue.run_wait([&] { ran = true; }));  // no loop runs: inline or deadlock
  EXPECT_TRUE(ran);
  bool posted = false;
  queue.post([&] { posted = true; });
  EXPECT_FALSE(posted);  // never inside the caller
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(posted);
}

TEST(MainQueue, ClosingReleasesWaitersAndDropsWork) {
  MainQueue queue;
  std::atomic<bool> waiting{false};
  bool ran = false;
  std::optional<bool> answer;
  std::thread worker([&] {
    waiting = true;
    answer = queue.run_wait([&] { ran = true; });
  });
  while (!waiting) std::this_thread::yield();
  // The flag is set before run_wait is entered, so this gives the worker time to block there; if
  // close() still comes first, run_wait must return false all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.close();  // the loop never ran the call
  worker.join();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  bool late = false;
  queue.post([&] { late = true; });
  std::thread([&] { EXPECT_FALSE(queue.run_wait([&] { late = true; })); }).join();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace webshell::detail
