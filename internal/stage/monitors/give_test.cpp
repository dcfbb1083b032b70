/*
 * Tests a monitor given on the spot, from the plan to its refusal when stale. The tests share one
 * small band and put console values in place, then compare the chosen matrix, lines, changes,
 * warnings and token of the plan. The order of the changes is checked as well as their content.
 * Applying is tested for stale requests, which must leave the saved band file as it was.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/service.h"

namespace tovanel::stage::monitors {
namespace {

using std::string;
using Strings = std::vector<string>;

// Ben's wedge is live on matrix 2; Cy's band-file monitor is matrix 5,
// not live (unnamed, nothing sent to it).
constexpr const char* kGiveBand = R"(band: Joy
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Anna Lee
    sings: lead
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    monitor: {type: wedge, mix: BEN.WEDGE, path: /mtx/2}
    sources:
      - {name: Gtr, kind: di, port: A.2, channel: 2}
  - name: Christabelle
    monitor: {type: wedge, path: /mtx/5}
    no_monitor: true
    sources:
      - {name: Keys, kind: di, port: A.3, channel: 3}
  - name: "  "
playback:
  sources:
    - {name: Click, kind: playback, port: USB.1, channel: 6}
)";

// Starts each test with matrix 2 named and its fader at -4 dB, so there is one live mix for the
// typical level to come from.
class GiveTest : public stage_test::CacheServiceTest {
 protected:
  GiveTest() : CacheServiceTest("monitor-give") {}
  void SetUp() override {
    Use(kGiveBand);
    Put("/mtx/2/name", string("BEN.WEDGE"));
    Put("/mtx/2/fdr", -4.0);
  }
  // Names the matrices outside free so that they can't be had as free ones. Matrix 2 is skipped
  // because it must keep Ben's name.
  void NameAllBut(const std::set<int>& free) {
    for (int n = 1; n <= 8; ++n) {
      if (n != 2 && !free.contains(n)) Put("/mtx/" + std::to_string(n) + "/name", "FX " + std::to_string(n));
    }
  }
  // On failure the test is marked failed but goes on with an empty plan. The streamed message is
  // evaluated only then, so error() isn't called on a plan that was made.
  GivePlan Give(std::string_view name, std::string_view type, std::string_view wanted = "") {
    auto plan = GiveMonitorOn(svc_, name, type, wanted);
    EXPECT_TRUE(plan) << plan.error().Message();
    return plan ? *plan : GivePlan{};
  }
  assistant::Context ctx_;
};

// An empty type means in-ears and "anna lee" finds Anna Lee. She has no matrix in the band file,
// so the first free one, 1, is hers.
TEST_F(GiveTest, InEarsByDefault) {
  const GivePlan plan = Give("anna lee", "");
  EXPECT_EQ(plan.Musician, "Anna Lee");
  EXPECT_EQ(plan.Type, "iem");
  EXPECT_EQ(plan.Mix, "Anna.IEM") << "the first word only";
  EXPECT_EQ(plan.Path, "/mtx/1");
  // Vox is her own source and starts at +0 dB, the others at -15 dB. The -4 dB is Ben's fader, the
  // one mix there is to go by.
  EXPECT_EQ(plan.Lines, (Strings{"Monitor mix 1 named Anna.IEM: patch its output to Anna Lee's in-ear transmitter",
                                 "Vox: off → +0 dB (theirs)", "Gtr: off → -15 dB", "Keys: off → -15 dB",
                                 "Click: off → -15 dB", "Mix volume: not set → -4 dB, like the other mixes"}));
  EXPECT_EQ(stage_test::ChangePaths(plan).front(), "/mtx/1/name");
  EXPECT_EQ(stage_test::ChangePaths(plan).back(), "/mtx/1/fdr");
  EXPECT_TRUE(plan.Warnings.empty());
  EXPECT_EQ(plan.Token, PlanToken(plan.Changes));
  // An empty list must reach JSON as an array, not as null.
  const base::Json j = plan;
  EXPECT_EQ(j["warnings"], base::Json::array());
}

// Christabelle's own matrix 5 is what she falls back to in each case where the wanted one can't be
// had, though 1 is free as well.
TEST_F(GiveTest, WhichMatrix) {
  struct Case {
    const char* name;
    string wanted, want;
    Strings warnings;  // why a wanted matrix is passed over
  };
  Put("/mtx/6/name", string("FX 6"));
  // Channel 4 is none of the band's. Its send makes matrix 3 unfree though it has no name.
  Put("/ch/4/send/MX3/on", 1.0);
  Put("/ch/4/send/MX3/lvl", 0.0);
  const std::vector<Case> cases = {
      {"their own band-file matrix before a lower free one", "", "/mtx/5", {}},
      {"a free wanted matrix before their own", "/mtx/7", "/mtx/7", {}},
      {"a wanted matrix in use is passed over", "/mtx/2", "/mtx/5",
       {"Mix 2 can't be Christabelle's: it's Ben's wedge. Christabelle gets mix 5 instead."}},
      {"a wanted path that is no matrix", "/bus/3", "/mtx/5",
       {"Spare mix 3 can't be Christabelle's: a monitor mix is one of the console's matrices. Christabelle gets mix 5 "
        "instead."}},
      {"one named on the console", "/mtx/6", "/mtx/5",
       {"Mix 6 can't be Christabelle's: it's named FX 6 on the console. Christabelle gets mix 5 instead."}},
      {"one the console sends to", "/mtx/3", "/mtx/5",
       {"Mix 3 can't be Christabelle's: the console sends something to it already. Christabelle gets mix 5 "
        "instead."}},
  };
  for (const Case& c : cases) {
    const GivePlan plan = Give("Christabelle", "wedge", c.wanted);
    EXPECT_EQ(plan.Path, c.want) << c.name;
    EXPECT_EQ(plan.Warnings, c.warnings) << c.name;
    EXPECT_EQ(plan.Mix, "Christabelle.WED") << "16 code points, the suffix cut short";
  }
  // The sound tech's own mix, blank on the console, is his.
  Use(string(kGiveBand) + "tech: {name: Jo, hears: mix, mix: JO.IEM, path: /mtx/7, phones: true}\n");
  EXPECT_EQ(Give("Christabelle", "wedge", "/mtx/7").Warnings,
            Strings{"Mix 7 can't be Christabelle's: it's Jo's, the sound tech's own mix. Christabelle gets mix 5 "
                    "instead."});
  // Back to the band without a sound tech for the checks that follow.
  Use(kGiveBand);
  // On a wedge: no click, and the device words of a wedge.
  const GivePlan plan = Give("Christabelle", "wedge");
  EXPECT_EQ(plan.Lines[0], "Monitor mix 5 named Christabelle.WED: patch its output to Christabelle's wedge");
  // The click is a band source too, but a wedge would let everyone on stage hear it.
  for (const string& line : plan.Lines) EXPECT_EQ(line.find("Click"), string::npos) << line;
  EXPECT_EQ(Give("Christabelle", "headphones").Lines[0],
            "Monitor mix 5 named Christabelle.PHO: patch its output to Christabelle's headphone amp");
}

// With all eight matrices named, one must be reused. 2 is Ben's, 5 is Christabelle's by path, 4
// and 6 carry the first words of this band's names, and the FX names fit no person, which leaves
// 7.
TEST_F(GiveTest, AMatrixAnotherBandLeft) {
  NameAllBut({});
  // Christabelle's in the band file, whatever the console calls it now.
  Put("/mtx/5/name", string("KIM.IEM"));
  Put("/mtx/7/name", string("JOE.IEM"));
  Put("/mtx/4/name", string("ANNA.WEDGE"));  // named for one of this band: never stale
  Put("/mtx/6/name", string("christabelle.mix"));
  Put("/mtx/7/dir/on", 0.0);
  Put("/mtx/7/dir/in", string("A.7"));
  Put("/ch/9/send/MX7/on", 1.0);
  Put("/ch/3/send/MX7/on", 1.0);  // the band's: the starting sends see to it
  const GivePlan plan = Give("Anna Lee", "iem");
  EXPECT_EQ(plan.Path, "/mtx/7");
  EXPECT_EQ(Strings(plan.Lines.begin(), plan.Lines.begin() + 2),
            (Strings{"Monitor mix 7 named Anna.IEM: patch its output to Anna Lee's in-ear transmitter",
                     "It was JOE.IEM, from another band: reused, and other channels taken out of it"}))
      << "the direct input was off: no line for it";
  const Strings paths = stage_test::ChangePaths(plan);
  // The name first, then the clean-out, then the starting sends from channel 1. Channel 3 also
  // sends to matrix 7, but it isn't in the clean-out, or it would stand before channel 1.
  EXPECT_EQ(Strings(paths.begin(), paths.begin() + 3),
            (Strings{"/mtx/7/name", "/ch/9/send/MX7/on", "/ch/1/send/MX7/on"}));

  Put("/mtx/7/dir/on", 1.0);
  const GivePlan direct = Give("Anna Lee", "iem");
  EXPECT_EQ(direct.Lines[2], "Its direct input (A.7) switched off");
  // The direct input is switched off ahead of the channels, so it comes right after the name.
  EXPECT_EQ(stage_test::ChangePaths(direct)[1], "/mtx/7/dir/on");

  // Matrix 7 was the last one that could be reused. Named for Ben, it leaves none, and the plan
  // fails rather than take a mix from the band.
  Put("/mtx/7/name", string("BEN.WEDGE"));  // now someone of the band's
  auto none = GiveMonitorOn(svc_, "Anna Lee", "iem", "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoFreeMonitorMix));
}

// The lock on channel 2 covers the paths below it, so Ben's guitar send falls out of the changes
// and is told as a warning, while the rest of the plan stands.
TEST_F(GiveTest, ALockedStripIsLeftAlone) {
  auto store = std::make_shared<locks::Store>();
  ASSERT_FALSE(store->Add({.Target = "/ch/2", .Reason = "house feed", .By = "ben"}).second);
  change_->Locks = assistant::LocksOf(store);
  const GivePlan plan = Give("Anna Lee", "iem");
  for (const string& path : stage_test::ChangePaths(plan)) EXPECT_FALSE(path.starts_with("/ch/2/")) << path;
  EXPECT_EQ(plan.Warnings, Strings{"Locked, so left alone: channel 2 (house feed)"});
  EXPECT_EQ(plan.Token, PlanToken(plan.Changes)) << "the token is of what is left";
}

// The first case has both a bad type and a live mix: the type is checked first, before the band is
// even loaded. The blank name does match a musician in the band, who is refused for having no word
// to name a mix by.
TEST_F(GiveTest, Refusals) {
  struct Case {
    const char* name;
    string who, type, want;
  };
  const std::vector<Case> cases = {
      {"a type outside the table", "Ben", "stream", "a monitor is in-ears, a wedge or headphones, not \"stream\""},
      {"nobody of that name", "Zed", "", "no one named \"Zed\" on stage"},
      {"a name of blanks", "  ", "", "no one named \"  \" on stage"},
      {"a live mix", "ben", "wedge", "Ben already has a monitor mix (BEN.WEDGE)"},
  };
  for (const Case& c : cases) {
    auto got = GiveMonitorOn(svc_, c.who, c.type, "");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
}

// The roster's holder of sources that belong to no one is no one to give
// a monitor ("Give Sources without a person a monitor" made Sources.WEDGE).
TEST_F(GiveTest, TheSourcesWithoutAPersonGetNoMonitor) {
  std::string band = kGiveBand;
  // Inserted just before the playback key, the entry becomes the last of the musicians.
  band.insert(band.find("playback:"),
              "  - name: Sources without a person\n    sources:\n"
              "      - {name: Lectern, kind: vocal-mic, port: A.4, channel: 4}\n");
  Use(band);
  auto got = GiveMonitorOn(svc_, "Sources without a person", "wedge", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "the sources without a person belong to no one, so no one hears them in a monitor: give the monitor to "
            "the person who plays them");
  auto view = mixes::Monitors(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  for (const mixes::MonitorRow& r : view->Rows) EXPECT_NE(r.Name, "Sources without a person") << "no row on Monitors";
  EXPECT_EQ(Give("Anna Lee", "wedge").Mix, "Anna.WEDGE") << "the others still get theirs";
}

// Each case differs from the plan in one respect, so each of the three checks, on count, token and
// path, has to catch its own. The saved bytes must be the same after every refusal.
TEST_F(GiveTest, AStalePreviewChangesNothing) {
  const std::string before = UseSaved(kGiveBand);
  const GivePlan plan = Give("Anna Lee", "iem");
  const int64_t n = static_cast<int64_t>(plan.Changes.size());
  std::vector<assistant::SetRequest> other = plan.Changes;
  // Changes one value and keeps the count, so only the token can tell the two plans apart.
  other.back().Value = osc::Value(-30.0);
  struct Case {
    const char* name;
    string path;
    std::optional<int64_t> expect;
    string token;
  };
  const std::vector<Case> cases = {
      {"another count", plan.Path, n - 1, ""},
      {"as many changes, other ones", plan.Path, n, PlanToken(other)},
      {"another matrix chosen", "/mtx/2", n, ""},
  };
  for (const Case& c : cases) {
    auto [fresh, entry, err] = ApplyGiveMonitor(svc_, ctx_, "Anna Lee", "iem", c.path, c.expect, c.token);
    EXPECT_TRUE(base::Is(err, ErrStale)) << c.name << ": " << err.Message();
    EXPECT_FALSE(entry) << c.name;
    // The new plan comes back with the error, so the caller can show what would happen now.
    EXPECT_TRUE(fresh) << c.name;
    EXPECT_EQ(Bytes(), before) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::monitors
