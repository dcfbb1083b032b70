#include "internal/auth/sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tovanel::auth {
namespace {

using namespace std::chrono_literals;

TEST(Sessions, LiveFromCreatedToExpires) {
  base::FakeClock clock;
  Sessions s;
  s.TTL = 1h;
  s.clock = &clock;
  auto a = s.New("ana", "10.0.0.5");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Token.size(), 43u);
  EXPECT_EQ(a->Token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(a->User, "ana");
  EXPECT_EQ(a->Client, "10.0.0.5");
  EXPECT_EQ(a->Expires, a->Created.Add(1h));

  clock.Advance(1h);  // exactly at Expires it still holds
  auto got = s.Get(a->Token);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *a);
  clock.Advance(1ns);
  EXPECT_FALSE(s.Get(a->Token).has_value());
  EXPECT_EQ(s.Size(), 0u);  // the expired entry went with that Get
}

TEST(Sessions, DefaultLifetimeEndAndSweep) {
  base::FakeClock clock;
  Sessions s;
  s.clock = &clock;
  auto a = s.New("ana", "10.0.0.5");
  auto b = s.New("bo", "10.0.0.6");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Token, b->Token);
  EXPECT_EQ(a->Expires, a->Created.Add(12h));
  s.End("unknown");
  EXPECT_EQ(s.Size(), 2u);
  s.End(a->Token);
  EXPECT_FALSE(s.Get(a->Token).has_value());
  EXPECT_TRUE(s.Get(b->Token).has_value());
  clock.Advance(13h);
  auto c = s.New("cy", "10.0.0.7");  // sweeps b, which expired unseen
  ASSERT_TRUE(c);
  EXPECT_EQ(s.Size(), 1u);
}

TEST(Throttle, FiveFailuresInAMinuteStopAClient) {
  base::FakeClock clock;
  Throttle t;
  t.clock = &clock;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(t.Allowed("10.0.0.5")) << i;
    t.Failed("10.0.0.5");
    clock.Advance(1s);
  }
  EXPECT_FALSE(t.Allowed("10.0.0.5"));
  EXPECT_TRUE(t.Allowed("10.0.0.6"));
  clock.Advance(54s);  // 59 s after the first failure
  EXPECT_FALSE(t.Allowed("10.0.0.5"));
  clock.Advance(1s);  // 60 s after it: that one no longer counts
  EXPECT_TRUE(t.Allowed("10.0.0.5"));
  t.Failed("10.0.0.5");
  EXPECT_FALSE(t.Allowed("10.0.0.5"));
  t.Succeeded("10.0.0.5");
  EXPECT_TRUE(t.Allowed("10.0.0.5"));
  EXPECT_EQ(t.Size(), 0u);
}

TEST(Throttle, CustomMaxAndWindow) {
  base::FakeClock clock;
  Throttle t;
  t.Max = 2;
  t.Window = 10s;
  t.clock = &clock;
  t.Failed("a");
  t.Failed("a");
  EXPECT_FALSE(t.Allowed("a"));
  clock.Advance(10s);
  EXPECT_TRUE(t.Allowed("a"));
}

// The attempt is counted before the password is checked, so guesses sent at
// once cannot all pass the check before any of them has failed.
TEST(Throttle, AttemptCountsBeforeTheCheck) {
  base::FakeClock clock;
  Throttle t;
  t.clock = &clock;
  std::atomic<int> passed{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 4; ++j) {
        if (t.Attempt("10.0.0.5")) passed.fetch_add(1);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(passed.load(), 5);
  EXPECT_FALSE(t.Allowed("10.0.0.5"));
  // Refused attempts are not counted: the client is free again 60 s after
  // its first counted attempt.
  clock.Advance(60s);
  EXPECT_TRUE(t.Attempt("10.0.0.5"));
  t.Succeeded("10.0.0.5");  // a right password clears the count
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.Attempt("10.0.0.5"));
  EXPECT_FALSE(t.Attempt("10.0.0.5"));
}

// A right guess takes back only its own count: the wrong ones before it
// still stand, so a known PIN cannot clear the way for guessing another.
TEST(Throttle, ForgiveTakesBackOneCount) {
  base::FakeClock clock;
  Throttle t;
  t.clock = &clock;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(t.Attempt("10.0.0.7"));
  EXPECT_TRUE(t.Attempt("10.0.0.7"));
  t.Forgive("10.0.0.7");
  EXPECT_TRUE(t.Allowed("10.0.0.7"));
  EXPECT_TRUE(t.Attempt("10.0.0.7"));
  EXPECT_FALSE(t.Attempt("10.0.0.7"));
  t.Forgive("10.0.0.99");  // unknown: nothing to take back
  EXPECT_TRUE(t.Allowed("10.0.0.99"));
}

// A full table pushes out the client whose latest failure is oldest instead
// of forgetting every client at once.
TEST(Throttle, FullTableEvictsTheOldest) {
  base::FakeClock clock;
  Throttle t;
  t.clock = &clock;
  for (int f = 0; f < 5; ++f) t.Failed("attacker");
  for (size_t i = 0; i < Throttle::kMaxClients - 1; ++i) {
    clock.Advance(1ms);
    t.Failed("10.1." + std::to_string(i));
  }
  EXPECT_EQ(t.Size(), Throttle::kMaxClients);
  clock.Advance(1ms);
  t.Failed("attacker");  // still failing: now the most recent
  t.Failed("newcomer");
  EXPECT_EQ(t.Size(), Throttle::kMaxClients);
  EXPECT_FALSE(t.Allowed("attacker"));
  t.Failed("10.1.0");  // was the oldest, pushed out: starts again at one
  for (int f = 0; f < 3; ++f) t.Failed("10.1.0");
  EXPECT_TRUE(t.Allowed("10.1.0"));
}

}  // namespace
}  // namespace tovanel::auth
