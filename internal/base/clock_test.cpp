#include "internal/base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "internal/base/testnow.h"

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, SleepEndsOnStop) {
  Clock& c = ClockOr(nullptr);
  EXPECT_EQ(&c, &SystemClock());
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(c.Sleep(stopped.get_token(), 1h));
  EXPECT_FALSE(c.Sleep(stopped.get_token(), 0s));
  EXPECT_TRUE(c.Sleep(std::stop_token(), 1ms));

  // A stop during a long sleep ends it at once.
  std::atomic<int> result{-1};
  std::jthread sleeper([&](std::stop_token st) { result = c.Sleep(st, 1h) ? 1 : 0; });
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result, 0);

  MonoTime start = c.Mono();
  EXPECT_GE(c.Since(start), 0s);
  EXPECT_LT(std::chrono::abs(c.Now().Sub(Time::FromSys(std::chrono::system_clock::now()))), 1min);
}

TEST(SystemClock, WaitUntilWakesOnCondition) {
  Clock& c = SystemClock();
  std::mutex mu{};
  std::condition_variable_any cv{};
  bool ready = false;
  std::jthread setter([&] {
    std::lock_guard g(mu);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(c.WaitFor(lock, cv, std::stop_token(), 1h, [&] { return ready; }));
  EXPECT_FALSE(c.WaitFor(lock, cv, std::stop_token(), 1ms, [] { return false; }));
}

TEST(SystemClock, WaitUntilWakesOnConditionUnderTheKitsLock) {
  Clock& c = SystemClock();
  Mutex mu;
  CondVar cv;
  bool ready = false;
  std::jthread setter([&] {
    MutexLock g(mu);
    ready = true;
    cv.NotifyAll();
  });
  MutexLock lock(mu);
  EXPECT_TRUE(c.WaitFor(lock, cv, std::stop_token(), 1h, [&] { return ready; }));
  EXPECT_FALSE(c.WaitFor(lock, cv, std::stop_token(), 1ms, [] { return false; }));
}

TEST(FakeClock, ReadingsMoveOnlyWhenTold) {
  FakeClock c(Time::FromUnix(1769886902));
  MonoTime m0 = c.Mono();
  EXPECT_EQ(c.Now().FormatRFC3339(), "2026-01-31T19:15:02Z");
  c.Advance(1500ms);
  EXPECT_EQ(c.Now().FormatRFC3339Nano(), "2026-01-31T19:15:03.5Z");
  EXPECT_EQ(c.Since(m0), 1500ms);
  // Setting the wall clock (even back) leaves the monotonic reading alone.
  c.Set(Time::FromUnix(0));
  EXPECT_EQ(c.Now(), Time::FromUnix(0));
  EXPECT_EQ(c.Since(m0), 1500ms);
  EXPECT_EQ(FakeClock().Now().FormatRFC3339(), "2026-01-01T00:00:00Z");
}

TEST(FakeClock, SleepWakesWhenDeadlineIsReached) {
  FakeClock c;
  std::atomic<int> result{-1};
  std::jthread sleeper([&](std::stop_token st) { result = c.Sleep(st, 5s) ? 1 : 0; });
  ASSERT_TRUE(c.BlockUntilWaiters(1));
  c.Advance(4999ms);
  EXPECT_EQ(c.Waiters(), 1u);
  EXPECT_EQ(result, -1);
  c.Advance(1ms);
  sleeper.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(c.Waiters(), 0u);
  // Nothing to wait for: returns at once.
  EXPECT_TRUE(c.Sleep(std::stop_token(), 0s));
  EXPECT_TRUE(c.Sleep(std::stop_token(), -1s));
}

TEST(FakeClock, SleepEndsOnStop) {
  FakeClock c;
  std::atomic<int> result{-1};
  std::jthread sleeper([&](std::stop_token st) { result = c.Sleep(st, 1h) ? 1 : 0; });
  ASSERT_TRUE(c.BlockUntilWaiters(1));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result, 0);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(c.Sleep(stopped.get_token(), 1s));
}

// A component whose Serve loop does a round every 5 s.
struct Ticker {
  Clock* clock = nullptr;
  std::atomic<int> rounds{0};
  Error Serve(std::stop_token stop) {
    Clock& c = ClockOr(clock);
    while (c.Sleep(stop, 5s)) ++rounds;
    return {};
  }
};

TEST(FakeClock, DrivesAServeLoopRoundByRound) {
  FakeClock c;
  Ticker t{.clock = &c};
  std::jthread runner([&](std::stop_token st) { t.Serve(st); });
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(c.BlockUntilWaiters(1));
    c.Advance(5s);
    // The next round's sleep shows the previous round is done.
    ASSERT_TRUE(c.BlockUntilWaiters(1));
    EXPECT_EQ(t.rounds, i);
  }
  runner.request_stop();
  runner.join();
  EXPECT_EQ(t.rounds, 3);
}

// A queue flushed when it holds 3 items or 1 s after its first item.
// It locks as components do, through the house kit.
struct Batcher {
  Clock* clock = nullptr;
  Mutex mu{};
  CondVar cv{};
  std::deque<int> pending{};
  std::vector<std::vector<int>> flushed{};

  void Push(int v) {
    MutexLock g(mu);
    pending.push_back(v);
    cv.NotifyAll();
  }
  void Serve(std::stop_token stop) {
    Clock& c = ClockOr(clock);
    MutexLock lock(mu);
    while (!stop.stop_requested()) {
      c.WaitUntil(lock, cv, stop, MonoTime::max(), [&] { return !pending.empty(); });
      if (pending.empty()) break;
      MonoTime flush_at = c.Mono() + 1s;
      c.WaitUntil(lock, cv, stop, flush_at, [&] { return pending.size() >= 3; });
      flushed.emplace_back(pending.begin(), pending.end());
      pending.clear();
    }
  }
  size_t Flushed() {
    MutexLock g(mu);
    return flushed.size();
  }
};

TEST(FakeClock, WaitUntilWakesOnCondition) {
  FakeClock c;
  Batcher b{.clock = &c};
  std::jthread runner([&](std::stop_token st) { b.Serve(st); });
  ASSERT_TRUE(c.BlockUntilWaiters(1));  // waiting for a first item
  b.Push(1);
  ASSERT_TRUE(c.BlockUntilDeadlineWithin(1s));  // its flush is due in 1 s
  b.Push(2);
  b.Push(3);  // full: goes out with no time passing
  runner.request_stop();
  runner.join();
  ASSERT_EQ(b.flushed.size(), 1u);
  EXPECT_EQ(b.flushed[0], (std::vector<int>{1, 2, 3}));
}

TEST(FakeClock, WaitUntilWakesAtDeadline) {
  FakeClock c;
  Batcher b{.clock = &c};
  std::jthread runner([&](std::stop_token st) { b.Serve(st); });
  ASSERT_TRUE(c.BlockUntilWaiters(1));
  b.Push(4);
  ASSERT_TRUE(c.BlockUntilDeadlineWithin(1s));
  c.Advance(999ms);
  EXPECT_EQ(c.Waiters(), 1u);
  EXPECT_EQ(b.Flushed(), 0u);
  c.Advance(1ms);
  // Back to waiting for the next item: the lone one has gone out.
  ASSERT_TRUE(c.BlockUntilWaiters(1));
  EXPECT_EQ(b.Flushed(), 1u);
  runner.request_stop();
  runner.join();
  ASSERT_EQ(b.flushed.size(), 1u);
  EXPECT_EQ(b.flushed[0], (std::vector<int>{4}));
}

TEST(FakeClock, WaitUntilEndsOnStop) {
  FakeClock c;
  std::mutex mu{};
  std::condition_variable_any cv{};
  std::atomic<int> result{-1};
  std::jthread waiter([&](std::stop_token st) {
    std::unique_lock lock(mu);
    result = c.WaitFor(lock, cv, st, 1h, [] { return false; }) ? 1 : 0;
  });
  ASSERT_TRUE(c.BlockUntilWaiters(1));
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(c.BlockUntilWaiters(1, 1ms));
}

// A test's engine on a day of the test's choosing: the clock reads from
// there on and keeps running, and the system clock's waits are untouched.
TEST(SystemClock, ReadsTheTestsDayOnceSet) {
  const Time real = SystemClock().Now();
  const MonoTime start = SystemClock().Mono();
  const Time day = Time::Date(2031, 3, 9, 23, 58, 30, 0);
  SetNowForTests(day);
  const Time first = SystemClock().Now();
  EXPECT_TRUE(SystemClock().Sleep(std::stop_token{}, 20ms));
  const Time second = Now();
  SetNowForTests(real.Add(SystemClock().Since(start)));  // the machine's again
  EXPECT_GE(first, day);
  EXPECT_LT(first.Sub(day), 5s);
  EXPECT_GE(second.Sub(first), 20ms);
  EXPECT_LT(Now().Sub(real), 5s);
}

}  // namespace
}  // namespace tovanel::base
