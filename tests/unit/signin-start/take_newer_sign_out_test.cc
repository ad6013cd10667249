// The sign-out watch's rule for a marker: act on growth only, once, and never go back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "signin/signout_watch.h"
#include "signin/startup_handoff.h"

namespace tovik {
namespace {

TEST(TakeNewerSignOut, OnlyAGreaterMarkerIsTaken) {
  struct Case {
    std::int64_t seen, marker;
    bool taken;
  };
  const Case cases[] = {
      {0, 0, false},  // no marker file after a start that read none
      {0, 1, true},
      {1700000000000, 1700000000000, false},
      {1700000000000, 1699999999999, false},
      {1700000000000, 0, false},  // the marker file went away
      {0, -5, false},
      {-10, -5, true},
      {INT64_MAX - 1, INT64_MAX, true},
      {INT64_MAX, INT64_MIN, false},  // signed: a wrapped marker is smaller
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seen << " then " << c.marker);
    last_seen_signed_out_at.exchange(c.seen);
    EXPECT_EQ(take_newer_sign_out(c.marker), c.taken);
    EXPECT_EQ(last_seen_signed_out_at.load(), c.taken ? c.marker : c.seen);
  }
}

// A focus check and the watcher that see one new marker at the same moment: one of them acts.
// And a check that saw an older marker never puts it back over a newer one taken meanwhile.
TEST(TakeNewerSignOut, RacingChecksTakeEachMarkerOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  last_seen_signed_out_at.exchange(0);
  std::atomic<int> round{0}, arrived{0}, taken_current{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 1; r <= kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        // Thread 0 sees the round's marker late, as a check that read the file a moment before.
        const std::int64_t marker = t == 0 ? 2 * r - 1 : 2 * r;
        if (take_newer_sign_out(marker) && marker % 2 == 0) taken_current.fetch_add(1);
        arrived.fetch_add(1);
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    round.store(r);
    while (arrived.load() < r * kThreads) std::this_thread::yield();
    ASSERT_EQ(last_seen_signed_out_at.load(), 2 * r) << "round " << r;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken_current.load(), kRounds) << "each round's newest marker is acted on exactly once";
}

}  // namespace
}  // namespace tovik
