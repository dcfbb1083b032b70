/*
 * Checks the planner from outside: made-up rooms go through PlanCorrection, and the chosen EQ, the
 * curves, the reliability flags and the refusals are compared with fixed numbers. plannerRoom
 * builds the level lists and plannerBand turns a frequency into the index at which the result's
 * lists hold it. Most expected values are compared exactly, so a change in the planner's rounding
 * shows up here as well as a change in its choices. The last tests cover the words for a frequency
 * and the check that saved bands must pass.
 */
#include "internal/stage/tuner/planner.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/stage/words.h"

namespace tovanel::stage::tuner {
namespace {

// 24 levels of 0 dB with the given bands (Hz) set.
std::vector<double> plannerRoom(const std::map<double, double>& at = {}, double rest = 0) {
  // Keys have to equal a value of kTunerBands exactly: the loop walks the table and looks each
  // centre up, so a key such as 150 would be dropped without a word. With {{160, 6}} the result is
  // 6 at 160 Hz and rest everywhere else.
  std::vector<double> out;
  for (double hz : kTunerBands) out.push_back(at.contains(hz) ? at.at(hz) : rest);
  return out;
}

// hz must be a band centre. For anything else std::find returns the end, and the index would be
// one past the last level.
size_t plannerBand(double hz) {
  return static_cast<size_t>(std::find(kTunerBands.begin(), kTunerBands.end(), hz) - kTunerBands.begin());
}

TEST(PlanCorrection, Rooms) {
  struct Case {
    std::string name;
    std::vector<std::vector<double>> positions;
    std::string target;
    std::vector<floor::EQBand> eq;
    std::map<double, double> measured, after;  // checked bands only
  };
  // Measured is relative to the midrange, which explains the odd numbers. In the narrow dip, one
  // band at -10 dB pulls the midrange reference down by 0.8 dB, so untouched bands read 0.8 and
  // the dip reads -9.2. The boom at 160 Hz leaves the reference alone: 6 dB stays 6, the cut of
  // 5.5 leaves 0.5, and its skirts take 125 and 200 Hz slightly below zero. The flat room at -20
  // dB still reads 0, so overall loudness doesn't matter.
  const std::vector<Case> cases = {
      {"a flat room", {plannerRoom()}, "flat", {}, {{63, 0}, {1000, 0}, {12500, 0}}, {{63, 0}, {12500, 0}}},
      {"a flat room for natural",
       {plannerRoom({}, -20)},
       "natural",
       {{10000, -3, 0.7, "brittle"}},
       {{1000, 0}},
       {{10000, -3}, {8000, -2.7}, {12500, -2.7}}},
      {"boom at 160 Hz",
       {plannerRoom({{160, 6}})},
       "flat",
       {{160, -5.5, 6, "boomy"}},
       {{160, 6}, {125, 0}},
       {{160, 0.5}, {125, -0.6}, {200, -0.7}}},
      {"a narrow dip is left", {plannerRoom({{630, -10}})}, "flat", {}, {{630, -9.2}, {500, 0.8}, {63, 0.8}}, {}},
      {"a wide dip gets at most 3 dB",
       {plannerRoom({{500, -3}, {630, -5}, {800, -3}})},
       "flat",
       {{630, 3, 2.8, "hollow"}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto got = PlanCorrection(c.positions, std::nullopt, c.target);
    // The size is asserted before the loop below indexes EQ, so a plan with too few bands fails
    // here and isn't read past its end.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_EQ(got->EQ.size(), c.eq.size()) << c.name;
    for (size_t i = 0; i < c.eq.size(); ++i) {
      EXPECT_EQ(got->EQ[i].Hz, c.eq[i].Hz) << c.name;
      EXPECT_EQ(got->EQ[i].GainDB, c.eq[i].GainDB) << c.name;
      EXPECT_EQ(got->EQ[i].Q, c.eq[i].Q) << c.name;
      EXPECT_EQ(got->EQ[i].Why, c.eq[i].Why) << c.name;
    }
    for (const auto& [hz, db] : c.measured) EXPECT_EQ(got->Measured[plannerBand(hz)], db) << c.name << " " << hz;
    for (const auto& [hz, db] : c.after) EXPECT_EQ(got->After[plannerBand(hz)], db) << c.name << " " << hz;
    // With no EQ there is nothing to predict, so both curves have to be identical in every band,
    // not just in the listed ones.
    if (c.eq.empty()) {
      EXPECT_EQ(got->After, got->Measured) << c.name;
    }
    EXPECT_EQ(got->Positions, 1) << c.name;
    EXPECT_EQ(got->SpreadDB, 0) << c.name;
    EXPECT_EQ(got->Target, c.target);
    EXPECT_EQ(got->Bands.size(), 24u);
  }
}

TEST(PlanCorrection, NaturalTargetCurve) {
  auto c = PlanCorrection({plannerRoom()}, std::nullopt, "natural");
  ASSERT_TRUE(c);
  // The target is also taken relative to its own midrange. The part that falls above 1 kHz lowers
  // that reference, so the level part sits at 0.5 and not at 0.
  for (double hz : {63.0, 500.0, 1000.0}) EXPECT_EQ(c->TargetDB[plannerBand(hz)], 0.5) << hz;
  // The curve drops about 1 dB per octave above 1 kHz: 2000 Hz is one octave up and reads -0.5,
  // 4000 Hz is two and reads -1.5.
  const std::map<double, double> above = {{1250, 0.2}, {1600, -0.1}, {2000, -0.5}, {4000, -1.5}, {12500, -3.1}};
  for (const auto& [hz, db] : above) EXPECT_EQ(c->TargetDB[plannerBand(hz)], db) << hz;
  auto flat = PlanCorrection({plannerRoom()}, std::nullopt, "flat");
  EXPECT_EQ(flat->TargetDB, std::vector<double>(24, 0));
}

TEST(PlanCorrection, BoostsOnlyInsideAndNotTooDeep) {
  // The first two rooms lack level at the bottom and top ends of the range, the third has a dip
  // that is wide but 14 to 16 dB deep. None may get a boost, unlike the 3 to 5 dB dip around 630
  // Hz in the Rooms test. Cuts are still allowed, and a plan without bands passes too.
  for (const auto& room : {plannerRoom({{63, -6}, {80, -6}}), plannerRoom({{10000, -6}, {12500, -6}}),
                           plannerRoom({{500, -14}, {630, -16}, {800, -14}})}) {
    auto c = PlanCorrection({room}, std::nullopt, "flat");
    ASSERT_TRUE(c);
    for (const auto& b : c->EQ) EXPECT_LE(b.GainDB, 0) << b.Hz;
  }
}

TEST(PlanCorrection, TheFloorDecidesWhatIsReliable) {
  // 6 dB of boom at 160 Hz, but the room is only 9.9 dB above its noise there.
  auto room = plannerRoom({{160, 6}});
  // The floor at 160 Hz is 6 - 9.9 = -3.9 dB, while the other bands have 40 dB of room above
  // theirs. Together with the 10.05 dB that passes in PositionsAreAveragedAsPowers, this pins the
  // limit between 9.9 and 10.05 dB.
  auto floor = plannerRoom({{160, 6 - 9.9}}, -40);
  auto c = PlanCorrection({room}, floor, "flat");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Reliable[plannerBand(160)]);
  EXPECT_TRUE(c->Reliable[plannerBand(125)]);
  // The boom is the one thing to correct here, so once its band is unreliable no EQ is left.
  EXPECT_TRUE(c->EQ.empty());

  // Every band too near the floor: nothing to do.
  auto quiet = PlanCorrection({plannerRoom({{630, -10}})}, plannerRoom({}, -5), "flat");
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->EQ.empty());
  EXPECT_EQ(quiet->After, quiet->Measured);
  EXPECT_EQ(std::count(quiet->Reliable.begin(), quiet->Reliable.end(), true), 0);
}

TEST(PlanCorrection, UnreliableBandsStillShowTheEffect) {
  // A cut at 160 Hz reaches 200 Hz, which is under the floor.
  auto floor = plannerRoom({{200, -5}}, -40);
  // 200 Hz is only 5 dB above its floor and so can't ask for a correction, but the cut placed at
  // 160 Hz lowers it all the same, and After has to show that.
  auto c = PlanCorrection({plannerRoom({{160, 6}})}, floor, "flat");
  ASSERT_TRUE(c);
  ASSERT_FALSE(c->EQ.empty());
  EXPECT_FALSE(c->Reliable[plannerBand(200)]);
  EXPECT_LT(c->After[plannerBand(200)], c->Measured[plannerBand(200)]);
}

TEST(PlanCorrection, PositionsAreAveragedAsPowers) {
  const auto loud = plannerRoom(), soft = plannerRoom({}, -3);
  auto c = PlanCorrection({loud, soft}, std::nullopt, "flat");
  ASSERT_TRUE(c);
  // The spread is the distance between the two positions, 0 and -3 dB; the Rooms test expects 0
  // for a single position.
  EXPECT_EQ(c->SpreadDB, 3);
  EXPECT_EQ(c->Positions, 2);
  // The energy average is -1.25 dB: 10.05 dB above this floor, where the
  // mean of the levels (-1.5 dB) would be 9.8.
  auto above = PlanCorrection({loud, soft}, plannerRoom({}, -11.3), "flat");
  ASSERT_TRUE(above);
  EXPECT_EQ(std::count(above->Reliable.begin(), above->Reliable.end(), true), 24);
}

TEST(PlanCorrection, Refusals) {
  struct Case {
    std::vector<std::vector<double>> positions;
    std::optional<std::vector<double>> floor;
    std::string target, err;
  };
  // The first case is wrong twice, with no positions and a misspelt target, and so fixes which
  // complaint comes first. The second shows that the target is matched with its case. Positions
  // are counted from 1 in the message.
  const std::vector<Case> cases = {
      {{}, std::nullopt, "Natural", "measure at least one position first"},
      {{plannerRoom()}, std::nullopt, "Natural", R"(target should be natural or flat, not "Natural")"},
      {{plannerRoom()}, std::nullopt, "", R"(target should be natural or flat, not "")"},
      {{plannerRoom(), std::vector<double>(23)}, std::nullopt, "flat",
       "position 2 has 23 levels, not one for each of the 24 bands"},
      {{plannerRoom()}, std::vector<double>(25), "flat", "the room's noise has 25 levels, not one for each of the 24 bands"},
  };
  for (const auto& c : cases) {
    auto got = PlanCorrection(c.positions, c.floor, c.target);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

TEST(PlanCorrection, JSON) {
  auto c = PlanCorrection({plannerRoom({{160, 6}})}, std::nullopt, "flat");
  ASSERT_TRUE(c);
  base::Json j = *c;
  EXPECT_EQ(base::MarshalJSON(j["eq"]).value_or(""), R"([{"hz":160,"gain_db":-5.5,"q":6,"why":"boomy"}])");
  EXPECT_FALSE(j.contains("check"));
  // "target" comes first as in Correction::Fields(); sorted keys would begin with "after".
  EXPECT_EQ(j.begin().key(), "target");
}

TEST(SoundWord, Regions) {
  struct Case {
    double hz;
    std::string cut, boost;
  };
  // 119 and 120 Hz sit on either side of a border and show that a region includes its lower edge.
  const std::vector<Case> cases = {
      {63, "boom and rumble", "thin low end"}, {119, "boom and rumble", "thin low end"}, {120, "boomy", "thin"},
      {300, "boxy, muddy", "hollow"},          {800, "honky, nasal", "distant"},         {2000, "harsh", "dull"},
      {5000, "sharp, sibilant", "dark"},       {10000, "brittle", "no air"},             {12500, "brittle", "no air"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(soundWord(c.hz, true), c.cut) << c.hz;
    EXPECT_EQ(soundWord(c.hz, false), c.boost) << c.hz;
  }
}

TEST(CorrectionBandsProblem, WhatThePlannerCouldMake) {
  struct Case {
    std::vector<floor::EQBand> bands;
    std::string problem;
  };
  // A band that passes every check, so that seven copies of it can fail on their number alone.
  // Each later case breaks one rule: 150 Hz lies between two centres, 40 and -9.5 dB are beyond
  // either end of the gain range, and 10 is no Q of the set.
  const floor::EQBand ok{.Hz = 160, .GainDB = -5.5, .Q = 6};
  const std::vector<Case> cases = {
      {{}, ""},
      {{ok, {.Hz = 630, .GainDB = 3, .Q = 2.8}}, ""},
      {std::vector<floor::EQBand>(7, ok), "it has 7 bands, and a room correction has at most 6"},
      {{{.Hz = 150, .GainDB = -3, .Q = 1}}, "its band at 150 Hz isn't on one of the tuner's band centres"},
      {{{.Hz = 160, .GainDB = 40, .Q = 1}}, "its band at 160 Hz has a gain outside \u22129 to +3 dB"},
      {{{.Hz = 160, .GainDB = -9.5, .Q = 1}}, "its band at 160 Hz has a gain outside \u22129 to +3 dB"},
      {{{.Hz = 160, .GainDB = -3, .Q = 10}}, "its band at 160 Hz has a Q the tuner doesn't use"},
  };
  for (const auto& c : cases) EXPECT_EQ(CorrectionBandsProblem(c.bands), c.problem);
}

}  // namespace
}  // namespace tovanel::stage::tuner
