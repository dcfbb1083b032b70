/*
 * Checks how starting monitor mixes are planned and how a stale apply is refused. The fixture
 * loads a band and sets console values in a cache, Plan() runs StartingMixesFor on them, and the
 * tests read the returned plan: who gets an entry, which matrix they land on, the ordered console
 * changes and the words shown for them. Tests that steer the choice of matrix name the other
 * matrices first, since a named one doesn't count as free. The last test passes a wrong count or
 * token to ApplyStartingMixes and compares the band file's bytes before and after.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/service.h"

namespace tovanel::stage::monitors {
namespace {

using std::string;
using Strings = std::vector<string>;

// Anna Lee has no monitor yet; Ben is on a wedge on matrix 2; the rest
// need no mix of their own.
constexpr const char* kStartBand = R"(band: Joy
stage: {width_m: 6, depth_m: 4}
mix:
  vocals: {lead: Anna Lee}
musicians:
  - name: Anna Lee
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    monitor: {type: wedge, mix: BEN.WEDGE, path: /mtx/2}
    sources:
      - {name: Gtr, kind: di, port: A.2, channel: 2}
  - name: Ch 5
  - name: CH05
  - name: Host
    role: speaker
  - name: Laptop
    sources:
      - {name: Tracks, kind: playback, port: USB.1, channel: 5}
  - name: Quiet
    no_monitor: true
  - name: Rig
    role: playback
)";

class StartingTest : public stage_test::CacheServiceTest {
 protected:
  StartingTest() : CacheServiceTest("monitor-starting") {}
  // Runs before each test, so every one starts with Ben settled on matrix 2. His name on the
  // console matches the band file, and the -6 dB fader is the level the first test expects a new
  // mix to take, "like the other mixes".
  void SetUp() override {
    Use(kStartBand);
    Put("/mtx/2/name", string("BEN.WEDGE"));
    Put("/mtx/2/fdr", -6.0);
  }
  // Names every matrix but those given, so that only they are free.
  void OnlyFree(const std::set<int>& free) {
    for (int n = 1; n <= 8; ++n) {
      // Matrix 2 is skipped because SetUp has already given it Ben's name, and "FX 2" would
      // overwrite that. OnlyFree({1, 3}) therefore names 4 to 8 and leaves 1 and 3 blank.
      if (n != 2 && !free.contains(n)) Put("/mtx/" + std::to_string(n) + "/name", "FX " + std::to_string(n));
    }
  }
  MonitorPlan Plan(std::string_view scope = "") {
    // A refused plan is reported here but doesn't stop the test. The caller gets an empty plan,
    // which its own ASSERT on the size of Mixes or Changes then catches.
    auto plan = StartingMixesFor(svc_, scope);
    EXPECT_TRUE(plan) << plan.error().Message();
    return plan ? *plan : MonitorPlan{};
  }
  assistant::Context ctx_;
};

TEST_F(StartingTest, ANewMixForThePlayerWithoutOne) {
  // A muted matrix is what makes the unmute show up as the last change and the last line.
  Put("/mtx/1/mute", 1.0);
  const MonitorPlan plan = Plan();
  // The others bring the cases that must not get an entry: names that read as channel numbers, a
  // speaker, a player with only a playback source, one marked no_monitor and a playback role.
  ASSERT_EQ(plan.create.size(), 1u) << "only Anna Lee needs an entry";
  // The entry is expected with a type and a mix name only; the matrix chosen for it is found in
  // assign.
  EXPECT_EQ(plan.create.at("Anna Lee"), (band::Monitor{.Type = "iem", .Mix = "Anna.IEM"}));
  EXPECT_EQ(plan.Scope, "missing");
  EXPECT_EQ(plan.Missing, Strings{"Anna Lee"});
  EXPECT_EQ(plan.Have, 1);
  EXPECT_EQ(plan.Others, 1);
  EXPECT_EQ(plan.OtherChanges, 6) << "Ben's three sends, on and level each";
  ASSERT_EQ(plan.Mixes.size(), 1u) << "Ben's live mix is left out of scope missing";
  const MixStart& anna = plan.Mixes[0];
  EXPECT_EQ(anna.Path, "/mtx/1");
  EXPECT_EQ(anna.Mix, "Anna.IEM");
  EXPECT_TRUE(anna.Named);
  EXPECT_TRUE(anna.New);
  EXPECT_EQ(plan.named.at("Anna Lee"), "Anna.IEM");
  EXPECT_EQ(plan.assign.at("Anna Lee"), "/mtx/1");
  // The name, the sends, then the fader and the unmute.
  EXPECT_EQ(stage_test::ChangePaths(plan),
            (Strings{"/mtx/1/name", "/ch/1/send/MX1/on", "/ch/1/send/MX1/lvl", "/ch/2/send/MX1/on",
                     "/ch/2/send/MX1/lvl", "/ch/5/send/MX1/on", "/ch/5/send/MX1/lvl", "/mtx/1/fdr", "/mtx/1/mute"}));
  EXPECT_EQ(anna.Lines, (Strings{"Monitor mix 1 named Anna.IEM: patch its output to Anna Lee's in-ear transmitter",
                                 "Vox: off → +0 dB (theirs)", "Gtr: off → -15 dB", "Tracks: off → -12 dB",
                                 "Mix volume: not set → -6 dB, like the other mixes", "Mix mute: on → off"}));
  // Three sends make six changes, on and level each; with the name, the fader and the unmute that
  // is 9.
  EXPECT_EQ(anna.Sends, 3);
  EXPECT_EQ(anna.Changes, 9);
  EXPECT_TRUE(plan.RoomSafe);
  EXPECT_TRUE(plan.Warnings.empty());
  // The token can be worked out again from the changes alone, which is what lets an apply compare
  // it with a new plan.
  EXPECT_EQ(plan.Token, PlanToken(plan.Changes));

  // The JSON leaves out the questions about patched outputs when there are none, and keeps assign
  // to the C++ side.
  const base::Json j = plan;
  EXPECT_FALSE(j.contains("patched_ask"));
  EXPECT_EQ(j["mixes"][0]["lines"].size(), 6u);
  EXPECT_FALSE(j["mixes"][0].contains("patched"));
  EXPECT_FALSE(j.contains("assign"));

  const MonitorPlan all = Plan("all");
  EXPECT_EQ(all.Scope, "all");
  ASSERT_EQ(all.Mixes.size(), 2u);
  EXPECT_EQ(all.Mixes[1].Musician, "Ben");
  EXPECT_FALSE(all.Mixes[1].New);
  // Ben's mix already has its name and fader, so only his three sends change: the six counted as
  // OtherChanges in the narrower plan.
  EXPECT_EQ(all.Mixes[1].Lines, (Strings{"Vox: off → -5 dB", "Gtr: off → -8 dB (theirs)", "Tracks: off → -18 dB"}));
  EXPECT_EQ(all.Mixes[0].Path, "/mtx/1") << "the same matrix while its claim lasts";
  EXPECT_EQ(all.Warnings,
            Strings{"This replaces the current levels in these mixes. Ask everyone to take their in-ears out, or "
                    "turn the wedges down, while it's applied."});
}

TEST_F(StartingTest, AMatrixAlreadyNamedForThemIsTheirs) {
  // The capitals differ from the Anna.IEM the plan would choose, and the matrix still has to be
  // recognised as hers. With no one left missing, an empty scope turns into "all".
  Put("/mtx/4/name", string("ANNA.IEM"));
  const MonitorPlan plan = Plan();
  EXPECT_EQ(plan.Scope, "all") << "nobody is missing a mix";
  ASSERT_EQ(plan.Mixes.size(), 2u);
  EXPECT_EQ(plan.Mixes[0].Path, "/mtx/4");
  EXPECT_EQ(plan.Mixes[0].Mix, "Anna.IEM") << "the entry's name; the console's stays";
  EXPECT_FALSE(plan.Mixes[0].Named);
  EXPECT_FALSE(plan.Mixes[0].New);
  EXPECT_EQ(plan.assign.at("Anna Lee"), "/mtx/4");
  EXPECT_TRUE(plan.named.empty());
  EXPECT_EQ(plan.Have, 2);
  EXPECT_TRUE(plan.Missing.empty());
  // Renaming ANNA.IEM to Anna.IEM would be a needless console write, so no change may touch a
  // name.
  for (const auto& c : plan.Changes) EXPECT_EQ(c.Path.find("/name"), string::npos) << c.Path;
}

TEST_F(StartingTest, TwoPlayersOneMatrix) {
  std::string band = kStartBand;
  // This continues the musicians list, which works because that list comes last in kStartBand and
  // the text ends with a newline. The two-space indent has to match.
  band += "  - name: Cy\n    sources:\n      - {name: Keys, kind: di, port: A.3, channel: 3}\n";
  Use(band);
  // One free matrix for two players: the one listed first in the band gets it, and the other gets
  // an entry and a warning.
  OnlyFree({1});
  const MonitorPlan plan = Plan();
  EXPECT_EQ(plan.Scope, "missing");
  ASSERT_EQ(plan.Mixes.size(), 1u);
  EXPECT_EQ(plan.Mixes[0].Musician, "Anna Lee");
  EXPECT_EQ(plan.Mixes[0].Path, "/mtx/1");
  EXPECT_EQ(plan.create.count("Cy"), 1u) << "Cy gets an entry all the same";
  EXPECT_EQ(plan.Warnings, Strings{"No free monitor mix left for Cy: free one up on the console (no name, nothing "
                                   "sent to it), then run this again."});
}

TEST_F(StartingTest, UncarriedMatricesFirst) {
  Put("/io/out/A/1/grp", string("MTX"));
  Put("/io/out/A/1/in", 1.0);  // matrix 1 goes out of a socket
  // Matrices 1 and 3 are both unnamed, but 1 already feeds a socket, so the higher number wins and
  // there is nothing to ask about.
  OnlyFree({1, 3});
  MonitorPlan plan = Plan();
  ASSERT_EQ(plan.Mixes.size(), 1u);
  EXPECT_EQ(plan.Mixes[0].Path, "/mtx/3");
  EXPECT_TRUE(plan.Patched.empty());
  EXPECT_TRUE(plan.PatchedAsk.empty());
}

TEST_F(StartingTest, OnlyACarriedMatrixLeft) {
  Put("/io/out/A/1/grp", string("MTX"));
  Put("/io/out/A/1/in", 1.0);
  OnlyFree({1});
  const MonitorPlan plan = Plan();
  ASSERT_EQ(plan.Mixes.size(), 1u);
  const MixStart& anna = plan.Mixes[0];
  EXPECT_EQ(anna.Path, "/mtx/1");
  // The socket's wording is taken from the plan and reused in the expected sentences below, so the
  // test requires only that it isn't empty.
  ASSERT_FALSE(anna.Patched.empty());
  EXPECT_EQ(anna.Lines[0], "Monitor mix 1 named Anna.IEM: it's already patched to " + anna.Patched +
                               ", so Anna Lee's mix plays there too");
  EXPECT_EQ(plan.Patched, Strings{"Monitor mix 1 is patched to " + anna.Patched +
                                  ", so Anna Lee's mix would play there too (it's for Anna Lee's in-ear "
                                  "transmitter)."});
  EXPECT_EQ(plan.PatchedAsk,
            "The only free monitor mixes left already go out of a socket. Patch those outputs to the right in-ears or "
            "wedges on the Outputs page first, or set them up anyway.");
}

TEST_F(StartingTest, AMatrixAnotherBandLeftIsCleanedOut) {
  // This has to come before matrix 6 gets its name, because it writes "FX 6" there as well.
  OnlyFree({});
  Put("/mtx/6/name", string("JOE.IEM"));
  Put("/mtx/6/dir/on", 1.0);
  Put("/mtx/6/dir/in", string("A.7"));
  Put("/ch/9/send/MX6/on", 1.0);   // nobody's channel: off
  Put("/ch/41/send/MX6/on", 1.0);  // beyond the input channels: stays
  Put("/bus/7/send/MX6/on", 1.0);  // a bus: stays
  const MonitorPlan plan = Plan();
  ASSERT_EQ(plan.Mixes.size(), 1u);
  const MixStart& anna = plan.Mixes[0];
  EXPECT_EQ(anna.Path, "/mtx/6");
  EXPECT_EQ(anna.Mix, "Anna.IEM");
  EXPECT_EQ(Strings(anna.Lines.begin(), anna.Lines.begin() + 3),
            (Strings{"Monitor mix 6 named Anna.IEM: patch its output to Anna Lee's in-ear transmitter",
                     "It was JOE.IEM, from another band: reused, and other channels taken out of it",
                     "Its direct input (A.7) switched off"}));
  const Strings paths = stage_test::ChangePaths(plan);
  // The old feeds are switched off before the new sends go on: first the direct input, then
  // channel 9, then the player's own channels.
  EXPECT_EQ(Strings(paths.begin(), paths.begin() + 4),
            (Strings{"/mtx/6/name", "/mtx/6/dir/on", "/ch/9/send/MX6/on", "/ch/1/send/MX6/on"}));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/bus/7/send/MX6/on"), 0);
  EXPECT_EQ(anna.Sends, 5) << "the direct input, channel 9 and three sends";
  EXPECT_TRUE(plan.RoomSafe);
}

TEST_F(StartingTest, NoNameLongerThanTheConsoles) {
  std::string band = kStartBand;
  band += "  - name: Maximiliánoalexandro Ruiz\n  - name: \"   \"\n";
  Use(band);
  const MonitorPlan plan = Plan();
  ASSERT_EQ(plan.create.count("Maximiliánoalexandro Ruiz"), 1u);
  // The accented letter is two bytes in UTF-8, so these 16 code points are 17 bytes; a cut at 16
  // bytes would lose the last letter. The first word fills the whole length, leaving no room for
  // ".IEM".
  EXPECT_EQ(plan.create.at("Maximiliánoalexandro Ruiz").Mix, "Maximiliánoalexa") << "16 code points";
  EXPECT_EQ(plan.create.count("   "), 0u) << "a name of blanks has no word to name a mix by";
}

TEST_F(StartingTest, Refusals) {
  auto bad = StartingMixesFor(svc_, "some");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "the starting mixes are for the players with no mix, or everyone's, not \"some\"");

  // From here the cache counts as waiting for a full read, so a plan made now would rest on
  // missing values. The scope check above has to run before this.
  cache_->ExpectFullRead();
  auto reading = StartingMixesFor(svc_, "");
  ASSERT_FALSE(reading);
  EXPECT_TRUE(base::HasPrefix(reading.error().Message(), "Still reading the console")) << reading.error().Message();
}

TEST_F(StartingTest, AStalePlanChangesNothing) {
  const std::string before = UseSaved(kStartBand);
  const MonitorPlan plan = Plan();
  ASSERT_FALSE(plan.Changes.empty());
  const int64_t n = static_cast<int64_t>(plan.Changes.size());
  std::vector<assistant::SetRequest> other = plan.Changes;
  // Changing one value keeps the count at n, so only the token can tell this list from the real
  // one.
  other.back().Value = osc::Value(-20.0);
  struct Case {
    const char* name;
    std::optional<int64_t> expect;
    string token;
  };
  const std::vector<Case> cases = {
      {"another count", n + 1, ""},
      {"as many changes, but other ones", n, PlanToken(other)},
  };
  for (const Case& c : cases) {
    // The refusal comes with a fresh plan to look at again but no journal entry, and the saved
    // band file stays byte for byte the same.
    auto [fresh, entry, err] = ApplyStartingMixes(svc_, ctx_, "", c.expect, c.token);
    EXPECT_TRUE(base::Is(err, ErrStale)) << c.name << ": " << err.Message();
    EXPECT_FALSE(entry) << c.name;
    ASSERT_TRUE(fresh) << c.name;
    EXPECT_EQ(fresh->Changes.size(), plan.Changes.size()) << c.name;
    EXPECT_EQ(Bytes(), before) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::monitors
