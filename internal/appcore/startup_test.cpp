// The start-up question's texts and countdown.

#include "internal/appcore/startup.h"

#include <gtest/gtest.h>

namespace tovanel::appcore {
namespace {

using namespace std::chrono_literals;

// The expected texts depend on the two names alone, so the deadline's value doesn't matter here.
TEST(StartupQuestion, Texts) {
  base::Time now = base::Time::Date(2026, 5, 1, 18, 0, 0, 0);
  auto q = StartupQuestion::Make("Sunday copy", "FOH", now.Add(20s));
  EXPECT_EQ(q.Title(), "You were working on Sunday copy. Stay on it, or connect to FOH?");
  EXPECT_EQ(q.Stay(), "Stay on Sunday copy");
  EXPECT_EQ(q.StayNote(), "Keep planning on the virtual WING. The real console stays disconnected.");
  EXPECT_EQ(q.Connect(), "Connect to FOH");
  EXPECT_EQ(q.ConnectNote(), "Sunday copy stays saved: you can switch to it again any time.");
  // With both names empty, Make's fallbacks have to reach the title.
  auto unnamed = StartupQuestion::Make("", "", now);
  EXPECT_EQ(unnamed.Title(), "You were working on the virtual WING. Stay on it, or connect to the real console?");
}

// Reads one deadline at several times and checks count, sentence and fraction together for each.
TEST(StartupQuestion, Countdown) {
  base::Time deadline = base::Time::Date(2026, 5, 1, 18, 0, 30, 0);
  auto q = StartupQuestion::Make("Copy", "FOH", deadline);
  struct Case {
    base::Duration before;  // the time left
    int64_t seconds;
    std::string line;
    double left;
  };
  // 45 s exceeds kWait: the count shows it in full while Left stops at 1. 29.2 s and 400 ms round
  // up to 30 and 1, and a count of 1 takes the singular "second". From 0 s on, the sentence
  // changes.
  const Case cases[] = {
      {45s, 45, "If nobody chooses, Tovanel connects to FOH in 45 seconds.", 1.0},
      {30s, 30, "If nobody chooses, Tovanel connects to FOH in 30 seconds.", 1.0},
      {29200ms, 30, "If nobody chooses, Tovanel connects to FOH in 30 seconds.", 29.2 / 30},
      {15s, 15, "If nobody chooses, Tovanel connects to FOH in 15 seconds.", 0.5},
      {1s, 1, "If nobody chooses, Tovanel connects to FOH in 1 second.", 1.0 / 30},
      {400ms, 1, "If nobody chooses, Tovanel connects to FOH in 1 second.", 0.4 / 30},
      {0s, 0, "Connecting to FOH…", 0.0},
      {-5s, 0, "Connecting to FOH…", 0.0},
  };
  for (const auto& c : cases) {
    // A negative before puts now past the deadline: -5s means five seconds late.
    base::Time now = deadline.Add(-c.before);
    EXPECT_EQ(q.SecondsLeft(now), c.seconds) << c.line;
    EXPECT_EQ(q.Countdown(now), c.line);
    EXPECT_NEAR(q.Left(now), c.left, 1e-9) << c.line;
  }
}

}  // namespace
}  // namespace tovanel::appcore
