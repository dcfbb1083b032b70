/*
 * Drives the level rules with invented reports at chosen times. Tests pass Apply strips at offsets
 * from t0 and query at explicit times, so nothing sleeps and the edges of a hold time can be hit
 * to the millisecond. History, timers and last_ carry over from one Apply to the next, so the
 * order of reports within a test matters; the fixture gives each test a fresh state.
 */
#include "internal/meters/levels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovanel::meters {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A report of n strips, every strip silent except as set.
std::vector<StripWords> Strips(size_t n, double in = kSilenceDB, double out = kSilenceDB) {
  return std::vector<StripWords>(n, StripWords{in, out, kSilenceDB, kSilenceDB, kSilenceDB, kSilenceDB});
}

class LevelsTest : public ::testing::Test {
 protected:
  // Must not be the zero time, which LevelState reads as no report yet.
  base::Time t0 = base::Time::FromUnix(1'800'000'000);
  base::Time At(base::Duration d) const { return t0.Add(d); }
  LevelState lv;
};

TEST_F(LevelsTest, NothingBeforeTheFirstReport) {
  EXPECT_FALSE(lv.Live(t0));
  EXPECT_FALSE(lv.Channels(t0));
  EXPECT_FALSE(lv.Channel(1, t0));
  EXPECT_FALSE(lv.Aux(1, t0));
  EXPECT_FALSE(lv.Window(1, 1s, t0));
  // Mains has no empty optional to return: Known being false is how it says there is no answer.
  EXPECT_EQ(lv.Mains(t0), MainsState{});
}

TEST_F(LevelsTest, SilentStrip) {
  lv.Apply(Strips(52), t0);
  auto l = lv.Channel(1, t0);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->In, -144);
  EXPECT_EQ(l->Peak, -100);
  EXPECT_FALSE(l->Signal);
  EXPECT_FALSE(l->Clip);
  EXPECT_EQ(l->Updated, t0);
}

TEST_F(LevelsTest, QueriesOutsideTheirRange) {
  // All 52 strips are fresh here, so an empty answer below comes from the range check and not from
  // age.
  lv.Apply(Strips(52), t0);
  EXPECT_FALSE(lv.Channel(0, t0));
  EXPECT_FALSE(lv.Channel(41, t0));
  EXPECT_FALSE(lv.Aux(0, t0));
  EXPECT_FALSE(lv.Aux(9, t0));
  EXPECT_FALSE(lv.Window(0, 1s, t0));
  EXPECT_FALSE(lv.Window(41, 1s, t0));
  EXPECT_TRUE(lv.Channel(40, t0));
  EXPECT_TRUE(lv.Aux(8, t0));
  auto all = lv.Channels(t0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 40u);  // never 52
}

TEST_F(LevelsTest, StaleAfterOneSecond) {
  lv.Apply(Strips(52), t0);
  EXPECT_TRUE(lv.Channel(1, At(1s)));
  EXPECT_FALSE(lv.Channel(1, At(1s + 1ms)));
  EXPECT_FALSE(lv.Channels(At(2s)));
}

TEST_F(LevelsTest, ReportOfFortyStripsLeavesAuxAndMains) {
  lv.Apply(Strips(52, -10, -10), t0);
  // Covers indexes 0 to 39, so aux 1 at index 40 keeps both its level and its Updated of t0.
  lv.Apply(Strips(40, -20, -20), At(600ms));
  EXPECT_EQ(lv.Channel(1, At(600ms))->In, -20);
  EXPECT_EQ(lv.Aux(1, At(600ms))->In, -10);  // as it was
  // Over a second after the aux strip was set, it is gone while channels answer.
  lv.Apply(Strips(40, -20, -20), At(1200ms));
  EXPECT_TRUE(lv.Channel(1, At(1200ms)));
  EXPECT_FALSE(lv.Aux(1, At(1200ms)));
}

TEST_F(LevelsTest, PeakHoldsThreeSeconds) {
  lv.Apply(Strips(40, -10), t0);
  lv.Apply(Strips(40, -60), At(1s));
  EXPECT_EQ(lv.Channel(1, At(1s))->Peak, -10);
  lv.Apply(Strips(40, -60), At(3s));
  EXPECT_EQ(lv.Channel(1, At(3s))->Peak, -10);  // exactly 3 s old: kept
  // One millisecond past the hold drops the -10 reading of t0; the readings left are all -60.
  lv.Apply(Strips(40, -60), At(3001ms));
  EXPECT_EQ(lv.Channel(1, At(3001ms))->Peak, -60);
}

TEST_F(LevelsTest, SignalNeedsThreeHundredMillisecondsAbove) {
  struct Step {
    base::Duration at;
    double in;
    bool signal;
  };
  // The count starts at 0 ms and completes at 300 ms. The -50 at 400 ms clears it, so it starts
  // again at 500 ms and completes at 800 ms.
  for (const Step& s : {Step{0ms, -40, false}, Step{100ms, -40, false}, Step{299ms, -30, false},
                        Step{300ms, -30, true}, Step{400ms, -50, false},  // at -50: not above
                        Step{500ms, -49, false}, Step{800ms, -49, true}}) {
    lv.Apply(Strips(40, s.in), At(s.at));
    EXPECT_EQ(lv.Channel(1, At(s.at))->Signal, s.signal) << s.at.count();
  }
}

TEST_F(LevelsTest, ClipHoldsTwoSeconds) {
  struct Step {
    base::Duration at;
    double in;
    bool clip;
  };
  // -0.6 misses the threshold and -0.5 at 100 ms meets it. At 2099 ms the clip is 1999 ms old and
  // still shown; at 2100 ms it is exactly 2 s old and over.
  for (const Step& s : {Step{0ms, -0.6, false}, Step{100ms, -0.5, true}, Step{1s, -20, true},
                        Step{2099ms, -20, true}, Step{2100ms, -20, false}, Step{2200ms, 3, true}}) {
    lv.Apply(Strips(40, s.in), At(s.at));
    EXPECT_EQ(lv.Channel(1, At(s.at))->Clip, s.clip) << s.at.count();
  }
}

TEST_F(LevelsTest, WindowCountsBackFromTheLastReport) {
  for (int i = 0; i < 5; ++i) lv.Apply(Strips(40, -10.0 - i), At(i * 500ms));
  // Reports at 0, .5, 1, 1.5, 2 s; the last one at 2 s.
  EXPECT_THAT(*lv.Window(1, 1s, At(2s)), ElementsAre(-13, -14));
  // The -12 reading lies exactly 1 s before the last report: a 1 s window leaves it out, one
  // millisecond more takes it in.
  EXPECT_THAT(*lv.Window(1, 1001ms, At(2s)), ElementsAre(-12, -13, -14));
  EXPECT_EQ(lv.Window(1, 10s, At(2s))->size(), 5u);
  EXPECT_FALSE(lv.Window(1, 1s, At(3500ms)));
}

TEST_F(LevelsTest, MainsPassing) {
  // Mains never reported: not known.
  lv.Apply(Strips(40, -10, -10), t0);
  // Out is -10 on the channels alone; the mains' Updated is still zero, so Known stays false
  // although reports are live.
  EXPECT_EQ(lv.Mains(t0), MainsState{});

  // Index 48 is main 1 and 49 is main 2. The other strips stay silent, so mains 3 and 4 never
  // pass.
  auto report = [&](double main1, double main2, base::Duration at) {
    auto s = Strips(52);
    s[48].Out = main1;
    s[49].Out = main2;
    lv.Apply(s, At(at));
  };
  // Both counts start at 0 s, so the mains are known at once but pass only from 3 s.
  report(-20, -20, 0s);
  EXPECT_EQ(lv.Mains(t0), (MainsState{0, 0, false, true}));
  report(-20, -20, 2999ms);
  EXPECT_FALSE(lv.Mains(At(2999ms)).Passing);
  report(-20, -20, 3s);
  EXPECT_EQ(lv.Mains(At(3s)), (MainsState{1, -20, true, true}));  // the lowest-numbered main
  // One report at or below -50 restarts main 1's count; main 2 goes on.
  report(-50, -25, 3500ms);
  EXPECT_EQ(lv.Mains(At(3500ms)), (MainsState{2, -25, true, true}));
  // Main 1 starts a new count at 4 s and main 2 loses its own, so neither passes although both are
  // fresh.
  report(-10, -60, 4s);
  EXPECT_EQ(lv.Mains(At(4s)), (MainsState{0, 0, false, true}));
  // The count runs on across the 3 s without reports: 7 s less 4 s just meets the hold.
  report(-10, -60, 7s);
  EXPECT_EQ(lv.Mains(At(7s)), (MainsState{1, -10, true, true}));
  EXPECT_EQ(lv.Mains(At(8100ms)), MainsState{});  // no report for over a second
}

}  // namespace
}  // namespace tovanel::meters
