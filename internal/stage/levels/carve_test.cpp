/*
 * Runs the carve planner on small models built from path and value pairs, with no console
 * involved. carveStrip writes the EQ of one channel, carveModel joins such parts into a model, and
 * carveMember names the channel's fader as a member of the set. The tests cover the band table and
 * the guess of the source kind, then single plans with their skip reasons, and then a sequence of
 * two steps and a reset. In that sequence withChanges stands in for the console taking over each
 * plan before the next is made.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {
namespace {

using std::string;
using Strings = std::vector<string>;
using Pairs = std::vector<std::pair<string, assistant::Value>>;

// A channel with a standard EQ, on or off, flat but for the gains given.
Pairs carveStrip(int ch, string name, bool on, std::map<string, double> gains = {}) {
  const string at = fmt::format("/ch/{}", ch);
  Pairs out = {{at + "/name", std::move(name)}, {at + "/eq/on", on ? 1.0 : 0.0}, {at + "/eq/mdl", string("STD")}};
  // Every band gets a frequency, a Q and a gain, because eqCut refuses a band with a value it
  // can't read. The starting 1000 Hz and Q of 1 are what the reset test expects back.
  for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
    out.emplace_back(at + "/eq/" + b + "f", 1000.0);
    out.emplace_back(at + "/eq/" + b + "q", 1.0);
    out.emplace_back(at + "/eq/" + b + "g", gains.contains(b) ? gains[b] : 0.0);
  }
  return out;
}

assistant::Model carveModel(std::vector<Pairs> parts) {
  assistant::Values v;
  for (const auto& part : parts) {
    for (const auto& [path, value] : part) v.Set(path, value);
  }
  return assistant::Build(std::move(v));
}

BalanceMember carveMember(int ch, string label, bool target = false, double level = 0) {
  // Uses the fader path, so planCarve has to cut it back to "/ch/N" before it finds the strip and
  // its EQ.
  return {.Path = fmt::format("/ch/{}/fdr", ch), .Label = std::move(label), .Level = level, .Target = target};
}

// std::get throws if a change holds something other than a double, so this checks the type as
// well. The map loses the order of the changes; tests that care about it use ChangePaths.
std::map<string, double> changeMap(const std::vector<assistant::SetRequest>& changes) {
  std::map<string, double> out;
  for (const auto& c : changes) out[c.Path] = std::get<double>(c.Value);
  return out;
}

// The expected numbers follow from the edges of each band: the centre is the square root of their
// product, and Q is the centre divided by the width. For 2 to 4 kHz that is 2828 Hz and 2828 /
// 2000 = 1.41; for 80 to 250 Hz it is 141 Hz and 141 / 170 = 0.83.
TEST(CarveBand, CentreQAndWords) {
  struct Case {
    string kind;
    double hz, q;
    string words;
  };
  const std::vector<Case> cases = {
      {"vocal", 2828, 1.41, "2\u20134 kHz"},        {"bass", 141, 0.83, "80\u2013250 Hz"},
      {"keys", 1000, 0.67, "500 Hz\u20132 kHz"},     {"trombone", 866, 0.87, "500 Hz\u20131.5 kHz"},
      {"cello", 548, 0.78, "300 Hz\u20131 kHz"},     {"drums", 3162, 1.05, "2\u20135 kHz"},
  };
  for (const auto& c : cases) {
    const CarveBand& b = CarveBands().at(c.kind);
    EXPECT_EQ(b.Hz(), c.hz) << c.kind;
    EXPECT_EQ(b.Q(), c.q) << c.kind;
    EXPECT_EQ(b.Words(), c.words) << c.kind;
  }
  EXPECT_EQ(kDefaultCarveBand.Words(), "1\u20133 kHz");
  // Several table keys may lead to one kind, so a row's own kind can differ from the key it was
  // found under.
  EXPECT_EQ(CarveBands().at("upright").Kind, "bass");
}

// Without a band file the label alone decides, also for an aux, and neither a plain label nor a
// missing strip is an error.
TEST(SourceKind, FromLabels) {
  const auto m = carveModel({{{"/ch/1/name", string("BGV 2")}, {"/aux/1/name", string("Bass DI")},
                              {"/ch/2/name", string("Thing")}}});
  EXPECT_EQ(sourceKind(nullptr, m.StripAt("/ch/1")), "vocal");
  EXPECT_EQ(sourceKind(nullptr, m.StripAt("/aux/1")), "bass");
  EXPECT_EQ(sourceKind(nullptr, m.StripAt("/ch/2")), "other");
  EXPECT_EQ(sourceKind(nullptr, nullptr), "other");
  band::File f;
  // Channel 2 is labelled "Thing", which says nothing, so the answer can only come from the source
  // named "Sax".
  f.Musicians = {{.Name = "Ana", .Role = "no-such-role", .Sources = {{.Name = "Sax", .Kind = "di", .Channel = 2}}}};
  EXPECT_EQ(sourceKind(&f, m.StripAt("/ch/2")), "sax") << "a role the library doesn't know: the source's name";
}

class LevelsCarveTest : public stage_test::ServiceTest {
 protected:
  LevelsCarveTest() : ServiceTest("carve") {}
};

TEST_F(LevelsCarveTest, ABassTargetDipsTheFirstFreeLowBand) {
  // The dip sits at 141 Hz, so bands are tried from 1 upwards. Band 1 of the keys has +3 dB on it,
  // which leaves band 2.
  const auto m = carveModel({carveStrip(1, "Bass", true), carveStrip(2, "Keys", true, {{"1", 3.0}})});
  RebalanceRequest req{.Target = {"/ch/1"}};
  auto got = planCarve(svc_, m, req, {carveMember(1, "Bass", true), carveMember(2, "Keys")}, 2, nullptr);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Plan.Hz, 141);
  EXPECT_EQ(got->Plan.Q, 0.83);
  EXPECT_EQ(got->Plan.Depth, 2);
  EXPECT_EQ(got->Plan.For, "Bass");
  EXPECT_EQ(got->Plan.Carved, Strings{"Keys"});
  EXPECT_EQ(got->Plan.Words, "a 2.0 dB dip at 80\u2013250 Hz in Keys");
  EXPECT_EQ(got->Memory.Bands, (std::map<string, string>{{"/ch/2", "2"}})) << "band 1 carries the engineer's +3 dB";
  const auto want = std::map<string, double>{{"/ch/2/eq/2f", 141}, {"/ch/2/eq/2q", 0.83}, {"/ch/2/eq/2g", -2}};
  EXPECT_EQ(changeMap(got->Changes), want);
  // The frequency and Q go out before the gain, so the dip doesn't deepen at the wrong place
  // first.
  EXPECT_EQ(stage_test::ChangePaths(*got), (Strings{"/ch/2/eq/2f", "/ch/2/eq/2q", "/ch/2/eq/2g"}));
}

TEST_F(LevelsCarveTest, DepthsRoundAndStopAtSix) {
  const auto m = carveModel({carveStrip(1, "Lead Vox", true), carveStrip(2, "Gtr", true)});
  // The model has no channel 99, so the target is taken from the second path.
  RebalanceRequest req{.Target = {"/ch/99", "/ch/1"}};
  const std::vector<BalanceMember> members = {carveMember(1, "Lead Vox", true), carveMember(2, "Gtr")};
  auto first = planCarve(svc_, m, req, members, 2.25, nullptr);
  ASSERT_TRUE(first);
  // A depth of 2.25 rounds up to 2.3, and the plan and its memory hold the rounded value.
  EXPECT_EQ(first->Plan.Depth, 2.3);
  EXPECT_EQ(first->Memory.Kind, "vocal");
  EXPECT_EQ(first->Memory.Bands.at("/ch/2"), "3");

  CarveMemory deep = first->Memory;
  // 5 dB remembered and 2 more would make 7, which is cut to 6.
  deep.Depth = 5;
  auto second = planCarve(svc_, m, req, members, 2, &deep);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Plan.Depth, 6);
  CarveMemory other = deep;
  // With the memory pointing at another strip the depth starts again from 0, giving 2 and not 6.
  other.Target = "/ch/2";
  auto fresh = planCarve(svc_, m, req, members, 2, &other);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Plan.Depth, 2) << "a memory of another target is set aside";
}

TEST_F(LevelsCarveTest, AFlatEQOffIsSwitchedOnAfterItsBandAndAShelfBlocksIt) {
  // The keys have an EQ that is off and flat, so it may be switched on. The organ's is off too but
  // has +3 dB stored in its low shelf, which switching on would let through.
  const auto m = carveModel({carveStrip(1, "Bass", true), carveStrip(2, "Keys", false),
                             carveStrip(3, "Organ", false, {{"l", 3.0}}), carveStrip(4, "Synth", true)});
  RebalanceRequest req{.Target = {"/ch/1"}};
  // The synth is silent. The pad's gains can't be read and count as 0, so band 1 looks free until
  // eqCut finds that it can't read the frequency.
  std::vector<BalanceMember> members = {carveMember(1, "Bass", true), carveMember(2, "Keys"), carveMember(3, "Organ"),
                                        carveMember(4, "Synth", false, -144), carveMember(5, "Pad")};
  auto got = planCarve(svc_, m, req, members, 2, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(stage_test::ChangePaths(*got), (Strings{"/ch/2/eq/1f", "/ch/2/eq/1q", "/ch/2/eq/1g", "/ch/2/eq/on"}));
  EXPECT_EQ(got->Plan.Carved, Strings{"Keys"});
  EXPECT_EQ(got->Plan.Skipped, (Strings{"Organ (no free EQ band)", "Pad (no free EQ band)"}))
      << "a silent member is neither dipped nor named; channel 5 has no EQ values to read";
  // Three band values and the switch, all from the keys: the two refused strips leave nothing
  // behind to restore.
  EXPECT_EQ(got->Memory.Was.size(), 4u);
}

TEST_F(LevelsCarveTest, EngineerBandsAreNeverTakenOver) {
  // At 2828 Hz the order is 3, 4, 2, 1. Band 3 is boosted and band 4 is cut, and both count as in
  // use, so the dip goes to band 2.
  const auto m = carveModel({carveStrip(1, "Lead Vox", true), carveStrip(2, "Gtr", true, {{"3", 2.0}, {"4", -1.5}})});
  auto got = planCarve(svc_, m, RebalanceRequest{.Target = {"/ch/1"}},
                       {carveMember(1, "Lead Vox", true), carveMember(2, "Gtr")}, 2, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Memory.Bands.at("/ch/2"), "2");
}

TEST_F(LevelsCarveTest, SkipReasons) {
  // The extra values switch on a send from the guitar to matrix 1, whose name marks it as a
  // monitor mix.
  const auto m = carveModel({carveStrip(1, "Lead Vox", true), carveStrip(2, "Gtr", true),
                             {{"/ch/2/send/MX1/on", 1.0}, {"/mtx/1/name", string("SAM.IEM")}}});
  // Each member but the lead meets a different reason, and the expected list follows the order of
  // the members. The last one shares its channel with the guitar, but its own lock is reported
  // first.
  std::vector<BalanceMember> members = {carveMember(1, "Lead Vox", true), carveMember(2, "Gtr"),
                                        {.Path = "/main/1", .Label = "Main", .Level = 0},
                                        {.Path = "/ch/2/fdr", .Label = "Gtr again", .Level = 0, .Locked = "show"}};
  RebalanceRequest req{.Target = {"/ch/1"}, .ProtectMonitors = true};
  auto got = planCarve(svc_, m, req, members, 2, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Plan.Skipped,
            (Strings{"Gtr (it feeds a monitor mix: allow the dip there too to make room in it)",
                     "Main (only channels and buses have the EQ for it)", "Gtr again (locked)"}));
  EXPECT_EQ(got->Plan.Words, "a 2.0 dB dip at 2\u20134 kHz in none of the others");
  EXPECT_TRUE(got->Changes.empty());

  // Allowing the dip in the monitors overrides their protection, though only for the reason it
  // concerns; in exchange the plan has to say which mixes will hear it.
  req.CarveMonitors = true;
  got = planCarve(svc_, m, req, members, 2, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Plan.Carved, Strings{"Gtr"});
  EXPECT_EQ(got->Plan.Monitors, "The monitor mixes hear it too, as a change of tone: Gtr in SAM.IEM");

  // Members marked as targets don't help here: the target is looked up from the request's paths
  // alone.
  auto none = planCarve(svc_, m, RebalanceRequest{.Target = {"/ch/99"}}, members, 2, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "choose which member to make room for");
}

TEST_F(LevelsCarveTest, ASecondStepReusesItsBandAndTheResetPutsBackTheFirstValues) {
  const auto m = carveModel({carveStrip(1, "Lead Vox", true), carveStrip(2, "Gtr", false)});
  RebalanceRequest req{.Target = {"/ch/1"}};
  const std::vector<BalanceMember> members = {carveMember(1, "Lead Vox", true), carveMember(2, "Gtr")};
  auto first = planCarve(svc_, m, req, members, 2, nullptr);
  ASSERT_TRUE(first);
  // The second step must start from a model that already has the dip, or reusing a band with -2 dB
  // on it would not be tested.
  const auto dipped = withChanges(m, first->Changes);
  auto second = planCarve(svc_, dipped, req, members, 2, &first->Memory);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Memory.Bands, first->Memory.Bands) << "the dipped band is reused although it now carries -2 dB";
  EXPECT_EQ(second->Memory.Depth, 4);
  // The gain is the new total of 2 + 2 dB, written over the old -2.
  EXPECT_EQ(changeMap(second->Changes), (std::map<string, double>{{"/ch/2/eq/3g", -4}}))
      << "frequency, Q and the switch are in place already";
  EXPECT_EQ(std::get<double>(second->Memory.Was.at("/ch/2/eq/3g")), 0) << "the value from before the first step";

  const auto twice = withChanges(dipped, second->Changes);
  const auto reset = carveReset(twice, &second->Memory);
  // The order is that of the map, by bytes: f, g, q, then the switch. It differs from the order in
  // which the dip was written.
  EXPECT_EQ(stage_test::ChangePaths(CarveResult{.Changes = reset}),
            (Strings{"/ch/2/eq/3f", "/ch/2/eq/3g", "/ch/2/eq/3q", "/ch/2/eq/on"}));
  EXPECT_EQ(changeMap(reset), (std::map<string, double>{
                                  {"/ch/2/eq/3f", 1000}, {"/ch/2/eq/3g", 0}, {"/ch/2/eq/3q", 1}, {"/ch/2/eq/on", 0}}));
  // The untouched model already has all the remembered values, so each of them is dropped.
  EXPECT_TRUE(carveReset(m, &second->Memory).empty()) << "everything is in place already";
  EXPECT_TRUE(carveReset(m, nullptr).empty());
}

TEST(EQCut, OtherModelsAndUnreadableValues) {
  // Channel 2 has another EQ model and no band values; the model name alone is enough for a
  // refusal.
  const auto m = carveModel({carveStrip(1, "Gtr", true), {{"/ch/2/eq/mdl", string("SOUL")}}});
  std::map<string, osc::Value> was;
  // One planner and one map serve both calls, so the counts at the end also show that the refused
  // call added nothing.
  Planner p = newPlanner(m);
  EXPECT_EQ(eqCut(p, *m.Values, "/ch/2", 1000, -3, 1, {"1"}, "", was), "");
  EXPECT_EQ(eqCut(p, *m.Values, "/ch/1", 1000, -3, 2, {"2", "1"}, "", was), "2");
  EXPECT_EQ(p.requests().size(), 2u) << "the frequency is in place; Q and gain change";
  // The unchanged frequency is remembered too, although no request was made for it; a later step
  // may move it.
  EXPECT_EQ(was.size(), 3u);
}

}  // namespace
}  // namespace tovanel::stage::levels
