/*
 * Runs turns and timed locks on real threads to check that holders exclude one another, that a
 * null turn doesn't wait and that an adopted lock is released.
 */
#include "internal/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

TEST(Turn, OneHolderAtATime) {
  Turn turn;
  std::atomic<int> inside{0}, most{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        InTurn hold(&turn);
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once most is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  // Joins the threads, so most is final when read.
  callers.clear();
  EXPECT_EQ(most.load(), 1);
}

TEST(Turn, NoTurnRunsAtOnce) {
  Turn turn;
  InTurn held(&turn);
  // Would wait for ever if a null turn waited for someone's.
  std::jthread alone([] { InTurn none(nullptr); });
  alone.join();
}

TEST(TimedMutex, GivesUpOnAHeldLockAndTakesAFreeOne) {
  TimedMutex mu;
  {
    TimedLock held(mu);
    bool got = true;
    // Tried from another thread, since the owner of a std::timed_mutex may not try it again.
    std::jthread other([&] {
      got = mu.TryLockFor(1ms);
      if (got) mu.unlock();
    });
    other.join();
    EXPECT_FALSE(got);
  }
  ASSERT_TRUE(mu.TryLockFor(1ms));
  { TimedLock adopted(mu, std::adopt_lock); }
  // Let go when the adopting scope ended.
  ASSERT_TRUE(mu.try_lock());
  // A mutex must not be destroyed while held.
  mu.unlock();
}

}  // namespace
}  // namespace tovanel::base
