/*
 * Pins down a treatment's error texts, ratio steps, setting order, level estimates, make-up
 * choice, equality and JSON form. Most tests run a table or a few hand-built treatments through
 * one method and compare exact results. Flat supplies a four-band EQ that passes Check and changes
 * no level, so a case can spoil one band and know that the fault comes from there.
 */
#include "internal/sourcetypes/treatment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace tovanel::sourcetypes {
namespace {

// NaN fails ordered comparisons, so it would slip through a range test written as "below the
// minimum or above the maximum".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<EQBand> Flat() { return {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}}; }

// The texts are compared word for word, so a change to a limit or to the wording in Check has to
// be made here as well.
TEST(Treatment, CheckGivesTheFirstFault) {
  struct Case {
    const char* name;
    Treatment t;
    const char* want;  // "" when it passes
  };
  // The position counts from 0 while the messages count from 1: at 1 is reported as "EQ band 2".
  auto eqWith = [](EQBand b, size_t at) {
    auto eq = Flat();
    eq[at] = b;
    return eq;
  };
  // A number out of range fails even when its part is off, but crossed cuts fail only with both
  // on. The band in "frequency before gain" breaks all three ranges and shows which is reported
  // first.
  const Case cases[] = {
      {"empty", {}, ""},
      {"low cut off but out of range", {.LowCut = Cut{false, 10}}, "the low cut is 20 to 2000 Hz"},
      {"low cut at both ends", {.LowCut = Cut{true, 20}, .HighCut = Cut{true, 20000}}, ""},
      {"high cut too high", {.HighCut = Cut{true, 20001}}, "the high cut is 50 to 20000 Hz"},
      {"cuts crossed", {.LowCut = Cut{true, 200}, .HighCut = Cut{true, 150}}, "the high cut should be above the low cut"},
      {"cuts equal", {.LowCut = Cut{true, 200}, .HighCut = Cut{true, 200}}, "the high cut should be above the low cut"},
      {"crossed, low cut off", {.LowCut = Cut{false, 200}, .HighCut = Cut{true, 150}}, ""},
      {"crossed, high cut off", {.LowCut = Cut{true, 200}, .HighCut = Cut{false, 150}}, ""},
      {"three bands", {.EQ = {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}}}, "the EQ has 4 bands, or none to leave it alone"},
      {"band frequency", {.EQ = eqWith({19, 0, 1}, 1)}, "EQ band 2: the frequency is 20 Hz to 20 kHz"},
      {"band gain", {.EQ = eqWith({100, 15.5, 1}, 2)}, "EQ band 3: the gain is -15 to +15 dB"},
      {"band Q", {.EQ = eqWith({100, 0, 0.43}, 3)}, "EQ band 4: the width (Q) is 0.44 to 10"},
      {"frequency before gain", {.EQ = eqWith({10, 20, 0}, 0)}, "EQ band 1: the frequency is 20 Hz to 20 kHz"},
      {"threshold", {.Comp = sourcetypes::Comp{false, 1, 4, 0}}, "the compressor's threshold is -60 to 0 dB"},
      {"ratio", {.Comp = sourcetypes::Comp{true, -20, 1, 0}}, "the compressor's ratio is 1.1:1 to 100:1"},
      {"make-up", {.Comp = sourcetypes::Comp{true, -20, 4, 24.5}}, "the compressor's make-up is -6 to +24 dB"},
      {"compressor at its ends", {.Comp = sourcetypes::Comp{true, -60, 100, -6}}, ""},
      // Numbers that are not finite are outside every range, so none reaches
      // the console or the store file.
      {"NaN low cut", {.LowCut = Cut{true, kNaN}}, "the low cut is 20 to 2000 Hz"},
      {"infinite high cut", {.HighCut = Cut{true, kInf}}, "the high cut is 50 to 20000 Hz"},
      {"NaN gain", {.EQ = eqWith({100, kNaN, 1}, 0)}, "EQ band 1: the gain is -15 to +15 dB"},
      {"NaN Q", {.EQ = eqWith({100, 0, kNaN}, 1)}, "EQ band 2: the width (Q) is 0.44 to 10"},
      {"NaN threshold", {.Comp = sourcetypes::Comp{true, kNaN, 4, 0}}, "the compressor's threshold is -60 to 0 dB"},
      {"NaN ratio", {.Comp = sourcetypes::Comp{true, -20, kNaN, 0}}, "the compressor's ratio is 1.1:1 to 100:1"},
      {"-inf make-up", {.Comp = sourcetypes::Comp{true, -20, 4, -kInf}}, "the compressor's make-up is -6 to +24 dB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.Check().Message(), c.want) << c.name;
  }
}

TEST(Treatment, RatioSnapsToTheNearestStepAndTheLowerOnATie) {
  // 6, 15, 2.75, 8.5, 35 and 75 lie exactly halfway between two steps; 35, for one, is 15 from
  // both 20 and 50. 1 and 1000 lie beyond the ends.
  const std::pair<double, double> cases[] = {{6, 5},       {15, 10}, {2.2, 2}, {1.1, 1.1}, {100, 100}, {1, 1.1},
                                             {2.75, 2.5}, {8.5, 7},  {9, 10},  {35, 20},   {75, 50},   {1000, 100}};
  for (auto [in, want] : cases) EXPECT_EQ(SnapRatio(in), want) << in;
}

TEST(Treatment, SettingsInTableOrder) {
  // Chosen to reach the special cases: the high cut is off, so flt/hcf must be missing; band 3 has
  // no gain but is still written in full; and the ratio 6 has to come out as 5.
  Treatment t{.LowCut = Cut{true, 80},
              .HighCut = Cut{false, 12000},
              .EQ = {{60, 2, 1.4}, {350, -3, 1.5}, {2000, 0, 1}, {4000, 2, 1.5}},
              .Comp = sourcetypes::Comp{true, -20, 6, 0}};
  std::vector<std::string> got;
  // The dump keeps the number's kind visible: a switch reads 1 and a value reads 80.0, so a switch
  // sent as a double would fail here.
  for (const auto& s : t.Settings()) got.push_back(s.Set + "=" + s.To.Get().dump() + (s.Why.empty() ? "" : " (" + s.Why + ")"));
  const std::vector<std::string> want = {
      "flt/lc=1 (the source type's low cut)",
      "flt/lcf=80.0",
      "flt/hc=0 (the source type's high cut)",
      "eq/on=1 (the source type's EQ)",
      "eq/1g=2.0", "eq/1f=60.0", "eq/1q=1.4",
      "eq/2g=-3.0", "eq/2f=350.0", "eq/2q=1.5",
      "eq/3g=0.0", "eq/3f=2000.0", "eq/3q=1.0",
      "eq/4g=2.0", "eq/4f=4000.0", "eq/4q=1.5",
      "dyn/on=1 (the source type's compression)",
      "dyn/thr=-20.0",
      "dyn/ratio=5.0",
      "dyn/gain=0.0 (make-up: puts back what the compressor takes off)",
  };
  EXPECT_EQ(got, want);

  EXPECT_TRUE(Treatment{}.Settings().empty());
  // Switched off: only the switch. An EQ that is not four bands: nothing.
  Treatment off{.EQ = {{100, 3, 1}}, .Comp = sourcetypes::Comp{false, -20, 3, 0}};
  auto s = off.Settings();
  // ASSERT rather than EXPECT, because s[0] below must not be read from an empty list.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Set, "dyn/on");
  EXPECT_EQ(s[0].To.Get(), base::Json(0));
}

TEST(Treatment, LevelChange) {
  // At crest 12 the body sits at -18, 12 dB over this threshold, and 4:1 takes off 9 dB.
  const sourcetypes::Comp comp{true, -30, 4, 0};
  struct Case {
    const char* name;
    Treatment t;
    double crest;
    double want;
  };
  // In the +6 dB case, Q 0.7 is about 1.92 octaves of 8.64, a share of 0.22; the band adds 2.98
  // times that to the power, and 1.66 is 2.2 dB. In "bass standard" the EQ adds about 0.35 dB, the
  // compressor takes 2.25 and the make-up returns 2, which leaves 0.1.
  const Case cases[] = {
      {"empty", {}, 12, 0},
      {"flat bands, whatever the cuts", {.LowCut = Cut{true, 300}, .HighCut = Cut{true, 1000}, .EQ = Flat()}, 12, 0},
      {"compressor over the body", {.Comp = comp}, 12, -9},
      {"crest 0 taken as 12", {.Comp = comp}, 0, -9},
      {"crest NaN taken as 12", {.Comp = comp}, kNaN, -9},
      {"body under the threshold: the make-up alone", {.Comp = sourcetypes::Comp{true, -16, 4, 1.5}}, 18, 1.5},
      {"compressor off", {.Comp = sourcetypes::Comp{false, -30, 4, 6}}, 12, 0},
      {"one band of +6 dB", {.EQ = {{1000, 6, 0.7}, {100, 0, 1}, {5000, 0, 1}, {8000, 0, 1}}}, 12, 2.2},
      {"EQ of three bands counts nothing", {.EQ = {{1000, 6, 0.7}, {100, 0, 1}, {5000, 0, 1}}}, 12, 0},
      {"bass standard",
       {.LowCut = Cut{true, 35},
        .HighCut = Cut{false, 20000},
        .EQ = {{80, 2, 1.2}, {250, -2, 1.5}, {800, 0, 1}, {2500, 1.5, 1.5}},
        .Comp = sourcetypes::Comp{true, -20, 4, 2}},
       10,
       0.1},
  };
  // Exact comparison of doubles works because LevelChange returns a whole number divided by 10,
  // the same double as the literal.
  for (const auto& c : cases) EXPECT_EQ(c.t.LevelChange(c.crest), c.want) << c.name;

  // A total that rounds to nothing from below is 0, not -0.
  Treatment tiny{.Comp = sourcetypes::Comp{true, -20, 4, -0.01}};
  // The body at -21 is under the threshold of -20, so only the make-up of -0.01 remains, and it
  // would round to -0.
  EXPECT_FALSE(std::signbit(tiny.LevelChange(18)));
}

TEST(Treatment, BalancedChoosesTheMakeupInHalfDecibels) {
  Treatment bass{.LowCut = Cut{true, 35},
                 .EQ = {{80, 2, 1.2}, {250, -2, 1.5}, {800, 0, 1}, {2500, 1.5, 1.5}},
                 .Comp = sourcetypes::Comp{true, -20, 4, 7}};
  Treatment b = bass.Balanced(10);
  // With the make-up of 7 set aside the level is -1.9 dB, and the nearest half-dB step that
  // offsets it is 2.
  EXPECT_EQ(b.Comp->MakeupDB, 2);
  EXPECT_EQ(bass.Comp->MakeupDB, 7);  // the one given is not changed
  EXPECT_TRUE(b.LowCut == bass.LowCut && b.EQ == bass.EQ);

  // Held to -6 ... +24 dB.
  Treatment hard{.Comp = sourcetypes::Comp{true, -60, 100, 0}};
  // The body is 42 dB over the threshold and 100:1 takes off 41.58, so the 41.5 dB wanted is held
  // to 24.
  EXPECT_EQ(hard.Balanced(12).Comp->MakeupDB, 24);
  Treatment loud{.EQ = {{1000, 15, 0.44}, {2000, 15, 0.44}, {4000, 15, 0.44}, {8000, 15, 0.44}},
                 .Comp = sourcetypes::Comp{true, 0, 2, 0}};
  // Four wide +15 dB bands raise the level by about 16 dB, and the threshold of 0 is never
  // reached, so the make-up stops at its lower end.
  EXPECT_EQ(loud.Balanced(12).Comp->MakeupDB, -6);

  // Nothing to balance with.
  Treatment none{.EQ = {{1000, 6, 0.7}, {100, 0, 1}, {5000, 0, 1}, {8000, 0, 1}}};
  EXPECT_TRUE(none.Balanced(12).Equal(none));
  Treatment off{.Comp = sourcetypes::Comp{false, -30, 4, 3}};
  // A compressor that is off keeps its stored make-up of 3 rather than having it recalculated.
  EXPECT_TRUE(off.Balanced(12).Equal(off));
}

TEST(Treatment, EqualTellsAbsentFromSwitchedOff) {
  Treatment a{.LowCut = Cut{true, 80}};
  Treatment b = a;
  EXPECT_TRUE(a.Equal(b));
  // A cut that is present but off still writes its switch to the console; an absent one writes
  // nothing.
  b.HighCut = Cut{false, 20000};
  EXPECT_FALSE(a.Equal(b));
  b = a;
  // No tolerance: the smallest difference a double can hold counts.
  b.LowCut->Hz = 80.0000001;
  EXPECT_FALSE(a.Equal(b));
  // Flat bands still write 13 settings, so they are not the same as no EQ.
  EXPECT_FALSE(Treatment{.EQ = Flat()}.Equal(Treatment{}));
}

TEST(Treatment, JSONLeavesAbsentPartsOut) {
  base::Json j = Treatment{};
  EXPECT_EQ(j.dump(), "{}");
  // Make-up 0 is to be left out of the JSON, while the low cut's "on": false has to stay.
  Treatment t{.LowCut = Cut{false, 80}, .EQ = Flat(), .Comp = sourcetypes::Comp{true, -20, 3, 0}};
  j = t;
  EXPECT_EQ(j.dump(),
            R"({"low_cut":{"on":false,"hz":80.0},"eq":[{"hz":100.0,"gain_db":0.0,"q":1.0},{"hz":500.0,"gain_db":0.0,"q":1.0},)"
            R"({"hz":2500.0,"gain_db":0.0,"q":1.0},{"hz":8000.0,"gain_db":0.0,"q":1.0}],"comp":{"on":true,"threshold_db":-20.0,"ratio":3.0}})");
  // The make-up that was left out comes back as 0, so the round trip loses nothing.
  EXPECT_TRUE(j.get<Treatment>().Equal(t));
}

}  // namespace
}  // namespace tovanel::sourcetypes
