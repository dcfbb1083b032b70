#include "internal/tempo/tempo.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tovanel::tempo {
namespace {

using namespace std::chrono_literals;

TEST(ClampBPM, LimitsAndRounds) {
  struct Case {
    double in, want;
  };
  for (const Case& c : std::vector<Case>{{120, 120},
                                         {10, 30},
                                         {1000, 300},
                                         {std::numeric_limits<double>::infinity(), 300},
                                         {-std::numeric_limits<double>::infinity(), 30},
                                         {std::nan(""), 120},
                                         {100.25, 100.3},
                                         {100.75, 100.8},
                                         {-100.25, 30}}) {
    EXPECT_DOUBLE_EQ(ClampBPM(c.in), c.want) << c.in;
  }
}

TEST(Tapper, AveragesTheLastFourTaps) {
  Tapper t;
  base::MonoTime t0{};
  EXPECT_FALSE(t.Tap(t0));
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 500ms), 120);
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 1500ms), 80);  // (0.5 + 1.0) / 2
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 2000ms), 90);  // 2 s over 3 intervals
  // The first tap drops out: 2 s from the second to the fifth, 3 intervals.
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 2500ms), 90);
}

TEST(Tapper, StartsAgainAfterAPauseOrATapBackInTime) {
  Tapper t;
  base::MonoTime t0{};
  t.Tap(t0);
  ASSERT_TRUE(t.Tap(t0 + 500ms));
  EXPECT_FALSE(t.Tap(t0 + 3500ms)) << "more than 2 s later";
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 5500ms), 30) << "exactly 2 s is kept, and clamped";
  EXPECT_FALSE(t.Tap(t0 + 5500ms)) << "not later than the one before";
  EXPECT_FALSE(t.Tap(t0 + 1000ms));
}

TEST(Tapper, ClampsFastTaps) {
  Tapper t;
  base::MonoTime t0{};
  t.Tap(t0);
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 10ms), 300);
}

}  // namespace
}  // namespace tovanel::tempo
