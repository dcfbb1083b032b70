#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rebalance {
namespace {

using std::string;
using Strings = std::vector<string>;

constexpr const char* kPlanBand = R"(band: Four
stage: {width_m: 6, depth_m: 4}
mix: {groups: [vox.bgv]}
musicians:
  - name: Ana
    sources:
      - {name: Lead, kind: vocal-mic, channel: 1}
      - {name: Keys, kind: keyboard, channel: 3}
  - name: Ben
    sources:
      - {name: BGV, kind: vocal-mic, channel: 2}
      - {name: Bass, kind: di, channel: 4}
)";

// Four channels on main 1 (faders 0, -3, -6, -10), each sending to matrix 4
// and bus 5; bus 6 named like the band's vocal group, fed by the two
// vocals.
class RebalancePlanTest : public stage_test::CacheServiceTest {
 protected:
  RebalancePlanTest() : CacheServiceTest("rebalance-plan") {
    Use(kPlanBand);
    const Strings names = {"Lead", "BGV", "Keys", "Bass"};
    const std::vector<double> faders = {0, -3, -6, -10};
    for (int ch = 1; ch <= 4; ++ch) {
      const string at = fmt::format("/ch/{}", ch);
      Put(at + "/name", names[ch - 1]);
      Put(at + "/fdr", faders[ch - 1]);
      Put(at + "/mute", 0.0);
      Put(at + "/main/1/on", 1.0);
      Put(at + "/main/1/lvl", 0.0);
      Put(at + "/send/MX4/on", 1.0);
      Put(at + "/send/MX4/lvl", -6.0);
      Put(at + "/send/5/on", 1.0);
      Put(at + "/send/5/lvl", -10.0);
      if (ch <= 2) {
        Put(at + "/send/6/on", 1.0);
        Put(at + "/send/6/lvl", 0.0);
      }
    }
    Put("/main/1/fdr", 0.0);
    Put("/mtx/4/name", string("Ben IEM"));
    Put("/mtx/4/fdr", -5.0);
    Put("/bus/5/name", string("Wedge 5"));
    Put("/bus/5/fdr", -2.0);
    Put("/bus/6/name", string("VOX.BGV"));
    Put("/bus/6/fdr", 0.0);
  }

  Planned Plan(levels::RebalanceRequest req) { return PlanRebalance(svc_, req); }
};

TEST_F(RebalancePlanTest, OptionsThatRuleEachOtherOut) {
  struct Case {
    levels::RebalanceRequest req;
    string err;
  };
  const Strings band = {"/ch/1", "/ch/2"};
  const std::vector<Case> cases = {
      {{.Members = band, .Target = {"/ch/1"}, .Delta = 3, .Reset = true, .Measure = true},
       "reset puts levels back as they were: there's nothing to measure"},
      {{.Members = band, .Target = {"/ch/1"}, .Delta = 3, .Measure = true, .Carve = true},
       "the meters read the whole signal, not one band, so they can't check making room: choose one or the other"},
      {{.Members = band, .Target = {"/ch/1"}, .Delta = 3, .KeepLoudness = true, .Measure = true},
       "keep loudness moves the shared bus while measuring corrects the members: choose one or the other"},
      {{.Members = band, .Target = {"/ch/1"}, .Measure = true}, "choose how far to move it"},
      {{.Members = band, .Target = {"/ch/1"}, .Delta = -1, .Carve = true},
       "making room works on a promote: choose a positive amount"},
      {{.Members = band, .Mix = "/mtx/4", .Target = {"/ch/1"}, .Delta = 2, .Carve = true},
       "making room dips the channels' EQ, which the house hears too: it isn't for a monitor mix"},
      {{.Members = band, .Mix = "/mtx/4", .Target = {"/ch/1"}, .Delta = 2, .ProtectMonitors = true},
       "protect monitors is for faders: a monitor mix's own sends are its mix"},
      {{.Members = band, .Target = {"/ch/1"}, .Delta = 2, .KeepLoudness = true, .ProtectMonitors = true},
       "keep loudness moves a shared bus, which may feed a monitor mix: choose one or the other"},
      {{.Members = band, .Target = {"/ch/1"}, .Reset = true, .ProtectMonitors = true},
       "reset isn't available with protect monitors"},
      {{.Set = "strings", .Target = {"/ch/1"}, .Delta = 1}, "no set called \"strings\""},
      {{.Delta = 1}, "choose the set: its members, or a set's name"},
      {{.Members = band, .Delta = 1}, "choose which member to promote"},
      {{.Members = band, .Mix = "/main/1", .Target = {"/ch/1"}, .Delta = 1},
       "/main/1 isn't a monitor mix (a matrix or a bus)"},
      {{.Members = {"/ch/1", "/mtx/4"}, .Target = {"/ch/1"}, .Delta = 1}, "/mtx/4 isn't a channel, aux, bus or main"},
      {{.Members = {"/ch/1", "/ch/9"}, .Target = {"/ch/1"}, .Delta = 1},
       "ch9: Tovanel hasn't read /ch/9/fdr from the console yet"},
      {{.Members = band, .Target = {"/ch/1"}, .Delta = 1, .Floor = 7.0},
       "the floor (+7.0 dB) must be below the ceiling (+6.0 dB)"},
  };
  for (const auto& c : cases) {
    Planned p = Plan(c.req);
    EXPECT_EQ(p.Err.Message(), c.err);
    EXPECT_FALSE(p.Plan) << c.err;
  }
}

TEST_F(RebalancePlanTest, TheSetNamesItsMembersAndTheTargetJoinsLast) {
  // A set by name wins over members given beside it.
  Planned p = Plan({.Set = "VOCALS", .Members = {"/ch/4"}, .Target = {"/ch/3"}, .Delta = 3});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Members, (Strings{"/ch/1", "/ch/2", "/ch/3"}));
  EXPECT_EQ(p.Plan->Words, "Keys up 3.0 dB against the vocals");
  EXPECT_EQ(p.Plan->Asked, 3);
  EXPECT_EQ(p.Plan->Achieved, 3);
  EXPECT_EQ(stage_test::ChangePaths(*p.Plan), Strings{"/ch/3/fdr"});

  // By members, each once; no label: "the others".
  p = Plan({.Members = {"/ch/2", "/ch/1", "/ch/2"}, .Target = {"/ch/4"}, .Delta = -2});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Members, (Strings{"/ch/2", "/ch/1", "/ch/4"}));
  EXPECT_EQ(p.Plan->Words, "Bass down 2.0 dB against the others");

  // The group bus's name is all capitals, so it stays as it is.
  p = Plan({.Set = "bus:/bus/6", .Target = {"/ch/1"}, .Delta = 1});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Words, "Lead up 1.0 dB against VOX.BGV");
}

TEST_F(RebalancePlanTest, ASetNamedTwiceTakesTheFirstForMembersAndName) {
  // Bus 7 is named like the built-in band set and fed by Lead and BGV only.
  Put("/bus/7/name", string("Band"));
  Put("/bus/7/fdr", 0.0);
  Use(R"(band: Four
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Lead, kind: vocal-mic, channel: 1}
      - {name: Keys, kind: keyboard, channel: 3}
)");
  Put("/ch/1/send/7/on", 1.0);
  Put("/ch/2/send/7/on", 1.0);
  auto sets = RebalanceSets(svc_);
  ASSERT_TRUE(sets);
  ASSERT_GE(sets->size(), 2u);
  EXPECT_EQ(sets->front().Key, "band");
  EXPECT_EQ(sets->back().Key, "bus:/bus/7");
  Planned p = Plan({.Set = "band", .Target = {"/ch/1"}, .Delta = 1});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Members, (Strings{"/ch/1", "/ch/3"})) << "the band's own set, named first";
  EXPECT_EQ(p.Plan->Words, "Lead up 1.0 dB against the band");
}

TEST_F(RebalancePlanTest, LimitsInAMonitorMix) {
  struct Case {
    std::optional<double> ceiling, floor;
    double delta;
    double lead, others;  // the sends after
  };
  // The sends start at -6 dB; the default ceiling in a mix is 0 dB. A
  // demote takes the target to the floor first, then the others rise.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 9, 0, -9},
      {12.0, std::nullopt, 9, 3, -6},
      {std::nullopt, -120.0, -90, -90, 0},
      {std::nullopt, std::nullopt, -90, -40, 0},
  };
  for (const auto& c : cases) {
    Planned p = Plan({.Members = {"/ch/1", "/ch/3"},
                      .Mix = "/mtx/4",
                      .Target = {"/ch/1"},
                      .Delta = c.delta,
                      .Ceiling = c.ceiling,
                      .Floor = c.floor});
    ASSERT_FALSE(p.Err) << p.Err.Message();
    ASSERT_EQ(p.Plan->Moves.size(), 2u);
    EXPECT_EQ(p.Plan->Moves[0].Path, "/ch/1/send/MX4/lvl");
    EXPECT_EQ(p.Plan->Moves[0].After, c.lead) << c.delta;
    EXPECT_EQ(p.Plan->Moves[1].After, c.others) << c.delta;
  }
  Planned p = Plan({.Members = {"/ch/1", "/ch/3"}, .Mix = "/mtx/4", .Target = {"/ch/1"}, .Delta = 3});
  ASSERT_TRUE(p.Plan);
  EXPECT_EQ(p.Plan->Words, "Lead up 3.0 dB against the rest of Ben IEM");
  ASSERT_EQ(p.Plan->Levels.size(), 1u);
  EXPECT_EQ(p.Plan->Levels[0].What, "Lead in Ben IEM");
  EXPECT_EQ(p.Plan->Levels[0].Delta, 3);

  // Keep loudness in a mix moves the mix's own fader, never above 0 dB.
  p = Plan({.Members = {"/ch/1", "/ch/3"}, .Mix = "/mtx/4", .Target = {"/ch/1"}, .Delta = 9, .KeepLoudness = true});
  ASSERT_TRUE(p.Plan) << p.Err.Message();
  ASSERT_EQ(p.Plan->Moves.size(), 3u);
  EXPECT_TRUE(p.Plan->Moves[2].Common);
  EXPECT_EQ(p.Plan->Moves[2].Path, "/mtx/4/fdr");
  EXPECT_LE(p.Plan->Moves[2].After, 0);
}

TEST_F(RebalancePlanTest, AnOffSendCountsAsOff) {
  Put("/ch/1/send/MX4/on", 0.0);
  Planned p = Plan({.Members = {"/ch/1", "/ch/3"}, .Mix = "/mtx/4", .Target = {"/ch/1"}, .Delta = 3});
  EXPECT_EQ(p.Err.Message(), "Lead is off: bring it up first");
  // As one of the others it stays put.
  p = Plan(
      {.Members = {"/ch/1", "/ch/3", "/ch/4"}, .Mix = "/mtx/4", .Target = {"/ch/3"}, .Delta = -3, .Ceiling = -6.0});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Moves[0].Note, "off");
  EXPECT_EQ(stage_test::ChangePaths(*p.Plan), (Strings{"/ch/3/send/MX4/lvl"}));
}

TEST_F(RebalancePlanTest, ResetWithNothingAndWithDipsOnly) {
  Planned p = Plan({.Members = {"/ch/1", "/ch/3"}, .Reset = true});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Words, "the balance is where it started");
  EXPECT_TRUE(p.Plan->Moves.empty());
  EXPECT_TRUE(p.Plan->Changes.empty());
  EXPECT_EQ(p.Plan->Token, "none");
  EXPECT_FALSE(p.Plan->CanReset);

  // A dip remembered for the set: the reset takes it out, nothing else.
  Put("/ch/3/eq/3g", -2.0);
  levels::CarveMemory dip{.Target = "/ch/1", .Kind = "vocal", .Depth = 2, .Was = {{"/ch/3/eq/3g", 0.0}}};
  svc_.State<BalanceMemory>().keepCarve(levels::setKey("", {"/ch/1/fdr", "/ch/3/fdr"}), dip);
  p = Plan({.Members = {"/ch/1", "/ch/3"}, .Reset = true});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Words, "take out the dips that made room");
  EXPECT_EQ(stage_test::ChangePaths(*p.Plan), Strings{"/ch/3/eq/3g"});
  EXPECT_TRUE(p.Plan->CanReset);
  EXPECT_TRUE(BalanceMoved(svc_, "", {"/ch/3", "/ch/1", "/ch/3"}));
  EXPECT_FALSE(BalanceMoved(svc_, "/mtx/4", {"/ch/1", "/ch/3"}));
  EXPECT_FALSE(BalanceMoved(svc_, "/mtx/9", {"/ch/1", "/ch/3"}));
}

TEST_F(RebalancePlanTest, ResetFromMemory) {
  svc_.State<BalanceMemory>().keepBalance(levels::setKey("", {"/ch/1/fdr", "/ch/3/fdr", "/ch/4/fdr"}),
                                          {{"/ch/1/fdr", -2}, {"/ch/3/fdr", -4}, {"/ch/4/fdr", -6}});
  Planned p = Plan({.Members = {"/ch/1", "/ch/3", "/ch/4"}, .Reset = true, .SetLabel = "the keys' set"});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Words, "back to where the keys' set started");
  ASSERT_EQ(p.Plan->Moves.size(), 3u);
  EXPECT_EQ(p.Plan->Moves[0].Delta, -2);
  EXPECT_EQ(p.Plan->Moves[1].Delta, 2);
  EXPECT_EQ(p.Plan->Moves[2].Delta, 4);
  EXPECT_EQ(p.Plan->Achieved, 0);
  EXPECT_TRUE(p.Plan->CanReset);
  EXPECT_EQ(stage_test::ChangePaths(*p.Plan), (Strings{"/ch/1/fdr", "/ch/3/fdr", "/ch/4/fdr"}));
  EXPECT_EQ(Plan({.Members = {"/ch/1", "/ch/3", "/ch/4"}, .Reset = true}).Plan->Token, p.Plan->Token)
      << "the same console plans to the same token";
}

TEST_F(RebalancePlanTest, AHalfDecibelDipIsShownButNotMade) {
  for (int ch : {3, 4}) {
    const string at = fmt::format("/ch/{}", ch);
    Put(at + "/eq/on", 1.0);
    Put(at + "/eq/mdl", string("STD"));
    for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
      Put(at + "/eq/" + b + "f", 1000.0);
      Put(at + "/eq/" + b + "q", 1.0);
      Put(at + "/eq/" + b + "g", 0.0);
    }
  }
  Planned p = Plan({.Members = {"/ch/1", "/ch/3", "/ch/4"}, .Target = {"/ch/1"}, .Delta = 0.5, .Carve = true});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  ASSERT_TRUE(p.Plan->Carve);
  EXPECT_EQ(p.Plan->Carve->Carved, (Strings{"Keys", "Bass"}));
  EXPECT_FALSE(p.Plan->carveMemory);
  EXPECT_EQ(stage_test::ChangePaths(*p.Plan), Strings{"/ch/1/fdr"}) << "the whole half decibel on the fader";
  EXPECT_EQ(p.Plan->Words, "Lead up 0.5 dB against the others");

  // A dip of 6 dB counts: the fader takes the rest, the EQ follows.
  p = Plan({.Members = {"/ch/1", "/ch/3", "/ch/4"}, .Target = {"/ch/1"}, .Delta = 8, .Carve = true});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Achieved, 8);
  EXPECT_EQ(p.Plan->Changes.front().Path, "/ch/1/fdr");
  EXPECT_EQ(std::get<double>(p.Plan->Changes.front().Value), 2);
  EXPECT_TRUE(p.Plan->carveMemory);
  EXPECT_EQ(p.Plan->Words, "Lead up 8.0 dB against the others, with a 6.0 dB dip at 2\u20134 kHz in Keys and Bass");
  // All of it in the dip: the words say only that.
  p = Plan({.Members = {"/ch/1", "/ch/3", "/ch/4"}, .Target = {"/ch/1"}, .Delta = 3, .Carve = true});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(p.Plan->Words, "make room for Lead: a 3.0 dB dip at 2\u20134 kHz in Keys and Bass");
}

TEST_F(RebalancePlanTest, ProtectMonitorsMovesTheHouseLeversOnly) {
  Planned p = Plan({.Members = {"/ch/1", "/ch/3"}, .Target = {"/ch/1"}, .Delta = 2, .ProtectMonitors = true});
  ASSERT_FALSE(p.Err) << p.Err.Message();
  EXPECT_EQ(stage_test::ChangePaths(*p.Plan), Strings{"/ch/1/main/1/lvl"});
  EXPECT_EQ(p.Plan->Moves[0].Paths, Strings{"/ch/1/main/1/lvl"});
  EXPECT_FALSE(p.Plan->Monitors.empty());
}

}  // namespace
}  // namespace tovanel::stage::rebalance
