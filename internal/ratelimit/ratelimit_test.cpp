#include "internal/ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tovanel::ratelimit {
namespace {

using namespace std::chrono_literals;

const TimePoint t0 = TimePoint() + 1000s;

TEST(Limit, New) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Limit limit;
    bool made;
    int burst;
  };
  const Case cases[] = {
      {{0, 5}, false, 0},
      {{-1, 5}, false, 0},
      {{nan, 5}, false, 0},
      {{0.5, 0}, true, 1},
      {{0.5, -3}, true, 1},
      {{2.7, 0}, true, 2},
      {{10, 0}, true, 10},
      {{10, 3}, true, 3},
      {{inf, 0}, true, std::numeric_limits<int>::max()},
      {{1e300, 0}, true, std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    auto l = c.limit.New();
    ASSERT_EQ(l != nullptr, c.made) << c.limit.PerSec << "/" << c.limit.Burst;
    if (!l) continue;
    EXPECT_EQ(l->Burst(), c.burst);
    EXPECT_EQ(l->TokensAt(t0), c.burst);  // starts full
  }
}

TEST(Limiter, HalfATokenPerSecondRefillsOneEveryTwoSeconds) {
  auto l = Limit{0.5, 0}.New();
  auto r = l->ReserveAt(t0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Limiter::DelayFrom(r, t0), 0ns);
  auto r2 = l->ReserveAt(t0 + 1s);
  EXPECT_EQ(Limiter::DelayFrom(r2, t0 + 1s), 1s);  // half a token there, half to wait for
  EXPECT_EQ(Limiter::DelayFrom(r2, t0 + 1500ms), 500ms);
  EXPECT_EQ(Limiter::DelayFrom(r2, t0 + 3s), 0ns);
  auto r3 = l->ReserveAt(t0 + 4s);
  EXPECT_EQ(Limiter::DelayFrom(r3, t0 + 4s), 0ns);
}

TEST(Reserve, WaitsWithinMaxWaitOrGivesTheTokenBack) {
  const Duration maxWait = 250ms;
  {
    auto l = Limit{1, 1}.New();
    ASSERT_TRUE(ReserveAt(t0, maxWait, {l.get()}).ok);
    auto second = ReserveAt(t0 + 900ms, maxWait, {l.get()});
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.wait, 100ms);
  }
  {
    auto l = Limit{1, 1}.New();
    ASSERT_TRUE(ReserveAt(t0, maxWait, {l.get()}).ok);
    auto second = ReserveAt(t0 + 500ms, maxWait, {l.get()});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.wait, 0ns);
    EXPECT_DOUBLE_EQ(l->TokensAt(t0 + 500ms), 0.5);  // the bucket as it was
    EXPECT_TRUE(ReserveAt(t0 + 1s, 0ns, {l.get()}).ok);
  }
}

TEST(Reserve, AllOrNothingAcrossBuckets) {
  auto first = Limit{1, 2}.New();
  auto second = Limit{1, 1}.New();
  ASSERT_TRUE(ReserveAt(t0, 0ns, {second.get()}).ok);  // empties the second
  auto got = ReserveAt(t0, 250ms, {first.get(), second.get()});
  EXPECT_FALSE(got.ok);
  EXPECT_DOUBLE_EQ(first->TokensAt(t0), 2);  // the first one's token came back
  EXPECT_DOUBLE_EQ(second->TokensAt(t0), 0);
  // Within a wait of a second both pass; the wait is the longest one.
  got = ReserveAt(t0, 1s, {first.get(), second.get()});
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.wait, 1s);
  EXPECT_DOUBLE_EQ(first->TokensAt(t0), 1);
}

TEST(Reserve, EdgesOfMaxWait) {
  auto l = Limit{4, 1}.New();
  ASSERT_TRUE(ReserveAt(t0, 0ns, {l.get()}).ok);
  EXPECT_FALSE(ReserveAt(t0, 0ns, {l.get()}).ok);  // only an immediate token passes
  EXPECT_FALSE(ReserveAt(t0, 249ms, {l.get()}).ok);
  auto equal = ReserveAt(t0, 250ms, {l.get()});  // exactly maxWait passes
  EXPECT_TRUE(equal.ok);
  EXPECT_EQ(equal.wait, 250ms);
  // Absent limiters are skipped; none at all always passes at once.
  auto none = ReserveAt(t0, 0ns, {nullptr, nullptr});
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.wait, 0ns);
  auto plain = Reserve(250ms, {nullptr});
  EXPECT_TRUE(plain.ok);
  // More buckets than fit inline.
  std::vector<std::shared_ptr<Limiter>> many;
  std::vector<Limiter*> ptrs;
  for (int i = 0; i < 9; ++i) {
    many.push_back(Limit{1, 1}.New());
    ptrs.push_back(many.back().get());
  }
  ASSERT_TRUE(ReserveAt(t0, 0ns, {ptrs.back()}).ok);
  EXPECT_FALSE(ReserveAt(t0, 0ns, std::span<Limiter* const>(ptrs)).ok);
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(ptrs[i]->TokensAt(t0), 1) << i;
}

TEST(Limiter, CancelKeepsLaterReservationsInPlace) {
  Limiter l(1, 1);
  ASSERT_TRUE(l.ReserveAt(t0).ok);
  auto r1 = l.ReserveAt(t0);  // acts at t0+1s
  auto r2 = l.ReserveAt(t0);  // acts at t0+2s
  EXPECT_EQ(r1.timeToAct, t0 + 1s);
  EXPECT_EQ(r2.timeToAct, t0 + 2s);
  l.CancelAt(r1, t0);  // r2 already counts on the token after it: nothing back
  EXPECT_DOUBLE_EQ(l.TokensAt(t0), -2);
  l.CancelAt(r2, t0);  // the last one comes back
  EXPECT_DOUBLE_EQ(l.TokensAt(t0), -1);
  EXPECT_EQ(l.ReserveAt(t0).timeToAct, t0 + 2s);
  // A reservation whose time has passed is spent.
  auto r3 = l.ReserveAt(t0 + 10s);
  l.CancelAt(r3, t0 + 11s);
  EXPECT_DOUBLE_EQ(l.TokensAt(t0 + 11s), 1);
  EXPECT_DOUBLE_EQ(l.TokensAt(t0 + 10s), 0);
}

TEST(Limiter, InfiniteRateNeverWaits) {
  auto l = Limit{std::numeric_limits<double>::infinity(), 1}.New();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ReserveAt(t0, 0ns, {l.get()}).wait, 0ns);
}

TEST(Limiter, TinyRateSaturatesTheWait) {
  Limiter l(1e-300, 1);
  ASSERT_TRUE(l.ReserveAt(t0).ok);
  auto r = l.ReserveAt(t0);
  EXPECT_TRUE(r.ok);
  EXPECT_GT(Limiter::DelayFrom(r, t0), 24h * 365);
}

TEST(Limiter, ConcurrentReservationsHandOutTheBurstOnce) {
  auto l = Limit{1, 50}.New();
  std::atomic<int> passed{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        if (ReserveAt(t0, 0ns, {l.get()}).ok) passed.fetch_add(1);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(passed.load(), 50);
  EXPECT_DOUBLE_EQ(l->TokensAt(t0), 0);
}

}  // namespace
}  // namespace tovanel::ratelimit
