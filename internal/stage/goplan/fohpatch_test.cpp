/*
 * Checks the planner by comparing the exact list of console writes, step lines and warnings it
 * gives for a small band, then checks when an apply is refused. A case joins a fixed band text
 * with its own front-of-house section, puts a few console values in a fresh cache, plans, and
 * compares the result in order. The fixture's service, cache and change service are shared state,
 * so a case is set up before it is locked or planned. Most cases stop at the plan; the apply is
 * run only for stale tokens and for a plan with nothing to change.
 */
#include "internal/stage/goplan/fohpatch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/memory.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {
namespace {

using std::string;
using Strings = std::vector<string>;

// Kick, Snare and Vox are mono, with a port number that differs from the channel for Vox and
// matches it for none but Kick, Snare and Keys. Keys is stereo on A.5-6, so a side picks between
// two sockets. Pad has a port but no channel, which is what the "no channel of ours" warnings rest
// on. The text ends at top level, so a front_of_house section can be appended to it.
constexpr const char* kFOHPatchBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Kick, kind: instrument-mic, port: A.2, channel: 2}
      - {name: Snare, kind: instrument-mic, port: A.3, channel: 3}
      - {name: Keys, kind: keyboard, stereo: true, port: A.5-6, channel: 5}
      - {name: Pad, kind: keyboard, port: A.8}
)";

// Whole numbers print without a decimal point, so 9.0 reads as "9" in the expected lists. A value
// that is neither a string nor a double becomes "?", which shows up as a mismatch instead of
// throwing.
string fohValueText(const osc::Value& v) {
  if (const auto* s = std::get_if<string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return "?";
}

// Keeps the plan's order, so a comparison fails when writes are reordered as well as when they
// differ. That matters where a send or a mute has to be written after the levels it depends on.
Strings fohChanges(const FOHPatchPlan& plan) {
  Strings out;
  for (const auto& c : plan.Changes) out.push_back(c.Path + "=" + fohValueText(c.Value));
  return out;
}

// Puts the step's title before each line, so one flat list also shows which part a line came from.
// A step with no lines leaves no trace here.
Strings fohLines(const FOHPatchPlan& plan) {
  Strings out;
  for (const auto& s : plan.Steps) {
    for (const auto& l : s.Lines) out.push_back(s.Title + ": " + l);
  }
  return out;
}

using FOHValues = std::vector<std::pair<string, osc::Value>>;

// Cases in one test share svc_, so whatever a case leaves in it has to be replaced by SetUpCase
// before the next.
class FOHPatchTest : public stage_test::CacheServiceTest {
 protected:
  FOHPatchTest() : CacheServiceTest("foh-patch") {}
  // A fresh console and no claims: each case stands alone.
  void SetUpCase(const string& foh, const FOHValues& values) {
    // Planning claims the buses and matrices it picks. A claim left by the case before could
    // change which ones count as free, and the cases expect the lowest, such as bus 1 or matrix 1.
    svc_.Claims().Drop(svc_.ID());
    cache_ = std::make_shared<state::Cache>();
    // A new change service also forgets the locks an earlier Lock call put on the old one.
    change_ = std::make_shared<assistant::Service>();
    change_->Cache = cache_;
    svc_.Assistant = change_;
    // The section's text has to be indented by two spaces, since it lands right under the
    // front_of_house key.
    Use(string(kFOHPatchBand) + "front_of_house:\n" + foh);
    for (const auto& [p, v] : values) Put(p, v);
  }
  // For plans expected to succeed. It uses EXPECT because ASSERT can't return from a function with
  // a result; a missing plan becomes an empty one, so the caller's comparisons fail without
  // reading an empty optional.
  FOHPatchPlan Plan(const FOHPatchReq& req = {}) {
    auto got = PlanFOHPatch(svc_, req);
    EXPECT_FALSE(got.Err) << got.Err.Message();
    EXPECT_TRUE(got.Plan);
    return got.Plan ? *got.Plan : FOHPatchPlan{};
  }
  // dir: "out" for an output socket's lock, empty for a strip's.
  void Lock(const string& target, const string& dir = "") {
    // Call this after SetUpCase: the lock store hangs on the current change_, which SetUpCase
    // replaces. Each call makes a new store, so a second lock would replace the first, not join
    // it.
    auto store = std::make_shared<locks::Store>();
    ASSERT_FALSE(store->Add({.Target = target, .Dir = dir, .Reason = "the venue's"}).second);
    change_->Locks = assistant::LocksOf(store);
  }
  // Every bus and matrix named, so nothing is free for a new use.
  FOHValues AllNamed() {
    // Covers 16 buses and 8 matrices. A test may push a second value for one of these paths;
    // values are put in order, so the later one stands.
    FOHValues v;
    for (int n = 1; n <= 16; ++n) v.push_back({fmt::format("/bus/{}/name", n), fmt::format("B{}", n)});
    for (int n = 1; n <= 8; ++n) v.push_back({fmt::format("/mtx/{}/name", n), fmt::format("M{}", n)});
    return v;
  }
};

// The foh text is what goes under front_of_house, and values is the console's state before
// planning. The last three lists are the whole expected result: an empty one means none, not
// "unchecked".
struct PatchCase {
  const char* name;
  string foh;
  FOHValues values;
  Strings changes;
  Strings lines;
  Strings warnings;
};

// Uses EXPECT throughout, so a failing case reports its writes, lines and warnings together, each
// under the case's name.
void CheckPlan(const FOHPatchPlan& plan, const PatchCase& c) {
  EXPECT_EQ(fohChanges(plan), c.changes) << c.name;
  EXPECT_EQ(fohLines(plan), c.lines) << c.name;
  EXPECT_EQ(plan.Warnings, c.warnings) << c.name;
}

// Covers feeds taken straight from the input socket and feeds taken through a user signal, which
// is how a processed channel reaches an output.
TEST_F(FOHPatchTest, DirectOutsAndSplits) {
  // Values the console already has are left out: LCL.2 is on group A at input 9, so only the input
  // is written, as 5. Keys on A.5-6 gives 6 for the right side and 5 for the left or no side. A
  // mono source ignores the side, so Kick's "right" still matches user signal 7 on L+R. K1 and K2
  // tap the same side of channel 5, yet the second doesn't share the signal the first has just set
  // up.
  const PatchCase cases[] = {
      {"after our gain, the right side of a stereo source",
       "  feeds:\n    - {ch: 1, name: Keys R, kind: direct, source: Ben/Keys, side: right, port: LCL.1}\n",
       {},
       {"/io/out/LCL/1/grp=A", "/io/out/LCL/1/in=6"},
       {"Direct outs: WING out 1 carries Keys R (venue channel 1, after our gain)"},
       {}},
      {"after our gain with no side takes the first socket, over a socket that carried main 1",
       "  feeds:\n    - {ch: 2, name: Keys, kind: direct, source: Ben/Keys, port: LCL.2}\n",
       {{"/io/out/LCL/2/grp", string("A")}, {"/io/out/LCL/2/in", 9.0}},
       {"/io/out/LCL/2/in=5"},
       {"Direct outs: WING out 2 carries Keys (venue channel 2, after our gain) (was AES50 A input 9)"},
       {}},
      {"processed on a new user signal: one taken by an output is not free",
       "  feeds:\n    - {ch: 3, name: Snare, kind: direct, source: Ben/Snare, port: LCL.3, tap: processed}\n",
       {{"/io/in/USR/1/user/grp", string("OFF")}, {"/io/out/A/9/grp", string("USR")}, {"/io/out/A/9/in", 1.0}},
       {"/io/in/USR/2/user/grp=CH", "/io/in/USR/2/user/in=3", "/io/in/USR/2/user/tap=PRE",
        "/io/in/USR/2/user/lr=L+R", "/io/in/USR/2/name=VEN Snare", "/io/out/LCL/3/grp=USR", "/io/out/LCL/3/in=2"},
       {"Direct outs: WING out 3 carries Snare (venue channel 3, with our EQ and compression)"},
       {}},
      {"processed reusing its user signal, already patched",
       "  feeds:\n    - {ch: 4, name: Kick, kind: direct, source: Ben/Kick, side: right, port: LCL.4, tap: processed}\n",
       {{"/io/in/USR/7/user/grp", string("CH")}, {"/io/in/USR/7/user/in", 2.0}, {"/io/in/USR/7/user/tap", string("PRE")},
        {"/io/in/USR/7/user/lr", string("L+R")}, {"/io/out/LCL/4/grp", string("USR")}, {"/io/out/LCL/4/in", 7.0}},
       {},
       {},
       {}},
      {"two processed channels of one source take two user signals",
       "  feeds:\n    - {ch: 5, name: K1, kind: direct, source: Ben/Keys, port: LCL.5, tap: processed}\n"
       "    - {ch: 6, name: K2, kind: direct, source: Ben/Keys, side: left, port: LCL.6, tap: processed}\n",
       {},
       {"/io/in/USR/1/user/grp=CH", "/io/in/USR/1/user/in=5", "/io/in/USR/1/user/tap=PRE", "/io/in/USR/1/user/lr=L",
        "/io/in/USR/1/name=VEN K1", "/io/in/USR/2/user/grp=CH", "/io/in/USR/2/user/in=5",
        "/io/in/USR/2/user/tap=PRE", "/io/in/USR/2/user/lr=L", "/io/in/USR/2/name=VEN K2", "/io/out/LCL/5/grp=USR",
        "/io/out/LCL/5/in=1", "/io/out/LCL/6/grp=USR", "/io/out/LCL/6/in=2"},
       {"Direct outs: WING out 5 carries K1 (venue channel 5, with our EQ and compression)",
        "Direct outs: WING out 6 carries K2 (venue channel 6, with our EQ and compression)"},
       {}},
      {"what can't be sent, and one split",
       "  feeds:\n    - {ch: 1, name: Vox, kind: split, source: Ana/Vox, split_ch: 1}\n"
       "    - {ch: 3, name: Kick, kind: direct, source: Ben/Kick}\n"
       "    - {ch: 4, name: Pad, kind: direct, source: Ben/Pad, port: LCL.2, tap: processed}\n",
       {},
       {},
       {"Direct outs: 1 mic split: nothing to change on our console (the split snake is before it)"},
       {"Venue channel 3 (Kick) has no socket yet: pick one on the page.",
        "Venue channel 4 (Pad): Pad has no channel of ours yet, so it can't come with our EQ and compression."}},
      {"three splits",
       "  feeds:\n    - {ch: 1, name: Vox, kind: split, source: Ana/Vox, split_ch: 1}\n"
       "    - {ch: 2, name: Kick, kind: split, source: Ben/Kick, split_ch: 2}\n"
       "    - {ch: 3, name: Snare, kind: split, source: Ben/Snare, split_ch: 3}\n",
       {},
       {},
       {"Direct outs: 3 mic splits: nothing to change on our console (the split snake is before it)"},
       {}},
  };
  // Sockets and user signals recur between cases, so each one starts from its own console.
  for (const PatchCase& c : cases) {
    SetUpCase(c.foh, c.values);
    CheckPlan(Plan(), c);
  }
}

// With no signal to spare the feed is dropped with a warning; it does not fall back by itself to
// the signal after the gain.
TEST_F(FOHPatchTest, NoUserSignalLeft) {
  FOHValues v;
  // A group other than OFF is enough to make a signal taken, even though no input is set and no
  // output carries it.
  for (int n = 1; n <= 24; ++n) v.push_back({fmt::format("/io/in/USR/{}/user/grp", n), string("CH")});
  SetUpCase("  feeds:\n    - {ch: 1, name: Kick, kind: direct, source: Ben/Kick, port: LCL.1, tap: processed}\n", v);
  EXPECT_EQ(Plan().Warnings, Strings{"Venue channel 1 (Kick): the console's 24 user signals are all in use, so it "
                                     "can't come with our EQ and compression. Take it after our gain instead."});
  // Values missing from the cache count as free, so an empty console offers all 24.
  EXPECT_EQ(freeUserSignals(assistant::Values{}).size(), 24u);
  // The side has to match exactly: signal 3 taps channel 2 on "L", which doesn't serve a request
  // for "L+R", so the answer is 0.
  EXPECT_EQ(usrFor(assistant::Values{{"/io/in/USR/3/user/grp", string("CH")},
                                     {"/io/in/USR/3/user/in", 2.0},
                                     {"/io/in/USR/3/user/tap", string("PRE")},
                                     {"/io/in/USR/3/user/lr", string("L")}},
                   2, "L+R"),
            0);
}

// Covers a stem that needs a new bus and one that finds its bus by name.
TEST_F(FOHPatchTest, Stems) {
  // An output takes bus n's left side as input 2n-1 and its right as 2n, so bus 4's right is 8; a
  // mono stem uses the left for both. The new bus is taken off the mains and matrices before its
  // fader is set and it is unmuted, and a send is switched on only after its mode and level. Names
  // match without regard to case, and the bus named "ven keys" wins over the recorded /bus/9. The
  // stem no feed asks for gets no bus.
  const PatchCase cases[] = {
      {"a mono stem on a new bus: both sides from its left",
       "  feeds:\n    - {ch: 1, name: Drums L, kind: stem, stem: drums, side: left, port: LCL.1}\n"
       "    - {ch: 2, name: Drums R, kind: stem, stem: Drums, side: right, port: LCL.2}\n"
       "  stems:\n    - {name: Drums, sources: [Ben/Kick, Ben/Pad]}\n    - {name: Unsent, sources: [Ben/Kick]}\n",
       {},
       {"/bus/1/name=VEN DRUMS",
        "/bus/1/busmono=1",
        "/bus/1/dyn/on=0",
        "/bus/1/preins/on=0",
        "/bus/1/postins/on=0",
        "/bus/1/dly/on=0",
        "/bus/1/main/1/on=0",
        "/bus/1/main/2/on=0",
        "/bus/1/main/3/on=0",
        "/bus/1/main/4/on=0",
        "/bus/1/send/MX1/on=0",
        "/bus/1/send/MX2/on=0",
        "/bus/1/send/MX3/on=0",
        "/bus/1/send/MX4/on=0",
        "/bus/1/send/MX5/on=0",
        "/bus/1/send/MX6/on=0",
        "/bus/1/send/MX7/on=0",
        "/bus/1/send/MX8/on=0",
        "/bus/1/fdr=0",
        "/bus/1/mute=0",
        "/ch/2/send/1/mode=PRE",
        "/ch/2/send/1/lvl=0",
        "/ch/2/send/1/on=1",
        "/io/out/LCL/1/grp=BUS",
        "/io/out/LCL/1/in=1",
        "/io/out/LCL/2/grp=BUS",
        "/io/out/LCL/2/in=1"},
       {"Stems: Drums goes on bus 1, named VEN DRUMS: off the mains and off every monitor mix",
        "Stems: Sent into Drums before the faders, at 0 dB: Kick",
        "Stems: WING out 1 carries Drums L (venue channel 1)", "Stems: WING out 2 carries Drums R (venue channel 2)"},
       {"The Drums stem: Ben/Pad has no channel of ours, so it's left out."}},
      {"a stereo stem on its own bus already: sends linked, the right side from 2n, a send on already kept",
       "  feeds:\n    - {ch: 2, name: Keys R, kind: stem, stem: Keys, side: right, port: LCL.2}\n"
       "  stems:\n    - {name: Keys, sources: [Ben/Kick, Ben/Keys], stereo: true, bus: /bus/9}\n",
       {{"/bus/4/name", string("ven keys")}, {"/ch/2/send/4/on", 1.0}, {"/ch/2/send/4/mode", string("PRE")}},
       {"/ch/5/send/4/mode=PRE", "/ch/5/send/4/lvl=0", "/ch/5/send/4/plink=1", "/ch/5/send/4/on=1",
        "/io/out/LCL/2/grp=BUS", "/io/out/LCL/2/in=8"},
       {"Stems: Keys is on bus 4 already", "Stems: Sent into Keys before the faders, at 0 dB: Kick and Keys",
        "Stems: WING out 2 carries Keys R (venue channel 2)"},
       {}},
  };
  for (const PatchCase& c : cases) {
    SetUpCase(c.foh, c.values);
    // Limits the plan to the stems, so the lists hold nothing from another part.
    CheckPlan(Plan({.Parts = {"stems"}}), c);
  }
}

// When no bus or matrix is free, a stem may borrow a group the band already has, and a stem with
// no such group is left out. Bass shows the second: LCL.2 gets no write at all.
TEST_F(FOHPatchTest, StemFallsBackOnTheBandsGroup) {
  FOHValues v = AllNamed();
  // Replaces the name "B3" with one that suits the Drums stem.
  v.push_back({"/bus/3/name", string("Drum kit")});
  // The name alone isn't enough: one of the stem's channels, here Snare on 3, has to send to the
  // group.
  v.push_back({"/ch/3/send/3/on", 1.0});
  v.push_back({"/bus/3/main/1/on", 1.0});
  SetUpCase("  feeds:\n    - {ch: 1, name: Drums, kind: stem, stem: Drums, side: right, port: LCL.1}\n"
            "    - {ch: 2, name: Bass, kind: stem, stem: Bass, port: LCL.2}\n"
            "  stems:\n    - {name: Drums, sources: [Ben/Snare]}\n    - {name: Bass, sources: [Ben/Kick]}\n",
            v);
  const FOHPatchPlan plan = Plan();
  // The right side of bus 3 is input 2 × 3 = 6. Nothing is written to the bus itself, since the
  // band is using it.
  EXPECT_EQ(fohChanges(plan), (Strings{"/io/out/LCL/1/grp=BUS", "/io/out/LCL/1/in=6"}));
  EXPECT_EQ(fohLines(plan), (Strings{"Stems: Drums is the band's Drum kit group, as it is: nothing about it changes",
                                    "Stems: WING out 1 carries Drums (venue channel 1)"}));
  EXPECT_EQ(plan.Warnings,
            (Strings{"No free bus or output mix for the Drums stem, so it uses the band's Drum kit group as it is: it "
                     "follows that group's fader. Free a bus to give it its own.",
                     "No free bus or output mix for the Bass stem: every one is named or in use. Free one on Mixes, "
                     "choose one of the band's groups for it, or send Kick as direct outs."}));
  // A borrowed group isn't the venue's own bus, so it isn't kept for the band file; the map holds
  // only buses and matrices named for a stem.
  EXPECT_TRUE(plan.stems.empty());
}

// The venue's mix and the subs both use matrices fed from main 1, but under different names and
// starting levels.
TEST_F(FOHPatchTest, MixAndMains) {
  // Matrix sides count as bus sides do: matrix 3's left is 5 and matrix 6's left is 11. A new
  // matrix gets its send first, then its fader, and is unmuted last; the subs start at -10 and the
  // venue's mix at 0. One already named for its use is patched without touching its settings, so a
  // level set by hand survives. The recorded /mtx/2 now reads "Lobby", so the name decides and
  // matrix 6 is used.
  const PatchCase cases[] = {
      {"two subs share one new matrix; a left main already right still makes it loud",
       "  mains:\n    - {role: left, port: LCL.1}\n    - {role: sub, port: LCL.2}\n"
       "    - {role: sub, port: LCL.3, speaker: Cardioid subs}\n",
       {{"/io/out/LCL/1/grp", string("MAIN")}, {"/io/out/LCL/1/in", 1.0}},
       {"/mtx/1/name=PA SUB", "/mtx/1/busmono=1", "/main/1/send/MX1/lvl=0", "/main/1/send/MX1/on=1",
        "/mtx/1/fdr=-10", "/mtx/1/mute=0", "/io/out/LCL/2/grp=MTX", "/io/out/LCL/2/in=1", "/io/out/LCL/3/grp=MTX",
        "/io/out/LCL/3/in=1"},
       {"Our mains: The subs get matrix 1, named PA SUB: our main mix in mono, starting 10 dB down. Bring it up on "
        "the console with the speakers on.",
        "Our mains: WING out 2 carries the subs (Subs)", "Our mains: WING out 3 carries the subs (Cardioid subs)"},
       {}},
      {"a matrix named PA SUB already serves the subs unchanged; a main with no socket is left",
       "  mains:\n    - {role: sub, port: LCL.2}\n    - {role: right}\n",
       {{"/mtx/3/name", string("pa sub")}},
       {"/io/out/LCL/2/grp=MTX", "/io/out/LCL/2/in=5"},
       {"Our mains: WING out 2 carries the subs (Subs)"},
       {}},
      {"the venue's mix on a new matrix",
       "  feeds:\n    - {ch: 1, name: Mix L, kind: mix, side: left, port: LCL.1}\n"
       "    - {ch: 2, name: Mix R, kind: mix, side: right, port: LCL.2}\n    - {ch: 3, name: Loose, kind: mix}\n",
       {},
       {"/mtx/1/name=VENUE MIX", "/mtx/1/busmono=0", "/main/1/send/MX1/lvl=0", "/main/1/send/MX1/on=1",
        "/mtx/1/fdr=0", "/mtx/1/mute=0", "/io/out/LCL/1/grp=MTX", "/io/out/LCL/1/in=1", "/io/out/LCL/2/grp=MTX",
        "/io/out/LCL/2/in=2"},
       {"The stereo mix: The venue's mix goes on matrix 1, named VENUE MIX: a copy of our main mix, after its "
        "fader, and nothing of our in-ears",
        "The stereo mix: WING out 1 carries Mix L (venue channel 1)",
        "The stereo mix: WING out 2 carries Mix R (venue channel 2)"},
       {}},
      {"a recorded matrix renamed: another named so is found",
       "  feeds:\n    - {ch: 1, name: Mix L, kind: mix, port: LCL.1}\n  mix: {path: /mtx/2}\n",
       {{"/mtx/2/name", string("Lobby")}, {"/mtx/6/name", string("Venue Mix")}},
       {"/io/out/LCL/1/grp=MTX", "/io/out/LCL/1/in=11"},
       {"The stereo mix: The venue's mix is on matrix 6 already",
        "The stereo mix: WING out 1 carries Mix L (venue channel 1)"},
       {}},
  };
  for (const PatchCase& c : cases) {
    SetUpCase(c.foh, c.values);
    const FOHPatchPlan plan = Plan();
    CheckPlan(plan, c);
    // The expectation is read from the case's own text, so a case here that has mains must come
    // out loud, even when its left main is already patched. Keep the word "mains" out of the other
    // cases' names.
    EXPECT_EQ(plan.Loud, c.foh.find("mains") != string::npos) << c.name;
  }
}

// The two parts differ when every matrix is named: the mix falls back on main 1, while the subs
// get nothing but a warning.
TEST_F(FOHPatchTest, NothingFreeForTheMixOrTheSubs) {
  SetUpCase("  feeds:\n    - {ch: 1, name: Mix L, kind: mix, port: LCL.1}\n"
            "    - {ch: 2, name: Mix R, kind: mix, side: right, port: LCL.2}\n"
            "  mains:\n    - {role: sub, port: LCL.3}\n",
            AllNamed());
  const FOHPatchPlan plan = Plan();
  // Main 1's left and right are inputs 1 and 2. LCL.3 is missing because there is no matrix to
  // carry the subs.
  EXPECT_EQ(fohChanges(plan), (Strings{"/io/out/LCL/1/grp=MAIN", "/io/out/LCL/1/in=1", "/io/out/LCL/2/grp=MAIN",
                                      "/io/out/LCL/2/in=2"}));
  EXPECT_EQ(plan.Warnings,
            (Strings{"No free output mix for the venue's stereo mix, so it's our main mix itself: it follows our main "
                     "fader. Free an output mix on Mixes to give the venue its own.",
                     "No free output mix for the subs: every matrix is named or in use. Free one on Mixes."}));
  EXPECT_EQ(fohLines(plan)[0],
            "The stereo mix: The venue's mix is our main mix, after its fader, and nothing of our in-ears");
  // Main 1 isn't a matrix of the venue's, so there is nothing to record for the next plan.
  EXPECT_TRUE(plan.mix.empty());
  // Listing a sub isn't enough to make the plan loud; here it never reached a socket.
  EXPECT_FALSE(plan.Loud);
}

// Matrix input 3 is matrix 2's left side, which is how the socket is traced back to "Ana IEM".
// Losing a monitor mix gets its own warning, in terms of the listener and not the cable.
TEST_F(FOHPatchTest, ClaimsAndSockets) {
  const PatchCase cases[] = {
      {"a socket that fed a monitor mix",
       "  feeds:\n    - {ch: 1, name: Kick, kind: direct, source: Ben/Kick, port: LCL.3}\n",
       {{"/mtx/2/name", string("Ana IEM")}, {"/io/out/LCL/3/grp", string("MTX")}, {"/io/out/LCL/3/in", 3.0}},
       {"/io/out/LCL/3/grp=A", "/io/out/LCL/3/in=2"},
       {"Direct outs: WING out 3 carries Kick (venue channel 1, after our gain) (was Ana IEM (left))"},
       {"WING out 3 stops carrying Ana IEM (left): whoever listens there loses it."}},
  };
  for (const PatchCase& c : cases) {
    SetUpCase(c.foh, c.values);
    CheckPlan(Plan(), c);
  }
}

// Taking over a socket that is in use warns according to what it carried and what its note says.
// Main input 1 is main 1's left and input 3 is main 2's left.
TEST_F(FOHPatchTest, SocketsCabledSomewhere) {
  SetUpCase("  feeds:\n    - {ch: 1, name: Kick, kind: direct, source: Ben/Kick, port: LCL.1}\n"
            "    - {ch: 2, name: Snare, kind: direct, source: Ben/Snare, port: LCL.2}\n"
            "    - {ch: 3, name: Vox, kind: direct, source: Ana/Vox, port: LCL.3}\n",
            {{"/io/out/LCL/1/grp", string("MAIN")},
             {"/io/out/LCL/1/in", 1.0},
             {"/io/out/LCL/2/grp", string("A")},
             {"/io/out/LCL/2/in", 9.0},
             {"/io/out/LCL/3/grp", string("MAIN")},
             {"/io/out/LCL/3/in", 3.0}});
  AddHall();
  // LCL.3 gets no note on purpose, so its warning has to read well without the name in brackets.
  ASSERT_FALSE(patch::SetOutputLabel(svc_, {.Ports = {"LCL.1"}, .GoesTo = "the lobby speakers"}));
  ASSERT_FALSE(patch::SetOutputLabel(svc_, {.Ports = {"LCL.2"}, .GoesTo = "Recorder"}));
  // The case only carries the expected lists here; its foh and values stay empty because the
  // console was set up above.
  CheckPlan(Plan(),
            {"the house mix with and without a note, and an input cabled to a recorder",
             "",
             {},
             {"/io/out/LCL/1/grp=A", "/io/out/LCL/1/in=2", "/io/out/LCL/2/in=3", "/io/out/LCL/3/grp=A",
              "/io/out/LCL/3/in=1"},
             {"Direct outs: WING out 1 carries Kick (venue channel 1, after our gain) (was Main mix (left))",
              "Direct outs: WING out 2 carries Snare (venue channel 2, after our gain) (was AES50 A input 9)",
              "Direct outs: WING out 3 carries Vox (venue channel 3, after our gain) (was Main 2 (left))"},
             {"WING out 1 stops carrying Main mix (left): whatever it's cabled to (the lobby speakers) goes quiet.",
              "WING out 2 goes to Recorder: it hears the venue's feed from now on.",
              "WING out 3 stops carrying Main 2 (left): whatever it's cabled to goes quiet."}});
}

// A locked output costs the plan that one socket only, unlike a locked strip, which refuses the
// whole plan.
TEST_F(FOHPatchTest, LockedOutputSocket) {
  // Both cases lock the same target and differ only in direction, so they show that the direction
  // is compared too.
  struct LockCase {
    const char* name;
    string target;
    string dir;
    Strings changes;
    Strings lines;
    Strings warnings;
  } cases[] = {
      {"the locked socket is only warned about; the other is still patched",
       "LCL.1",
       "out",
       {"/io/out/LCL/2/grp=A", "/io/out/LCL/2/in=3"},
       {"Direct outs: WING out 2 carries Snare (venue channel 2, after our gain)"},
       {"WING out 1 is locked (WING output 1: the venue's), so it's left as it is."}},
      {"a lock on the input socket of the same number leaves the outputs free",
       "LCL.1",
       "in",
       {"/io/out/LCL/1/grp=A", "/io/out/LCL/1/in=2", "/io/out/LCL/2/grp=A", "/io/out/LCL/2/in=3"},
       {"Direct outs: WING out 1 carries Kick (venue channel 1, after our gain)",
        "Direct outs: WING out 2 carries Snare (venue channel 2, after our gain)"},
       {}},
  };
  for (const auto& c : cases) {
    SetUpCase("  feeds:\n    - {ch: 1, name: Kick, kind: direct, source: Ben/Kick, port: LCL.1}\n"
              "    - {ch: 2, name: Snare, kind: direct, source: Ben/Snare, port: LCL.2}\n",
              {});
    // Has to follow SetUpCase, which would otherwise throw the lock away with the old change
    // service.
    Lock(c.target, c.dir);
    const FOHPatchPlan plan = Plan();
    CheckPlan(plan, {c.name, "", {}, c.changes, c.lines, c.warnings});
    EXPECT_EQ(plan.Count, static_cast<int64_t>(c.changes.size())) << c.name;
  }
}

// Ties the choice of parts to the plan's titles, words, count and token, then checks the empty
// plan's form and the level check of a full one.
TEST_F(FOHPatchTest, PartsWordsAndTokens) {
  SetUpCase("  feeds:\n    - {ch: 1, name: Vox, kind: split, source: Ana/Vox, split_ch: 1}\n"
            "    - {ch: 2, name: Kick, kind: direct, source: Ben/Kick, port: LCL.1}\n"
            "    - {ch: 3, name: Drums, kind: stem, stem: Drums, port: LCL.2}\n"
            "  stems:\n    - {name: Drums, sources: [Ben/Snare]}\n",
            {});
  // Part names are matched exactly: "Stems" with a capital picks nothing and gives an empty plan,
  // not an error. An empty list means all the parts, but only those with something to say get a
  // title.
  struct PartsCase {
    Strings parts;
    Strings titles;
    string words;
  } cases[] = {
      {{}, {"Direct outs", "Stems"}, "Patch the console for the venue: direct outs and stems"},
      {{"stems"}, {"Stems"}, "Patch the console for the venue: stems"},
      {{"Stems"}, {}, "The console is patched for the venue already"},
  };
  for (const auto& c : cases) {
    const FOHPatchPlan plan = Plan({.Parts = c.parts});
    Strings titles;
    for (const auto& s : plan.Steps) titles.push_back(s.Title);
    EXPECT_EQ(titles, c.titles) << c.words;
    EXPECT_EQ(plan.Words, c.words);
    EXPECT_EQ(plan.Count, static_cast<int64_t>(plan.Changes.size()));
    // The token depends on the changes alone, so plans with the same writes share it whatever
    // their words or warnings.
    EXPECT_EQ(plan.Token, PlanToken(plan.Changes));
  }

  const FOHPatchPlan none = Plan({.Parts = {"Stems"}});
  EXPECT_EQ(none.Token, "none");
  EXPECT_EQ(none.Check, "Nothing to change: the console is patched for the venue already.");
  // Empty lists have to come out as [] and not null, and the raw changes stay out of the JSON.
  base::Json j = none;
  for (const char* key : {"steps", "warnings", "levels"}) EXPECT_EQ(j[key], base::Json::array()) << key;
  EXPECT_FALSE(j.contains("changes"));

  const FOHPatchPlan all = Plan();
  EXPECT_EQ(all.Check.rfind("Checked ", 0), 0u) << all.Check;
  EXPECT_NE(all.Check.find("nothing you hear changes, the most any moves is 0.0 dB."), string::npos) << all.Check;
  // The new stem bus hears its member, listed apart from the check.
  ASSERT_EQ(all.Levels.size(), 1u);
  // The bus is new, so its level has no earlier value to compare with. It gives no delta, and the
  // check can still say that the most anything moves is 0.0 dB.
  EXPECT_TRUE(all.Levels[0].What.ends_with(" in VEN DRUMS")) << all.Levels[0].What;
  EXPECT_EQ(all.Levels[0].Before, "not there");
  EXPECT_EQ(all.Levels[0].After, "+0.0 dB");
  EXPECT_FALSE(all.Levels[0].Delta);
}

// Goes through the refusals from the earliest on: missing services, no front-of-house set-up, a
// locked strip, and last a token that doesn't match.
TEST_F(FOHPatchTest, RefusalsBeforeAnything) {
  // A bare service has neither a cache nor a change service, so planning ends before it needs a
  // band file.
  Service bare;
  EXPECT_EQ(PlanFOHPatch(bare, {}).Err.Message(), "patching needs the state cache and the assistant (both on by default)");
  Use(kFOHPatchBand);
  EXPECT_EQ(PlanFOHPatch(svc_, {}).Err.Message(), "nothing to patch yet: add the venue's channels first");

  SetUpCase("  feeds:\n    - {ch: 1, name: Drums, kind: stem, stem: Drums, port: LCL.3}\n"
            "  stems:\n    - {name: Drums, sources: [Ben/Snare]}\n",
            {});
  // The stem needs a send on Snare's channel 3, so a lock on that strip stops the plan as a whole
  // and no plan comes back.
  Lock("/ch/3");
  auto locked = PlanFOHPatch(svc_, {});
  EXPECT_FALSE(locked.Plan);
  EXPECT_EQ(locked.Err.Message().rfind("locked: ", 0), 0u) << locked.Err.Message();
  EXPECT_TRUE(locked.Err.Message().ends_with(": the venue's")) << locked.Err.Message();

  // Lifts the lock, so the same set-up now plans and the token is the only thing left to refuse.
  change_->Locks = nullptr;
  // A plan with changes is applied only with its own token.
  for (const string& expect : {string(""), string("none"), string("abc")}) {
    auto got = ApplyFOHPatch(svc_, assistant::Context(), {.Expect = expect});
    EXPECT_TRUE(base::Is(got.Err, ErrStale)) << expect;
    EXPECT_TRUE(got.Plan);
    EXPECT_FALSE(got.Entry);
  }
  // Nothing to change: "none" is its token, an empty one is still stale.
  SetUpCase("  feeds:\n    - {ch: 1, name: Vox, kind: split, source: Ana/Vox, split_ch: 1}\n", {});
  const string before = Bytes();
  auto done = ApplyFOHPatch(svc_, assistant::Context(), {.Expect = "none"});
  EXPECT_FALSE(done.Err) << done.Err.Message();
  EXPECT_FALSE(done.Entry);
  // An apply with no changes must leave the band file byte for byte as it was, and makes no
  // journal entry either.
  EXPECT_EQ(Bytes(), before);
  EXPECT_TRUE(base::Is(ApplyFOHPatch(svc_, assistant::Context(), {}).Err, ErrStale));
}

// The limit itself is allowed: 0.5 passes and 0.51 is refused.
TEST(FOHPatchRefusal, HalfADecibel) {
  struct {
    double worst;
    bool refused;
  } cases[] = {{0, false}, {0.5, false}, {0.51, true}, {3, true}};
  for (const auto& c : cases) {
    // The Check text is the same for all four cases, since the decision rests on Worst and the
    // text is only quoted in the message.
    FOHPatchPlan plan{.Check = "Checked 4 levels: Kick in Lobby (-6.0 dB \u2192 -3.0 dB) moves 3.0 dB.",
                      .Worst = c.worst};
    const base::Error err = fohRefusal(plan);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.worst;
    if (c.refused) {
      EXPECT_EQ(err.Message(), "refused: " + plan.Check);
    }
  }
}

}  // namespace
}  // namespace tovanel::stage::goplan
