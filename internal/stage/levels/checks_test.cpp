/*
 * Small consoles are written as lists of paths and values, turned into models, changed by a list
 * of requests, and the answers are held to exact words, dB figures and counts. Most tests follow
 * one path: checksModel builds the state before, withChanges the state after, and the function
 * under test compares the two. A Service is made where an answer needs its output kinds or its
 * kept results. The planner tests instead feed wanted values to one Planner and compare its
 * requests, values and models with the console model it points at.
 */
#include <memory>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {
namespace {

using std::string;
using Strings = std::vector<string>;
using Pairs = std::vector<std::pair<string, assistant::Value>>;

// Builds a model from the listed values alone. The tests lean on what an unlisted path reads as: a
// fader or a send level left out counts as 0 dB, so a bare "on" for a send lands at 0 dB, while a
// route without its "on" does not exist.
assistant::Model checksModel(const Pairs& values) {
  assistant::Values v;
  for (const auto& [path, value] : values) v.Set(path, value);
  return assistant::Build(std::move(v));
}

// Lead straight to main 1, Keys through bus 1 to main 1.
const Pairs kChecksBand = {
    {"/ch/1/name", string("Lead")},   {"/ch/1/main/1/on", 1.0},  {"/ch/1/main/1/lvl", 0.0},
    {"/ch/2/name", string("Keys")},   {"/ch/2/send/1/on", 1.0},  {"/ch/2/send/1/lvl", -10.0},
    {"/bus/1/main/1/on", 1.0},        {"/bus/1/main/1/lvl", 0.0},
};

TEST(LevelCheck, NothingMoves) {
  const auto before = checksModel(kChecksBand);
  // Channel 3 gets a name but no route, so no mix gains or loses a level and each of the three
  // compared pairs moves by 0.
  const auto after = withChanges(before, {{"/ch/3/name", string("Spare")}});
  const LevelCheck c = levelCheckBy(before, after, {});
  EXPECT_EQ(c.Worst, 0);
  EXPECT_EQ(c.Words, "");
  EXPECT_EQ(c.Compared, 3) << "Lead at main 1, Keys at bus 1 and main 1";
  Service svc;
  // Each figure is below the 0.05 dB under which mixChecks says "no change" in place of a number.
  for (const MixCheck& m : mixChecks(svc, before, "/main/1", c.WorstByMix)) EXPECT_EQ(m.Words, "no change") << m.Label;
}

TEST(LevelCheck, ANewSendMovesFromSilence) {
  const auto before = checksModel(kChecksBand);
  const auto after = withChanges(before, {{"/ch/1/send/MX2/on", 1.0}, {"/ch/1/send/MX2/lvl", -6.0}});
  const LevelCheck c = levelCheckBy(before, after, {});
  // A mix the channel doesn't reach reads as the silent floor, -144 dB, so a send coming in at -6
  // dB moves by -6 - (-144) = 138 dB.
  EXPECT_EQ(c.Worst, 138);
  EXPECT_EQ(c.Words, "Lead in Mix 2 (off (-\u221e) \u2192 -6.0 dB)");
  EXPECT_EQ(c.WorstByMix.at("/mtx/2"), 138);
  EXPECT_EQ(c.WorstByMix.at("/main/1"), 0);

  // A skipped mix is passed over before it is counted, so Compared stays at 3 where the check
  // above also compared Lead at the matrix. This is how a plan leaves out the mix it means to
  // change.
  const LevelCheck skipped = levelCheckBy(before, after, {"/mtx/2"});
  EXPECT_EQ(skipped.Worst, 0);
  EXPECT_EQ(skipped.Compared, 3);
  EXPECT_FALSE(skipped.WorstByMix.contains("/mtx/2"));
  Service svc;
  const auto checks = mixChecks(svc, before, "/mtx/2", skipped.WorstByMix);
  ASSERT_FALSE(checks.empty());
  // The mix asked about comes first even when the figures hold nothing for it, and then reads 0.
  EXPECT_EQ(checks[0], (MixCheck{"Mix 2", 0, "no change"}));

  // Rows come channel by channel, the asked mix first and the mains, streams and rooms after it. A
  // row with no change is kept, as Lead in the main mix shows; a mix that the channel reaches
  // neither before nor after gets none.
  const auto rows = levelRows(svc, before, after, "/mtx/2", {"/ch/1", "/ch/40", "/nope"});
  ASSERT_EQ(rows.size(), 2u) << "channel 40 reaches nothing; /nope is no strip";
  EXPECT_EQ(rows[0], (LevelChange{"Lead in Mix 2", "off (-\u221e)", "-6.0 dB", 138.0}));
  EXPECT_EQ(rows[1], (LevelChange{"Lead in Main mix", "+0.0 dB", "+0.0 dB", 0.0}));
  EXPECT_TRUE(levelRows(svc, before, after, "/mtx/2", {}).empty());
}

// What a service worked out for a held model, it answers again; another
// service works it out for itself.
TEST(LevelCheck, EachServiceKeepsItsOwnAfters) {
  // The model has to be held by a shared_ptr that lives through the test: a kept entry is found by
  // the address of a model that is still alive.
  const auto before = std::make_shared<const assistant::Model>(checksModel(kChecksBand));
  const std::vector<assistant::SetRequest> changes = {{"/ch/1/fdr", -3.0}};
  Service a, b;
  const KeptChanges first = sharedWithChanges(a, before, changes);
  EXPECT_EQ(first.After->Strips.at("/ch/1").Fader, -3);
  // Equal pointers, not just equal models, show that the second call was answered from what the
  // service kept.
  EXPECT_EQ(sharedWithChanges(a, before, changes).After, first.After) << "kept by a";
  const KeptChanges other = sharedWithChanges(b, before, changes);
  EXPECT_NE(other.After, first.After) << "b keeps none of a's";
  EXPECT_EQ(other.After->Strips.at("/ch/1").Fader, -3);
  // Lead's fader goes from 0 to -3 dB, and its level at main 1 moves by the same 3 dB.
  EXPECT_EQ(levelCheckBy(b, before, other.After, {}).Worst, 3);
}

// The changes name channel 2 first, yet the words name Lead: the check walks the strips in the
// model's order, and a later move replaces the words when it is strictly larger. Keys also moves
// by 3 dB, which is a tie and changes nothing.
TEST(LevelCheck, TheFirstOfEqualMovesKeepsTheWords) {
  const auto before = checksModel(kChecksBand);
  const auto after = withChanges(before, {{"/ch/2/fdr", -3.0}, {"/ch/1/fdr", -3.0}});
  const LevelCheck c = levelCheckBy(before, after, {});
  EXPECT_EQ(c.Worst, 3);
  EXPECT_EQ(c.Words, "Lead in Main mix (+0.0 dB \u2192 -3.0 dB)");
}

TEST(MixChecks, Families) {
  const auto before = checksModel({
      {"/mtx/1/name", string("SAM.IEM")}, {"/mtx/2/name", string("ANA.WEDGE")}, {"/mtx/3/name", string("JO.IEM")},
      {"/mtx/5/name", string("Lobby")},
  });
  Service svc;
  struct Case {
    std::map<string, double> worst;
    std::vector<MixCheck> want;
  };
  // A family shows the largest move among its mixes, so 0.4, 0 and 0 read as 0.4. Bus 3 has no
  // name, so its type is never asked for and it falls to the last group. In the second case the
  // main mix still has its row though no figure was given for it, and the empty groups have none.
  const std::vector<Case> cases = {
      {{{"/main/1", 0}, {"/mtx/1", 0.4}, {"/mtx/2", 0}, {"/mtx/3", 0}, {"/mtx/5", 1.2}, {"/bus/3", 0}},
       {{"Main mix", 0, "no change"},
        {"In-ears and wedges (3 mixes)", 0.4, "0.4 dB at most"},
        {"Lobby", 1.2, "1.2 dB at most"},
        {"Every other mix (1 mix)", 0, "no change"}}},
      {{{"/mtx/3", 0.1}}, {{"Main mix", 0, "no change"}, {"In-ears and wedges (1 mix)", 0.1, "0.1 dB at most"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mixChecks(svc, before, "/main/1", c.worst), c.want);
}

// The set holds the starting path itself, put in before the strip is looked up, which is why an
// unknown path comes back alone. In the loop, bus 2 leads back to bus 1, already in the set, so
// the walk goes no further.
TEST(Downstream, ThroughMainOneToAMatrix) {
  const auto m = checksModel({{"/bus/1/main/1/on", 1.0}, {"/main/1/send/MX1/on", 1.0}, {"/mtx/1/fdr", 0.0}});
  EXPECT_EQ(downstream(m, "/bus/1"), (std::set<string>{"/bus/1", "/main/1", "/mtx/1"}));
  EXPECT_EQ(downstream(m, "/nope"), (std::set<string>{"/nope"}));
  const auto loop = checksModel({{"/bus/1/send/2/on", 1.0}, {"/bus/2/send/1/on", 1.0}});
  EXPECT_EQ(downstream(loop, "/bus/1"), (std::set<string>{"/bus/1", "/bus/2"}));
}

TEST(MixLevels, Routes) {
  struct Case {
    string name;
    Pairs values;
    std::map<string, double> want;
  };
  // Levels along a path add up: through the main it is -3 - 1 - 2 - 4 = -10. Paths that meet add
  // as amplitudes: two at 0 dB give 20 * log10(2), about 6.0. Whether a mix is listed is judged
  // with faders at -144 taken as open, so those cases stay in at -144, while -60 - 60 = -120 has
  // no such fader and drops out.
  const std::vector<Case> cases = {
      {"post-fader send", {{"/ch/1/fdr", -5.0}, {"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -10.0}},
       {{"/mtx/1", -15}}},
      {"pre-fader send",
       {{"/ch/1/fdr", -5.0}, {"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -10.0},
        {"/ch/1/send/MX1/mode", string("PRE")}},
       {{"/mtx/1", -10}}},
      {"two paths in phase", {{"/ch/1/send/2/on", 1.0}, {"/bus/2/send/MX1/on", 1.0}, {"/ch/1/send/MX1/on", 1.0}},
       {{"/mtx/1", 6.0}}},
      {"through a main",
       {{"/ch/1/fdr", -3.0}, {"/ch/1/main/1/on", 1.0}, {"/ch/1/main/1/lvl", -1.0}, {"/main/1/fdr", -2.0},
        {"/main/1/send/MX1/on", 1.0}, {"/main/1/send/MX1/lvl", -4.0}},
       {{"/mtx/1", -10}}},
      {"a muted channel still counts", {{"/ch/1/mute", 1.0}, {"/ch/1/send/MX1/on", 1.0}}, {{"/mtx/1", 0}}},
      {"a channel's fader all the way down still counts", {{"/ch/1/fdr", -144.0}, {"/ch/1/send/MX1/on", 1.0}},
       {{"/mtx/1", -144}}},
      {"a main's fader all the way down still counts",
       {{"/ch/1/main/1/on", 1.0}, {"/main/1/fdr", -144.0}, {"/main/1/send/MX1/on", 1.0}}, {{"/mtx/1", -144}}},
      {"a loop of buses ends",
       {{"/ch/1/send/1/on", 1.0}, {"/bus/1/send/2/on", 1.0}, {"/bus/2/send/1/on", 1.0},
        {"/bus/2/send/MX3/on", 1.0}},
       {{"/mtx/3", 0}}},
      {"buses and mains are no mix levels", {{"/ch/1/send/1/on", 1.0}, {"/ch/1/main/1/on", 1.0}}, {}},
      {"a PFL send ignores the fader",
       {{"/ch/1/fdr", -5.0}, {"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/mode", string("PFL")}},
       {{"/mtx/1", 0}}},
      {"-100 dB or below is not heard",
       {{"/ch/1/fdr", -60.0}, {"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -60.0}}, {}},
  };
  // A chain of 14 strips: channel 1 into bus 1, each bus into the next up
  // to bus 13. Bus 12 is the 13th strip and still sends; bus 13 is cut off.
  Pairs chain = {{"/ch/1/send/1/on", 1.0}, {"/bus/3/send/MX3/on", 1.0}, {"/bus/12/send/MX1/on", 1.0},
                 {"/bus/13/send/MX2/on", 1.0}};
  // Channel 1 is the first strip, so bus n is strip n + 1. On reaching bus 13 the path already
  // holds 13 strips and the walk turns back before noting its send, which leaves matrix 2 out of
  // the result.
  for (int n = 1; n < 13; ++n) chain.push_back({fmt::format("/bus/{}/send/{}/on", n, n + 1), 1.0});
  const auto long_path = checksModel(chain);
  EXPECT_EQ(mixLevels(long_path, *long_path.StripAt("/ch/1")), (std::map<string, double>{{"/mtx/1", 0}, {"/mtx/3", 0}}));
  // Every bus sending to every other: the paths grow past any plan's time,
  // so the walk stops early and still finds the matrix.
  Pairs mesh = {{"/ch/1/send/1/on", 1.0}};
  for (int a = 1; a <= 16; ++a) {
    mesh.push_back({fmt::format("/bus/{}/send/MX1/on", a), 1.0});
    for (int b = 1; b <= 16; ++b) {
      if (a != b) mesh.push_back({fmt::format("/bus/{}/send/{}/on", a, b), 1.0});
    }
  }
  const auto meshed = checksModel(mesh);
  // Reaching the step limit stops new strips from being entered, but those already on the path
  // still finish their sends, so the matrix is noted. Its level depends on how many paths were
  // walked before the limit, so the test asks just for its presence.
  EXPECT_TRUE(mixLevels(meshed, *meshed.StripAt("/ch/1")).contains("/mtx/1"));
  for (const auto& c : cases) {
    const auto m = checksModel(c.values);
    // The whole map is compared, so a mix that should not be listed fails a case as surely as a
    // wrong level.
    EXPECT_EQ(mixLevels(m, *m.StripAt("/ch/1")), c.want) << c.name;
  }
}

TEST(MonitorCheck, Sentences) {
  const Pairs pre = {{"/ch/1/name", string("Lead")},     {"/ch/1/send/MX1/on", 1.0},
                     {"/ch/1/send/MX1/mode", string("PRE")}, {"/mtx/1/name", string("SAM.IEM")},
                     {"/mtx/2/name", string("ANA.IEM")}};
  Pairs post = pre;
  // Index 2 is the send's mode in the list above; the two lists have to keep that order for this
  // to turn the send post-fader.
  post[2] = {"/ch/1/send/MX1/mode", string("POST")};
  const std::set<string> mons = {"/mtx/1", "/mtx/2"};
  struct Case {
    Pairs values;
    std::set<string> mons;
    string words;
    bool changed;
  };
  const std::vector<Case> cases = {
      {pre, mons, "Monitor mixes: no change, 0.0 dB (checked ANA.IEM, SAM.IEM)", false},
      {post, mons, "Monitor mixes would change: Lead in SAM.IEM -3.0 dB", true},
      {post, {}, "Monitor mixes: none to check", false},
  };
  for (const auto& c : cases) {
    const auto before = checksModel(c.values);
    // Pulling the fader from 0 to -3 dB leaves a pre-fader send as it was and takes 3 dB off a
    // post-fader one. The unknown source is passed over.
    const auto after = withChanges(before, {{"/ch/1/fdr", -3.0}});
    const MonitorCheck got = monitorCheck(before, after, c.mons, {"/ch/1", "/nope"});
    EXPECT_EQ(got.Words, c.words);
    EXPECT_EQ(got.Changed, c.changed);
  }
  // A mix reached only at -120 dB after the plan is still a mix not reached.
  const auto quiet = checksModel({{"/ch/1/name", string("Lead")}, {"/mtx/1/name", string("SAM.IEM")}});
  // mixLevels leaves out a route this faint, so both sides read the floor. Were it listed, the
  // check would report -120 - (-144) = +24 dB for something nobody hears.
  const auto faint = withChanges(quiet, {{"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -120.0}});
  EXPECT_EQ(monitorCheck(quiet, faint, {"/mtx/1"}, {"/ch/1"}).Words,
            "Monitor mixes: no change, 0.0 dB (checked SAM.IEM)");
  // Several lines come in text order.
  const auto before = checksModel({{"/ch/1/name", string("Zed")}, {"/ch/1/send/MX1/on", 1.0},
                                   {"/ch/2/name", string("Amy")}, {"/ch/2/send/MX1/on", 1.0}});
  // The sources are given with Zed first, so Amy leading the sentence comes from the sort.
  const auto after = withChanges(before, {{"/ch/1/fdr", -1.0}, {"/ch/2/fdr", -2.0}});
  EXPECT_EQ(monitorCheck(before, after, {"/mtx/1"}, {"/ch/1", "/ch/2"}).Words,
            "Monitor mixes would change: Amy in mtx1 -2.0 dB, Zed in mtx1 -1.0 dB");
}

// A route into a monitor mix beneath a fader all the way down reads the
// floor, as a mix not fed at all does: taking it in or out is still a change
// of that mix, said with the silence the musician hears now.
TEST(MonitorCheck, RoutesBeneathAFaderDown) {
  const Pairs names = {{"/ch/1/name", string("Lead")}, {"/mtx/1/name", string("SAM.IEM")}};
  const auto with = [&](Pairs more) {
    more.insert(more.begin(), names.begin(), names.end());
    return more;
  };
  const Pairs chSend = {{"/ch/1/send/MX1/on", 1.0}};
  const Pairs mainSend = {{"/ch/1/main/1/on", 1.0}, {"/main/1/send/MX1/on", 1.0}};
  const string added = "Monitor mixes would change: Lead in SAM.IEM: route added, heard off (-\u221e) while a fader "
                       "on the way is down";
  const string takenOut = "Monitor mixes would change: Lead in SAM.IEM: route taken out, heard off (-\u221e) while a "
                          "fader on the way is down";
  struct Case {
    string name;
    Pairs console;
    std::vector<assistant::SetRequest> change;
    string words;
  };
  // Comparing levels alone would miss the added and taken-out routes: -144 against a floor of -144
  // is a change of 0. Two faders down give -288, below the floor, and must read the same way. With
  // the fader at -6 the route lands above the floor and is told as a figure, -6 + 144 = 138. A
  // send present on both sides is compared as usual: -147 - (-144) = -3.
  const std::vector<Case> cases = {
      {"a send added beneath the channel's fader", with({{"/ch/1/fdr", -144.0}}), {{"/ch/1/send/MX1/on", 1.0}}, added},
      {"a send taken out beneath the channel's fader", with({{"/ch/1/fdr", -144.0}, chSend[0]}),
       {{"/ch/1/send/MX1/on", 0.0}}, takenOut},
      {"an assign added beneath main 1's fader",
       with({{"/main/1/fdr", -144.0}, {"/main/1/send/MX1/on", 1.0}}), {{"/ch/1/main/1/on", 1.0}}, added},
      {"an assign taken out beneath main 1's fader", with({{"/main/1/fdr", -144.0}, mainSend[0], mainSend[1]}),
       {{"/ch/1/main/1/on", 0.0}}, takenOut},
      {"an assign added beneath two faders down",
       with({{"/ch/1/fdr", -144.0}, {"/main/1/fdr", -144.0}, {"/main/1/send/MX1/on", 1.0}}),
       {{"/ch/1/main/1/on", 1.0}}, added},
      {"a send added with the faders up is the level it comes in at", with({{"/ch/1/fdr", -6.0}}),
       {{"/ch/1/send/MX1/on", 1.0}}, "Monitor mixes would change: Lead in SAM.IEM +138.0 dB"},
      {"a send moved beneath the channel's fader", with({{"/ch/1/fdr", -144.0}, chSend[0]}),
       {{"/ch/1/send/MX1/lvl", -3.0}}, "Monitor mixes would change: Lead in SAM.IEM -3.0 dB"},
  };
  for (const auto& c : cases) {
    const auto before = checksModel(c.console);
    const MonitorCheck got = monitorCheck(before, withChanges(before, c.change), {"/mtx/1"}, {"/ch/1"});
    EXPECT_EQ(got.Words, c.words) << c.name;
    EXPECT_TRUE(got.Changed) << c.name;
  }
}

TEST(ChannelLevels, MovesAndMutes) {
  const auto before = checksModel({{"/ch/1/name", string("Lead")}, {"/ch/1/main/1/on", 1.0}, {"/ch/1/fdr", -12.0}});
  // Muting leaves the computed level at -12 dB, so the row is there because the mute state
  // differs, and Delta stays unset.
  const auto muted = withChanges(before, {{"/ch/1/mute", 1.0}});
  auto lines = channelLevels(before, muted, "/ch/1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Before, "-12.0 dB");
  EXPECT_EQ(lines[0].After, "-12.0 dB, muted");
  EXPECT_FALSE(lines[0].Delta);
  EXPECT_TRUE(lines[0].What.starts_with("Lead in ")) << lines[0].What;

  // With no main assign the channel starts from the floor, so the move is -12 - (-144) = 132 dB.
  const auto off = checksModel({{"/ch/1/name", string("Lead")}});
  lines = channelLevels(off, before, "/ch/1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Before, "off (-\u221e)");
  EXPECT_EQ(lines[0].Delta, 132.0);
  EXPECT_TRUE(channelLevels(before, before, "/ch/1").empty());
  EXPECT_TRUE(channelLevels(before, before, "/nope").empty());
}

TEST(Planner, WantedValuesAlreadyHeld) {
  const auto m = checksModel({{"/ch/1/fdr", -10.04}, {"/ch/2/fdr", -10.06}, {"/mtx/1/name", string("Lobby")},
                              {"/ch/1/mute", 1.0}, {"/ch/2/mute", 0.0}, {"/ch/3/fdr", 2.0}});
  // The planner keeps a pointer to the model, so m has to outlive it.
  Planner p = newPlanner(m);
  // A request is left out when the console already holds the value closely enough: -10.04 counts
  // as -10.0, a name in other capitals as the same name, and an integer 0 as 0.0.
  p.set("/ch/1/fdr", -10.0);
  p.set("/ch/2/fdr", -10.0);
  p.set("/mtx/1/name", string("LOBBY"));
  p.mute(*m.StripAt("/ch/1"), true);
  p.set("/ch/2/mute", int32_t{0});
  p.set("/ch/3/fdr", string(""));
  p.set("/ch/4/fdr", -5.0);
  p.set("/ch/2/fdr", -20.0);  // wanted again: first place, last value
  const auto got = p.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Path, "/ch/2/fdr");
  EXPECT_EQ(std::get<double>(got[0].Value), -20.0);
  EXPECT_EQ(got[1].Path, "/ch/4/fdr") << "a path the console never reported is always requested";
  // The wanted values are laid over the model's own, so reads find the new value first and nothing
  // is written back to m.
  const auto values = p.values();
  EXPECT_EQ(values.Num("/ch/2/fdr"), -20.0);
  EXPECT_EQ(values.Num("/ch/2/mute"), 0.0);
  EXPECT_EQ(values.Num("/ch/1/mute"), 1.0);
  EXPECT_EQ(m.Values->Num("/ch/2/fdr"), -10.06) << "the model's own values stay";
}

// A model built from the planner's last one is the one built afresh, batch
// after batch of wanted values, a value wanted again and one taken back
// to what the console holds among them.
TEST(Planner, AModelFromTheLastIsTheModelAfresh) {
  const auto m = checksModel(kChecksBand);
  // Writes out every strip in model order, so two models compare equal when all that the strips
  // put into JSON agrees, not just the path a batch touched.
  const auto strips = [](const assistant::Model& model) {
    base::Json j = base::Json::array();
    for (const string& path : model.Order) j.push_back(model.Strips.at(path));
    return j.dump();
  };
  const string console = strips(m);
  // The batches pile up on one planner, so their order matters: the second fader move and the
  // returned mute need the earlier ones to differ from. An empty or repeated batch finds nothing
  // changed and gets the last model back.
  const std::vector<std::pair<string, Pairs>> batches = {
      {"a fader and a mute", {{"/ch/1/fdr", -4.0}, {"/ch/2/mute", 1.0}}},
      {"nothing new", {}},
      {"a send on", {{"/ch/1/send/1/on", 1.0}, {"/ch/1/send/1/lvl", -3.0}}},
      {"the fader again, elsewhere", {{"/ch/1/fdr", -8.0}}},
      {"the same values once more", {{"/ch/2/mute", 1.0}, {"/ch/1/send/1/on", 1.0}}},
      {"the mute back as the console holds it", {{"/ch/2/mute", 0.0}}},
      {"a bus renamed: the whole model", {{"/bus/1/name", string("Boost")}}},
      {"EQ after it", {{"/ch/2/eq/3g", -3.0}, {"/ch/2/eq/3f", 3000.0}}},
  };
  Planner p = newPlanner(m);
  assistant::Model last = p.model();
  for (const auto& [name, batch] : batches) {
    SCOPED_TRACE(name);
    for (const auto& [path, v] : batch) {
      // Doubles and strings are the two kinds the batches hold; a value of another kind would be
      // passed over here without a failure.
      if (const double* d = std::get_if<double>(&v)) p.set(path, *d);
      if (const string* t = std::get_if<string>(&v)) p.set(path, *t);
    }
    assistant::Model from = p.modelFrom(last);
    EXPECT_EQ(strips(from), strips(p.model()));
    EXPECT_EQ(from.Values->Num("/ch/1/fdr"), p.values().Num("/ch/1/fdr"));
    // Each model is built on the one before it, so a mistake in one step would carry into the
    // later comparisons.
    last = std::move(from);
  }
  EXPECT_EQ(strips(m), console) << "the console's model stays as it was";
}

// Channels come in the order of musicians and their sources, so 3 precedes 1. Any kind that begins
// with "vocal" counts, the guitar does not, and channel 0 is left out because a source needs a
// channel above 0.
TEST(Vocals, InBandOrder) {
  band::File f;
  f.Musicians = {
      {.Name = "Ana", .Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Channel = 3}, {.Name = "Gtr", .Kind = "di", .Channel = 4}}},
      {.Name = "Ben", .Sources = {{.Name = "BGV", .Kind = "vocal", .Channel = 0}, {.Name = "BGV", .Kind = "vocal", .Channel = 1}}},
  };
  EXPECT_EQ(vocals(&f), (Strings{"/ch/3", "/ch/1"}));
  EXPECT_TRUE(vocals(nullptr).empty());
}

}  // namespace
}  // namespace tovanel::stage::levels
