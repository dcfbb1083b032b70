/*
 * Checks the tempo arithmetic against worked numbers, from a series of taps to the value a model's
 * parameter takes. Taps are given as offsets from one fixed start, so no test waits on a real
 * clock. The model cases go through LookupModel and FindNote before Compute, and so cover the
 * tables and the arithmetic together.
 */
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
  // 29.94 would round to 29.9, so the lower limit has the last word. 120.25 and 100.25 are exact
  // in binary and therefore true halves: rounding half to even would give 120.2 and 100.2.
  for (const Case& c : std::vector<Case>{{120, 120},
                                         {29.94, 30},
                                         {120.25, 120.3},
                                         {123.449, 123.4},
                                         {-5, 30},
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
  // A zero time is a valid first tap; the Tapper has to go by its count, not by an unset time.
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
  // This tap opens the new series itself, which is why the next one, exactly 2000 ms later,
  // already gives 60000 / 2000 = 30.
  EXPECT_FALSE(t.Tap(t0 + 3500ms)) << "more than 2 s later";
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 5500ms), 30) << "exactly 2 s is kept, and clamped";
  EXPECT_FALSE(t.Tap(t0 + 5500ms)) << "not later than the one before";
  // Compared with the tap at 5500 ms, which began a series of its own although it was refused a
  // tempo.
  EXPECT_FALSE(t.Tap(t0 + 1000ms));
}

TEST(Tapper, ClampsFastTaps) {
  Tapper t;
  base::MonoTime t0{};
  t.Tap(t0);
  // 10 ms would be 6000 BPM.
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 10ms), 300);
}

TEST(Tapper, CountsAndResets) {
  Tapper t;
  base::MonoTime t0{};
  EXPECT_EQ(t.Count(), 0);
  t.Tap(t0);
  struct Step {
    base::Duration at;
    int count;
  };
  // The fifth tap pushes out the oldest, so the count stays at 4.
  for (const Step& s : std::vector<Step>{{500ms, 2}, {1000ms, 3}, {1500ms, 4}, {2000ms, 4}}) {
    auto bpm = t.Tap(t0 + s.at);
    ASSERT_TRUE(bpm);
    EXPECT_DOUBLE_EQ(*bpm, 120);
    EXPECT_EQ(t.Count(), s.count);
  }
  t.Tap(t0 + 4500ms);
  EXPECT_EQ(t.Count(), 1) << "2.5 s later starts again";
  t.Reset();
  EXPECT_EQ(t.Count(), 0);
  // Only 500 ms after the last tap: without the Reset this would give 120.
  EXPECT_FALSE(t.Tap(t0 + 5000ms));
}

TEST(Tapper, UnevenTapsAverage) {
  Tapper t;
  base::MonoTime t0{};
  t.Tap(t0);
  t.Tap(t0 + 520ms);
  // 1030 ms over two intervals is 515 ms, and 60000 / 515 = 116.504 rounds to 116.5.
  EXPECT_DOUBLE_EQ(*t.Tap(t0 + 1030ms), 116.5);
  Tapper slow;
  slow.Tap(t0);
  EXPECT_DOUBLE_EQ(*slow.Tap(t0 + 2s), 30);
  Tapper fast;
  fast.Tap(t0);
  EXPECT_DOUBLE_EQ(*fast.Tap(t0 + 100ms), 300);
}

TEST(Notes, ListsAndLookup) {
  EXPECT_EQ(DelayNotes().size(), 11u);
  EXPECT_EQ(SpeedNotes().size(), 7u);
  EXPECT_EQ(DelayNotes().front().ID, "1/2");
  EXPECT_EQ(SpeedNotes().front().ID, "4bar");
  auto q = FindNote("1/4");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Beats, 1);
  auto bars = FindNote("2bar");
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->Beats, 8);
  EXPECT_EQ(bars->Label, "2 bars");
  EXPECT_FALSE(FindNote("1/3"));
  // An exact comparison: the table has to hold the quotient 1.0 / 3 itself, as a shortened decimal
  // would differ.
  EXPECT_EQ(FindNote("1/8t")->Beats, 1.0 / 3);
}

TEST(Times, BeatsAndTimes) {
  EXPECT_DOUBLE_EQ(BeatMS(120), 500);
  EXPECT_DOUBLE_EQ(BPMFromTime(500), 120);
  // 0 lies outside the 30..300 of a real tempo, so a caller can tell it from a result.
  EXPECT_EQ(BPMFromTime(0), 0);
  EXPECT_EQ(BPMFromTime(-3), 0);
  EXPECT_DOUBLE_EQ(BPMFromTime(10), 300);
  // A quarter at 120 BPM lasts 500 ms, so 1000 / 500 = 2 cycles a second.
  EXPECT_DOUBLE_EQ(NoteHz(120, *FindNote("1/4")), 2);
}

TEST(Models, LookupTrimsAndUpperCases) {
  EXPECT_EQ(Models().size(), 9u);
  auto m = LookupModel(" chorus ");
  ASSERT_TRUE(m);
  // The token comes back in the table's spelling, not the caller's.
  EXPECT_EQ(m->Token, "CHORUS");
  EXPECT_EQ(m->Kind, kSpeed);
  EXPECT_FALSE(LookupModel("PLATE"));
  EXPECT_FALSE(LookupModel(""));
  EXPECT_EQ(LookupModel("ST-DL")->Factors.size(), 11u);
  EXPECT_EQ(LookupModel("TAP-DL")->Factors.size(), 9u);
  EXPECT_TRUE(LookupModel("tape-dl")->Delay);
}

TEST(Factor, ReadsFractions) {
  struct Case {
    const char* in;
    double want;
  };
  // An unreadable numerator alone counts as 1, so "x/4" is 0.25, but a bad or zero denominator
  // makes the whole factor 1. With "inf" turned down as well, a factor stays finite.
  for (const Case& c : std::vector<Case>{{"3/2", 1.5},
                                         {" 1 ", 1},
                                         {"", 1},
                                         {"2", 2},
                                         {"x/4", 0.25},
                                         {"3/x", 1},
                                         {"3/0", 1},
                                         {"abc", 1},
                                         {"inf", 1},
                                         {"3/8", 0.375}}) {
    EXPECT_DOUBLE_EQ(Factor(c.in), c.want) << c.in;
  }
}

TEST(Compute, TableCases) {
  struct Case {
    const char* model;
    double bpm;
    const char* note;
    const char* factor;
    double value, plays, ideal;
    bool clamped;
  };
  // At 40 BPM an eighth lasts 750 ms; the value stops at the model's 650 while Ideal keeps 750.
  // With factor 3/2 the 500 ms are divided first, 500 / 1.5 = 333.3, written as 333, and 333 * 1.5
  // = 499.5 is what plays. Rounding to the grid doesn't count as clamping.
  for (const Case& c : std::vector<Case>{
           {"TAPE-DL", 120, "1/8", "", 250, 250, 250, false},
           {"TAPE-DL", 40, "1/8", "", 650, 650, 750, true},
           {"ST-DL", 120, "1/4", "3/2", 333, 499.5, 500, false},
           {"ST-DL", 120, "1/4", "", 500, 500, 500, false},
           {"DEL/REV", 30, "1/2", "", 3000, 3000, 4000, true},
           {"TAP-DL", 120, "1/4", "bad", 500, 500, 500, false},
       }) {
    auto m = LookupModel(c.model);
    ASSERT_TRUE(m) << c.model;
    auto r = m->Compute(c.bpm, *FindNote(c.note), c.factor);
    EXPECT_DOUBLE_EQ(r.Value, c.value) << c.model << " " << c.bpm;
    EXPECT_DOUBLE_EQ(r.Plays, c.plays) << c.model << " " << c.bpm;
    EXPECT_DOUBLE_EQ(r.Ideal, c.ideal) << c.model << " " << c.bpm;
    EXPECT_EQ(r.Clamped, c.clamped) << c.model << " " << c.bpm;
  }
}

TEST(Compute, SpeedsSnapToTheLogGrid) {
  auto phaser = *LookupModel("PHASER");
  auto r = phaser.Compute(100, *FindNote("1bar"), "");
  // Four beats of 600 ms make 2400 ms, and 1000 / 2400 = 0.41667 Hz.
  EXPECT_NEAR(r.Ideal, 0.41667, 1e-5);
  EXPECT_DOUBLE_EQ(r.Value, 0.42) << "grid point 0.41588, rounded";
  EXPECT_DOUBLE_EQ(r.Plays, 0.42);
  EXPECT_FALSE(r.Clamped);
  auto mood = *LookupModel("MOOD");
  // The exact rate is 128 / 60 = 2.133 Hz; the nearest grid point reads 2.14.
  EXPECT_DOUBLE_EQ(mood.Compute(128, *FindNote("1/4"), "").Value, 2.14);
  // A chorus asked for a rate above its range is held at 5 Hz.
  auto chorus = *LookupModel("CHORUS");
  // A sixteenth at 300 BPM lasts 50 ms, which asks for 20 Hz.
  auto fast = chorus.Compute(300, *FindNote("1/16"), "");
  EXPECT_DOUBLE_EQ(fast.Value, 5);
  EXPECT_TRUE(fast.Clamped);
  // The BPM is clamped first: NaN plays at 120.
  EXPECT_DOUBLE_EQ(LookupModel("TAPE-DL")->Compute(std::nan(""), *FindNote("1/8"), "").Value, 250);
}

}  // namespace
}  // namespace tovanel::tempo
