/*
 * These tests build small consoles from path and value pairs and compare the routes, levels and
 * notes that the model's queries give for them. Paths left out of the values take their defaults:
 * faders and send levels at 0 dB, and labels such as "ch1" or "main1". The later tests use a full
 * mesh of buses to reach the bound on routes, then an ordinary console that must stay below it.
 * The last one checks the rounding that the expected levels rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/analysis.h"
#include "internal/assistant/explain.h"
#include "internal/assistant/model.h"
#include "internal/assistant/model_test.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

using modeltest::at;
using modeltest::json;
using std::string;
using Levels = std::map<string, double>;

// Gives an empty list both for null Paths and for an empty one, so NoMain checks the null through
// the JSON instead.
std::vector<string> routes(const Explanation& e) {
  std::vector<string> out;
  if (e.Paths) {
    for (const auto& p : *e.Paths) out.push_back(p.Route);
  }
  return out;
}

// Compares the whole JSON text, which also pins the order of the keys and that empty notes, muted,
// effect and preamp_db are left out.
TEST(Explain, OneRouteAtUnity) {
  Model m = Build(Values{{"/ch/1/main/1/on", 1.0}});
  EXPECT_EQ(json(m.Explain(at(m, "/ch/1"))),
            R"j({"from":"ch1 (/ch/1)","paths":[{"route":"ch1 → main1","stages":[{"stage":"ch1 fader","db":0},)j"
            R"j({"stage":"ch1 → main1","db":0},{"stage":"main1 fader","db":0}],"total_db":0}],)j"
            R"j("combined_db":{"main1":0}})j");
}

// Both routes arrive at -10. Added as one signal they gain 6.02 dB, which makes -3.98 and rounds
// to -4; adding them as unrelated signals would give about -7.
TEST(Explain, RoutesToOneMainAddUp) {
  Model m = Build(Values{
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/main/1/lvl", -10.0},
      {"/ch/1/send/1/on", 1.0},
      {"/ch/1/send/1/lvl", -10.0},
      {"/bus/1/main/1/on", 1.0},
  });
  Explanation e = m.Explain(at(m, "/ch/1"));
  EXPECT_EQ(routes(e), (std::vector<string>{"ch1 → main1", "ch1 → bus1 → main1"}));
  EXPECT_EQ(e.CombinedDB, (Levels{{"main1", -4}}));
  EXPECT_EQ(e.Notes, std::vector<string>{"2 paths reach main1; they add up (same signal), so the combined level is "
                                         "what you hear"});
}

TEST(Explain, StagesAndTotals) {
  Model m = Build(Values{
      {"/ch/1/name", string("Vox")},
      {"/ch/1/fdr", -5.0},
      {"/ch/1/mute", 1.0},
      {"/ch/1/tags", string("#D2")},
      {"/dca/2/name", string("Singers")},
      {"/dca/2/fdr", -3.0},
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/main/1/lvl", 1.25},
      {"/ch/1/send/1/on", 1.0},
      {"/ch/1/send/1/lvl", -10.0},
      {"/ch/1/send/1/pre", 1.0},
      {"/bus/1/name", string("Mon")},
      {"/bus/1/main/2/on", 1.0},
      {"/main/2/mute", 1.0},
      {"/ch/2/fdr", string("-oo")},
      {"/ch/2/main/1/on", 1.0},
      {"/ch/2/main/1/lvl", 10.0},
  });
  Explanation e = m.Explain(at(m, "/ch/1"));
  ASSERT_TRUE(e.Paths);
  ASSERT_EQ(e.Paths->size(), 2u);
  const Path& direct = (*e.Paths)[0];
  EXPECT_EQ(direct.Route, "Vox → main1");
  ASSERT_EQ(direct.Stages.size(), 4u);
  EXPECT_EQ(direct.Stages[1].Name, "DCA Singers");
  EXPECT_EQ(direct.Stages[1].Note, "moves Vox's fader");
  EXPECT_EQ(direct.TotalDB, -6.8);  // -5 - 3 + 1.25, rounded half away from zero
  // The mute is listed while the total stays at -6.8, so muting isn't counted as a gain.
  EXPECT_EQ(direct.Muted, std::vector<string>{"Vox"});

  // Pre-fader: one stage with its note, no fader or DCA of the sender.
  const Path& pre = (*e.Paths)[1];
  EXPECT_EQ(pre.Route, "Vox → Mon → main2");
  ASSERT_EQ(pre.Stages.size(), 4u);
  EXPECT_EQ(pre.Stages[0].Name, "Vox → Mon");
  EXPECT_EQ(pre.Stages[0].Note, "pre-fader send: Vox's fader and DCAs don't affect it");
  EXPECT_EQ(pre.Stages[1].Name, "Mon fader");
  EXPECT_EQ(pre.TotalDB, -10);
  EXPECT_EQ(pre.Muted, (std::vector<string>{"Vox", "main2"}));  // the muted main too

  // A fader fully down silences the route, whatever follows.
  Explanation down = m.Explain(at(m, "/ch/2"));
  // The stages alone would add up to -134, since the assignment after the fader has +10 dB. The
  // text "-oo" is read as a fader fully down.
  EXPECT_EQ((*down.Paths)[0].TotalDB, -144);
  EXPECT_EQ(down.CombinedDB, (Levels{{"main1", -144}}));
}

// The channel gets as far as a matrix through bus 3, but a matrix is no main. Paths must be null
// here, not an empty list.
TEST(Explain, NoMain) {
  Model m = Build(Values{{"/ch/4/send/3/on", 1.0}, {"/bus/3/send/MX1/on", 1.0}});
  Explanation e = m.Explain(at(m, "/ch/4"));
  EXPECT_EQ(json(e), R"j({"from":"ch4 (/ch/4)","paths":null,"combined_db":{},"notes":["ch4 doesn't reach any main"]})j");
}

// The same channel goes to main 1 directly and through bus 2, whose insert has the given wet mix.
Values effectConsole(double wet) {
  return Values{
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/send/2/on", 1.0},
      {"/bus/2/name", string("Verb")},
      {"/bus/2/postins/on", 1.0},
      {"/bus/2/postins/ins", string("FX2")},
      {"/fx/2/fxmix", wet},
      {"/fx/2/mdl", string("HALL")},
      {"/bus/2/main/1/on", 1.0},
  };
}

TEST(Explain, FullyWetEffect) {
  Model m = Build(effectConsole(100));
  Explanation e = m.Explain(at(m, "/ch/1"));
  ASSERT_EQ(e.Paths->size(), 2u);
  EXPECT_EQ((*e.Paths)[0].Effect, "");
  EXPECT_EQ((*e.Paths)[1].Effect, "FX2 (HALL, fully wet, on Verb)");
  // Only the direct route at 0 counts. With the effect route added, this would be 6.
  EXPECT_EQ(e.CombinedDB, (Levels{{"main1", 0}}));
  EXPECT_EQ(e.Notes, std::vector<string>{"1 paths are effect sends (through a fully wet reverb or delay); they're "
                                         "listed but not added to the dry level"});

  // 89 is just below the limit of 90, so the bus counts as dry: two routes at 0 dB add up to 6.02,
  // rounded to 6, and the single note is the one about paths adding up.
  Model dry = Build(effectConsole(89));
  Explanation d = dry.Explain(at(dry, "/ch/1"));
  EXPECT_EQ((*d.Paths)[1].Effect, "");
  EXPECT_EQ(d.CombinedDB, (Levels{{"main1", 6}}));
  EXPECT_EQ(d.Notes.size(), 1u);
}

TEST(Explain, OneMain) {
  Model m = Build(Values{
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/main/2/on", 1.0},
      {"/ch/1/send/1/on", 1.0},
      {"/bus/1/main/2/on", 1.0},
  });
  // Bus 1 is still walked, but its assignment to main 2 is filtered out, as is the channel's own.
  // With one route left there is nothing to add up, hence no notes.
  Explanation e = m.Explain(at(m, "/ch/1"), "/main/1");
  EXPECT_EQ(routes(e), std::vector<string>{"ch1 → main1"});
  EXPECT_EQ(e.CombinedDB, (Levels{{"main1", 0}}));
  EXPECT_TRUE(e.Notes.empty());
  EXPECT_EQ(routes(m.Explain(at(m, "/ch/1"))),
            (std::vector<string>{"ch1 → main1", "ch1 → main2", "ch1 → bus1 → main2"}));
}

// The two buses feed each other. A route ends where it would enter a strip it already holds, so
// bus 2 can't go back to bus 1 on a route that came through it.
TEST(Explain, BusLoopStopsAtTheFirstRepeat) {
  Model m = Build(Values{
      {"/ch/1/send/1/on", 1.0},
      {"/bus/1/send/2/on", 1.0},
      {"/bus/2/send/1/on", 1.0},
      {"/bus/2/main/1/on", 1.0},
      {"/bus/1/main/1/on", 1.0},
  });
  EXPECT_EQ(routes(m.Explain(at(m, "/ch/1"))), (std::vector<string>{"ch1 → bus1 → main1", "ch1 → bus1 → bus2 → main1"}));
  // Started inside the loop, the start strip itself counts as entered, so bus 1 doesn't lead back
  // to bus 2.
  EXPECT_EQ(routes(m.Explain(at(m, "/bus/2"))), (std::vector<string>{"bus2 → main1", "bus2 → bus1 → main1"}));
}

// Two mains with one label are two signals: each keeps its own combined
// level, and the key names its path.
TEST(Explain, MainsOfOneLabelStayApart) {
  Model m = Build(Values{
      {"/main/1/name", string("PA")},
      {"/main/2/name", string("PA")},
      {"/main/3/name", string("Fills")},
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/main/2/on", 1.0},
      {"/ch/1/main/2/lvl", -6.0},
      {"/ch/1/main/3/on", 1.0},
      {"/ch/1/send/1/on", 1.0},
      {"/bus/1/main/2/on", 1.0},
      {"/bus/1/main/2/lvl", -6.0},
  });
  Explanation e = m.Explain(at(m, "/ch/1"));
  // Main 2 gets two routes at -6, which add up to 0.02 and round to 0. Fills shares its label with
  // no other main and keeps the plain key.
  EXPECT_EQ(e.CombinedDB, (Levels{{"PA (/main/1)", 0}, {"PA (/main/2)", 0}, {"Fills", 0}}));
  EXPECT_EQ(e.Notes, std::vector<string>{"2 paths reach PA (/main/2); they add up (same signal), so the combined "
                                         "level is what you hear"});
  // Only the keys and notes name the path; the route still shows the bare label.
  EXPECT_EQ((*e.Paths)[0].Route, "ch1 → PA");
}

TEST(LevelsAt, Table) {
  Model m = Build(Values{
      // ch1: a DCA fully down; its pre-fader send to bus 1 still counts.
      {"/ch/1/tags", string("#D1")},
      {"/dca/1/fdr", -144.0},
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/send/1/on", 1.0},
      {"/ch/1/send/1/mode", string("PRE")},
      {"/ch/1/send/1/lvl", -6.0},
      {"/ch/1/send/2/on", 1.0},
      {"/bus/1/fdr", -4.0},
      {"/bus/1/main/1/on", 1.0},
      {"/bus/1/send/MX1/on", 1.0},
      {"/bus/1/send/MX1/lvl", -95.0},  // arrives at -105: left out
      {"/bus/1/send/3/on", 1.0},
      {"/bus/1/send/3/lvl", -3.0},
      {"/bus/3/name", string("Verb")},
      {"/bus/3/preins/on", 1.0},
      {"/bus/3/preins/ins", string("FX1")},
      {"/fx/1/fxmix", 100.0},
      {"/bus/3/send/MX2/on", 1.0},
  });
  // Bus 1 gets -6 from the pre-fader send and -4 from its own fader, so -10, and passes that on to
  // main 1. Bus 3 gets 3 dB less, -13, and hands it to matrix 2. Bus 2 is missing because its send
  // is post-fader and the DCA is down, which also silences the direct route to main 1.
  EXPECT_EQ(m.LevelsAt(at(m, "/ch/1")),
            (Levels{{"/bus/1", -10}, {"/main/1", -10}, {"/bus/3", -13}, {"/mtx/2", -13}}));
  // The matrix fed only through the fully wet bus is no mix.
  EXPECT_EQ(m.MixLevels(at(m, "/ch/1")), (Levels{{"mtx1", -105}}));
}

TEST(LevelsAt, FaderFullyDownIsSilence) {
  // Every gain after it at +10 dB: the route still carries nothing.
  Values v{{"/ch/1/fdr", -144.0}, {"/ch/1/send/1/on", 1.0}, {"/ch/1/send/1/lvl", 10.0}};
  // Chains three buses up to main 1. The channel's send, three bus faders, two bus sends, the main
  // assignment and the main fader add 80 dB to -144. The resulting -64 would pass the -100 cut if
  // silence were judged by the sum.
  for (int n = 1; n <= 3; ++n) {
    v.Set(fmt::format("/bus/{}/fdr", n), 10.0);
    if (n < 3) {
      v.Set(fmt::format("/bus/{}/send/{}/on", n, n + 1), 1.0);
      v.Set(fmt::format("/bus/{}/send/{}/lvl", n, n + 1), 10.0);
    }
  }
  v.Set("/bus/3/main/1/on", 1.0);
  v.Set("/bus/3/main/1/lvl", 10.0);
  v.Set("/main/1/fdr", 10.0);
  Model m = Build(v);
  EXPECT_EQ(m.LevelsAt(at(m, "/ch/1")), Levels{});
}

// Matrix 2 is fed at -6 directly and at -6 through main 1, which adds up to 0.02 and rounds to 0.
// Lobby's only send is fully down, yet it keeps its entry at -144.
TEST(MixLevels, SilentRoutesAndLabels) {
  Model m = Build(Values{
      {"/mtx/1/name", string("Fill")},
      {"/mtx/2/name", string("Fill")},
      {"/mtx/3/name", string("Lobby")},
      {"/ch/1/send/MX1/on", 1.0},
      {"/ch/1/send/MX2/on", 1.0},
      {"/ch/1/send/MX2/lvl", -6.0},
      {"/ch/1/send/MX3/on", 1.0},
      {"/ch/1/send/MX3/lvl", string("-oo")},
      {"/ch/1/main/1/on", 1.0},
      {"/main/1/send/MX2/on", 1.0},
      {"/main/1/send/MX2/lvl", -6.0},
  });
  // Starts as true so that the check below proves the call wrote false.
  bool capped = true;
  EXPECT_EQ(m.MixLevels(at(m, "/ch/1"), &capped), (Levels{{"Fill (/mtx/1)", 0}, {"Fill (/mtx/2)", 0}, {"Lobby", -144}}));
  EXPECT_FALSE(capped);
}

// Sixteen buses all sending to each other and to main 1, fed by channel 1:
// trillions of routes. Every walk stops at its bound and says so.
Model busMesh() {
  Values v{{"/ch/1/send/1/on", 1.0}, {"/ch/1/main/1/on", 1.0}};
  for (int a = 1; a <= 16; ++a) {
    v.Set(fmt::format("/bus/{}/main/1/on", a), 1.0);
    v.Set(fmt::format("/bus/{}/send/MX1/on", a), 1.0);
    for (int b = 1; b <= 16; ++b) {
      // A bus gets no send to itself.
      if (a != b) v.Set(fmt::format("/bus/{}/send/{}/on", a, b), 1.0);
    }
  }
  return Build(v);
}

TEST(BusMesh, ExplainAndLevelsStopAtTheirBound) {
  Model m = busMesh();

  Explanation e = m.Explain(at(m, "/ch/1"));
  ASSERT_TRUE(e.Paths);
  EXPECT_LE(e.Paths->size(), kMaxListedRoutes);
  // The direct route is found before any bus is entered, so the cap can't push it out.
  EXPECT_EQ((*e.Paths)[0].Route, "ch1 → main1");
  ASSERT_FALSE(e.Notes.empty());
  // The note about the cap comes after the others.
  EXPECT_EQ(e.Notes.back(), cappedNote("ch1"));
  EXPECT_EQ(e.CombinedDB.size(), 1u);

  bool capped = false;
  auto levels = m.LevelsAt(at(m, "/ch/1"), &capped);
  EXPECT_TRUE(capped);
  // A capped answer still holds the levels found before the bound was reached.
  EXPECT_TRUE(levels.contains("/main/1"));
  capped = false;
  m.MixLevels(at(m, "/bus/1"), &capped);
  EXPECT_TRUE(capped);

}

// Bus 3 is reached through bus 1 and through bus 2. That is no loop: a strip is barred only within
// one route, so both routes through it are listed.
TEST(BusMesh, OrdinaryConsolesAreNotCapped) {
  Model m = Build(Values{
      {"/ch/1/send/1/on", 1.0}, {"/ch/1/send/2/on", 1.0}, {"/bus/1/send/3/on", 1.0},
      {"/bus/2/send/3/on", 1.0}, {"/bus/3/main/1/on", 1.0}, {"/bus/1/main/1/on", 1.0},
  });
  Explanation e = m.Explain(at(m, "/ch/1"));
  EXPECT_EQ(routes(e), (std::vector<string>{"ch1 → bus1 → main1", "ch1 → bus1 → bus3 → main1",
                                            "ch1 → bus2 → bus3 → main1"}));
  EXPECT_EQ(e.Notes.size(), 1u);  // 3 paths reach main1
  bool capped = true;
  m.LevelsAt(at(m, "/ch/1"), &capped);
  EXPECT_FALSE(capped);
}

// 0.25 and 6.75 are exact in binary, so these are true halves and not values slightly to one side.
TEST(Round1, HalvesAwayFromZero) {
  EXPECT_EQ(round1(0.25), 0.3);
  EXPECT_EQ(round1(-0.25), -0.3);
  EXPECT_EQ(round1(-6.75), -6.8);
  EXPECT_EQ(round1(-0.04), 0);
  // A negative zero would compare equal to 0 above but print as "-0", so the sign is checked on
  // its own.
  EXPECT_FALSE(std::signbit(round1(-0.04)));
}

}  // namespace
}  // namespace tovanel::assistant
