// Findings in, whose ring it is, and the notches and pulls it gets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/feedback/guard_test.h"
#include "internal/testkit/waiters.h"

namespace tovanel::feedback {
namespace {

using ::testing::ElementsAre;
using Writes = std::vector<std::vector<std::string>>;

// ---- Intake ----

TEST_F(GuardTest, TheQueueHoldsSixtyFourReports) {
  // No worker runs here, so nothing leaves the queue.
  for (int i = 0; i < 64; ++i) {
    ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 5, .Findings = {Ring(2500, -40, 5)}})) << i;
  }
  // Even a report with no findings needs a place.
  EXPECT_EQ(guard_->Accept(feedback::Report{.Ch = 5}), ErrBehind);
  EXPECT_EQ(ErrBehind.Message(), "the feedback guard is behind: findings dropped");
}

TEST_F(GuardTest, ReportsForHeldAndUnguardedChannels) {
  // Channel 3 is known only for ring-outs: its reports are refused until something holds it.
  guard_->RingOnly = [] { return std::vector<Channel>{{3, "Elin", "vocal", "Elin"}}; };
  EXPECT_EQ(guard_->Accept(feedback::Report{.Ch = 3, .Findings = {Ring(800, -20, 0)}}), ErrNotPAMic)
      << "a singer's mic no ring-out holds";
  EXPECT_FALSE(guard_->Status().Listening) << "and it is no check-in";

  std::vector<std::pair<int64_t, double>> got;
  // One channel from the ring-only list and one the guard looks after, as a hold must work for
  // both.
  for (int64_t ch : {3, 5}) guard_->Hold(ch, [&got, ch](const Finding& f) { got.emplace_back(ch, f.Hz); });
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 3, .Findings = {Ring(800, -20, 0), Ring(900, -20, 0)}}));
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 5, .Findings = {Ring(2500, -20, 0)}}));
  // The findings arrive during Accept itself, in order, with no worker running.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, double>>{{3, 800}, {3, 900}, {5, 2500}}));
  EXPECT_TRUE(guard_->Status().Listening);
  // All 64 places are still free, so the held reports took none. This also fills the queue, which
  // Report() below doesn't need.
  for (int i = 0; i < 64; ++i) ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7})) << "nothing was queued";

  // A held channel is left alone by the worker too.
  EXPECT_TRUE(Report(5, {Ring(2500, -8, 0)}).empty());
  EXPECT_TRUE(console_->Applied().empty());
}

// The edges of what counts as a finding: the frequency range with both ends included, the
// confidence each sensitivity word asks for, and which of several findings goes first.
TEST_F(GuardTest, WhichFindingsAreActedOn) {
  struct Case {
    std::string name;
    std::string word;
    std::vector<Finding> findings;
    std::string first;  // the first write, or "" for none
  };
  // In the loudest-first row, -10.5 dB stops just short of the -10 dB that makes a runaway, so the
  // first write is a notch and not the fader. The approach row shows a fader eased by the default
  // 3 dB.
  for (const Case& c : std::vector<Case>{
           {"below 20 Hz", "", {Ring(19.9, -40, 5)}, ""},
           {"at 20 Hz", "", {Ring(20, -40, 5)}, "/ch/5/eq/3f=20"},
           {"above 20 kHz", "", {Ring(20000.1, -40, 5)}, ""},
           {"at 20 kHz", "", {Ring(20000, -40, 5)}, "/ch/5/eq/3f=20000"},
           {"low: 0.7", "low", {Ring(2500, -40, 5, 0.7)}, ""},
           {"low: 0.75", "low", {Ring(2500, -40, 5, 0.75)}, "/ch/5/eq/3f=2500"},
           {"normal: 0.49", "", {Ring(2500, -40, 5, 0.49)}, ""},
           {"high: 0.4", "high", {Ring(2500, -40, 5, 0.4)}, "/ch/5/eq/3f=2500"},
           {"the loudest first", "", {Ring(800, -20, 5), Ring(2500, -10.5, 5)}, "/ch/5/eq/3f=2500"},
           {"an approach of any confidence", "low", {Approach(1000)}, "/ch/5/fdr=-3"},
           {"a ring before an approach", "", {Approach(1000), Ring(2500, -40, 5)}, "/ch/5/eq/3f=2500"},
       }) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh start: two notches are the most a channel gets, so earlier rows would
    // block later ones.
    Anew();
    // An empty word leaves the channel at its usual sensitivity.
    if (!c.word.empty()) {
      ASSERT_FALSE(guard_->SetChannel(5, std::nullopt, c.word));
    }
    auto actions = guard_->Handle(ctx_, feedback::Report{.Ch = 5, .Findings = c.findings});
    const Writes w = console_->Applied();
    if (c.first.empty()) {
      EXPECT_TRUE(w.empty());
      EXPECT_TRUE(actions.empty());
    } else {
      // Two findings in one report still make a single change.
      ASSERT_EQ(w.size(), 1u) << "one change a report";
      EXPECT_EQ(w[0][0], c.first);
      ASSERT_EQ(actions.size(), 1u);
      EXPECT_EQ(actions[0].Entry, 1);
    }
  }
}

TEST_F(GuardTest, AChannelSwitchedOffIsQueuedButLeftAlone) {
  ASSERT_FALSE(guard_->SetChannel(5, false, ""));
  // Accept takes the report all the same; the switch counts when the report is worked. At -8 dB it
  // would be a runaway, yet not even the fader moves.
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 5, .Findings = {Ring(2500, -8, 0)}}));
  EXPECT_TRUE(Report(5, {Ring(2500, -8, 0)}).empty());
  EXPECT_TRUE(console_->Applied().empty());
}

// ---- Notches and pulls ----

TEST_F(GuardTest, ARingGetsANotchOnAFreeBand) {
  // Growth 5 is below the 10 that doubles the first cut, and -40 dB is far from a runaway, so the
  // notch gets one step of 3 dB.
  const std::vector<Action> a = Report(5, {Ring(2500, -40, 5)});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "notch at 2.5 kHz, \u22123 dB");
  EXPECT_EQ(a[0].Entry, 1);
  // The gain comes last, when the band already has its place and width.
  EXPECT_EQ(console_->Applied(), (Writes{{"/ch/5/eq/3f=2500", "/ch/5/eq/3q=10", "/ch/5/eq/3g=-3"}}));
  EXPECT_EQ(console_->Reasons(),
            (std::vector<std::string>{"Feedback on Lead vox (ch 5): notch at 2.5 kHz, \u22123 dB"}));
  const std::vector<Notch> n = guard_->Status().Channels[0].Notches;
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].Floor, 0);
  EXPECT_EQ(n[0].Band, 3);
  // In the order frequency, gain, width, which differs from the order of the writes.
  EXPECT_EQ(n[0].Before, (std::vector<Stored>{1000.0, 0.0, 2.0})) << "the band as it was";

  // Growing fast: twice as deep.
  console_->TakeApplied();
  clock_.Advance(1s);  // channel 5's ring is no longer one with it
  // Growth 12 passes 10, so the start is two steps: -6 dB.
  Report(7, {Ring(2500, -40, 12)});
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/7/eq/3f=2500", "/ch/7/eq/3q=10", "/ch/7/eq/3g=-6"}}));
}

TEST_F(GuardTest, ARunawayPullsTheFaderFirst) {
  console_->Put("/ch/5/fdr", -5.0);
  // Growth 0, so loudness alone makes it a runaway. The fader goes from -5 down 6 to -11, and the
  // notch starts at twice 3 dB.
  const std::vector<Action> a = Report(5, {Ring(2500, -8, 0)});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "runaway at 2.5 kHz: channel down 6 dB, notch at 2.5 kHz, \u22126 dB");
  EXPECT_EQ(console_->TakeApplied(),
            (Writes{{"/ch/5/fdr=-11", "/ch/5/eq/3f=2500", "/ch/5/eq/3q=10", "/ch/5/eq/3g=-6"}}));
  EXPECT_EQ(guard_->Status().Channels[0].Pulled, 6);

  // 0.2 s later near that notch: too soon to deepen, and no second pull.
  clock_.Advance(200ms);
  // 2520 Hz lies within a twelfth of an octave of 2500, so it falls on the same notch. 200 ms is
  // less than the 300 ms it is given to settle.
  EXPECT_TRUE(Report(5, {Ring(2520, -8, 0)}).empty());
  EXPECT_TRUE(console_->TakeApplied().empty());
  EXPECT_EQ(guard_->Status().Actions.size(), 1u) << "nothing recorded";

  // At 0.4 s, still growing a little: one step deeper.
  clock_.Advance(200ms);
  // Growth -1 is above the -3 limit, and at -25 dB this is no longer a runaway: -6 goes to -9 and
  // the fader stays.
  ASSERT_EQ(Report(5, {Ring(2520, -25, -1)}).size(), 1u);
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/3g=-9"}}));
  EXPECT_EQ(guard_->Status().Actions.back().What, "notch at 2.5 kHz deepened to \u22129 dB");

  // Falling fast: left as it is.
  clock_.Advance(400ms);
  // Time enough has passed, so the growth of -4 is what holds the notch back.
  EXPECT_TRUE(Report(5, {Ring(2520, -25, -4)}).empty());
  EXPECT_TRUE(console_->TakeApplied().empty());
}

TEST_F(GuardTest, DeepeningStopsAtTheCap) {
  guard_->Config.Step = 5;  // -5 at first, then -10, then the cap
  Report(5, {Ring(2500, -40, 5)});
  console_->TakeApplied();
  std::vector<std::string> gains;
  // Four rounds but two writes: -5 goes to -10, then -15 is held at -12, and the last two rounds
  // find the notch at its cap.
  for (int i = 0; i < 4; ++i) {
    // Longer than the 300 ms settling time, or a round would be skipped for being too soon.
    clock_.Advance(400ms);
    Report(5, {Ring(2500, -40, 5)});
    for (const auto& w : console_->TakeApplied()) gains.push_back(w[0]);
  }
  EXPECT_THAT(gains, ElementsAre("/ch/5/eq/3g=-10", "/ch/5/eq/3g=-12"));
}

TEST_F(GuardTest, OfTwoNotchesNearARingTheLaterIsDeepened) {
  // 980 and 1075 Hz are more than a twelfth of an octave apart; 1025 Hz
  // is within one of each.
  Report(5, {Ring(980, -40, 5)});
  Report(5, {Ring(1075, -40, 5)});
  ASSERT_EQ(guard_->Status().Channels[0].Notches.size(), 2u);
  // Lets both notches settle, so that the choice between them is all that is tested.
  clock_.Advance(1s);
  console_->TakeApplied();
  // 1025 Hz is slightly nearer to 980 than to 1075, so this shows that the later notch wins and
  // not the nearer one. It sits on band 1, the second in the default order, and goes from -3 to
  // -6.
  Report(5, {Ring(1025, -40, 5)});
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/1g=-6"}}));
}

// Each reason is looked for in two places, the channel's note and the recorded action, next to the
// rows where a notch is still made.
TEST_F(GuardTest, WhyAChannelGetsNoNotch) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, osc::Value>> set;
    Writes writes;
    std::string why;
  };
  // The shaped band in the switched-off row is the high one, which the guard wouldn't use itself:
  // it counts because switching the EQ on would make it heard. The -0.25 row sits right on the
  // edge, where a band is no longer flat.
  for (const Case& c : std::vector<Case>{
           {"another EQ model",
            {{"/ch/5/eq/mdl", std::string("SOUL")}},
            {},
            "This channel's EQ is the SOUL model: notches need the standard EQ"},
           {"EQ off and flat: switched on with the notch",
            {{"/ch/5/eq/on", 0.0}},
            {{"/ch/5/eq/3f=2500", "/ch/5/eq/3q=10", "/ch/5/eq/3g=-3", "/ch/5/eq/on=1"}},
            ""},
           {"EQ off with a shaped band",
            {{"/ch/5/eq/on", 0.0}, {"/ch/5/eq/hg", 1.0}},
            {},
            "This channel's EQ is off, and turning it on would change its sound"},
           {"band 3 shaped", {{"/ch/5/eq/3g", 2.0}}, {{"/ch/5/eq/1f=2500", "/ch/5/eq/1q=10", "/ch/5/eq/1g=-3"}}, ""},
           {"both shaped",
            {{"/ch/5/eq/3g", 2.0}, {"/ch/5/eq/1g", -0.25}},
            {},
            "No free EQ band on this channel (bands 3 and 1 are in use)"},
           {"a locked band", {}, {}, "Locked, so left alone: /ch/5/eq/3q is locked"},
       }) {
    SCOPED_TRACE(c.name);
    Anew();
    for (const auto& [p, v] : c.set) console_->Put(p, v);
    // Only the width is locked, yet the expected writes are empty: frequency and gain mustn't go
    // out without it.
    if (c.name == "a locked band") console_->Lock("/ch/5/eq/3q", "/ch/5/eq/3q is locked");
    Report(5, {Ring(2500, -40, 5)});
    EXPECT_EQ(console_->Applied(), c.writes);
    const Status st = guard_->Status();
    if (c.why.empty()) {
      EXPECT_EQ(st.Actions.at(0).Entry, 1);
    } else {
      EXPECT_EQ(st.Channels[0].Note, c.why);
      ASSERT_EQ(st.Actions.size(), 1u);
      // A refused ring is recorded by its frequency, as no notch was worked out for it.
      EXPECT_EQ(st.Actions[0].What, "feedback at 2.5 kHz");
      EXPECT_EQ(st.Actions[0].Skipped, c.why);
    }
  }
}

TEST_F(GuardTest, ThirdRingOnAFullChannelIsRecordedOnceInFiveSeconds) {
  // These two rings take both bands, and each leaves one action.
  Report(5, {Ring(800, -40, 5)});
  Report(5, {Ring(2500, -40, 5)});
  // Tried at 0, 1 and 2 s. The first try is recorded; the other two fall within its five seconds.
  for (int i = 0; i < 3; ++i) {
    Report(5, {Ring(5000, -40, 5)});
    clock_.Advance(1s);
  }
  // Now exactly 5 s after the recorded try, which is no longer within the quiet time. The silent
  // tries in between didn't extend it.
  clock_.Advance(2s);
  Report(5, {Ring(5000, -40, 5)});
  const Status st = guard_->Status();
  // Two notches and two refusals.
  ASSERT_EQ(st.Actions.size(), 4u);
  EXPECT_EQ(st.Actions[2].Skipped, "Already 2 notches on this channel: that's the most");
  EXPECT_EQ(st.Actions[3].Skipped, st.Actions[2].Skipped) << "again after 5 s";
}

TEST_F(GuardTest, ARunawayWithNoFreeBandStillGetsItsPull) {
  console_->Put("/ch/5/eq/3g", 2.0);
  console_->Put("/ch/5/eq/1g", 2.0);
  // Both bands are shaped at 2 dB, so no notch fits, but the fader can still come down from 0 to
  // -6. The missing band isn't recorded as a refusal.
  const std::vector<Action> a = Report(5, {Ring(2500, -8, 0)});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "runaway at 2.5 kHz: channel down 6 dB");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/fdr=-6"}}));

  // With the fader down already there is nothing to do, and nothing is said.
  console_->Put("/ch/7/eq/3g", 2.0);
  console_->Put("/ch/7/eq/1g", 2.0);
  console_->Put("/ch/7/fdr", -95.0);
  // 800 Hz is far from channel 5's 2.5 kHz, so this isn't taken for the same ring.
  EXPECT_TRUE(Report(7, {Ring(800, -8, 0)}).empty());
  EXPECT_TRUE(console_->TakeApplied().empty());
  EXPECT_EQ(guard_->Status().Actions.size(), 1u);
}

TEST_F(GuardTest, AFailedChangeKeepsNothing) {
  console_->Fail = [](const auto&) { return base::NewError("the console isn't answering"); };
  const std::vector<Action> a = Report(5, {Ring(2500, -8, 0)});
  // The failed cut is left out of the returned list but stays in the status, where the note and
  // the action give the same reason.
  EXPECT_TRUE(a.empty()) << "nothing acted";
  const Status st = guard_->Status();
  ASSERT_EQ(st.Actions.size(), 1u);
  EXPECT_EQ(st.Actions[0].Skipped, "Couldn't cut: the console isn't answering");
  EXPECT_EQ(st.Actions[0].What, "runaway at 2.5 kHz: channel down 6 dB, notch at 2.5 kHz, \u22126 dB");
  EXPECT_TRUE(st.Channels[0].Notches.empty());
  EXPECT_EQ(st.Channels[0].Pulled, 0);
  EXPECT_EQ(st.Channels[0].Note, "Couldn't cut: the console isn't answering");

  console_->Fail = nullptr;
  ASSERT_EQ(Report(5, {Ring(2500, -8, 0)}).size(), 1u) << "the next ring starts over";
  // Fader, frequency, width and gain again: had the failed pull been kept, the fader would be
  // missing here. The clock hasn't moved, so no waiting time applies either.
  EXPECT_EQ(console_->Applied().at(0).size(), 4u);
}

// ---- Whose ring it is ----

TEST_F(GuardTest, ARingIsBlamedOnTheChannelThatFeedsIt) {
  struct Case {
    std::string name;
    double own, other;  // levels of channel 5's and channel 7's finding
    std::function<void(MapConsole&)> set;
    base::Duration since{0};  // channel 7 heard it this long before
    bool blamed;
  };
  // A tie goes to the lower channel. With 10 dB of trim, channel 7's -22 counts as -12 and beats
  // -20. The last two rows mark how old a finding may be: half a second still counts, 0.6 s
  // doesn't.
  for (const Case& c : std::vector<Case>{
           {"louder on 7", -20, -17, nullptr, 0ms, true},
           {"equal: the lower channel", -20, -20, nullptr, 0ms, false},
           {"7 muted", -20, -10, [](MapConsole& m) { m.Put("/ch/7/mute", 1.0); }, 0ms, false},
           {"7's fader down", -20, -10, [](MapConsole& m) { m.Put("/ch/7/fdr", -90.0); }, 0ms, false},
           {"7 more gain to the main", -20, -22, [](MapConsole& m) { m.Put("/ch/7/in/set/trim", 10.0); }, 0ms, true},
           {"7 heard it 0.6 s ago", -20, -10, nullptr, 600ms, false},
           {"7 heard it 0.5 s ago", -20, -10, nullptr, 500ms, true},
       }) {
    SCOPED_TRACE(c.name);
    Anew();
    if (c.set) c.set(*console_);
    // Accepting is enough for a finding to be heard; this one isn't worked. Its confidence of 0.1
    // is too low for a cut, but not for the blame. 2510 and 2500 Hz count as one ring.
    ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {Ring(2510, c.other, 0, 0.1)}}));
    clock_.Advance(c.since);
    auto a = Report(5, {Ring(2500, c.own, 5)});
    const Status st = guard_->Status();
    if (c.blamed) {
      EXPECT_TRUE(a.empty());
      EXPECT_TRUE(console_->Applied().empty());
      ASSERT_EQ(st.Actions.size(), 1u);
      EXPECT_EQ(st.Actions[0].Skipped, "it's coming through Pastor (ch 7), which sends more of it to the main");
      EXPECT_EQ(st.Channels[0].Note, "") << "no note: nothing is wrong with channel 5";
    } else {
      EXPECT_EQ(a.size(), 1u);
    }
  }
}

// The desktop's detector sends no time of its own with a finding, so a ring
// that stands steady comes in report after report exactly alike: each is
// the ring heard again, now. The pastor's mic rings steadily at -11 dB;
// the lead vocal's hears it 15 dB down, its level wandering.
TEST_F(GuardTest, ASteadyRingReportedAlikeIsHeardEachTime) {
  // At -11 dB and without growth it stays just under the runaway level, so the pastor's channel
  // gets a plain notch at the end.
  const Finding steady = Ring(2510, -11, 0, 0.88);
  // Level and growth both creep up by 0.1 a report, so no two of these are alike, unlike the
  // steady ones.
  auto wandering = [](int i) { return Ring(2510, -26 + 0.1 * i, 0.1 * i, 0.9); };

  // A second on: the lead vocal's ring is the pastor's.
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {steady}}));
    clock_.Advance(100ms);
  }
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {steady}}));
  const feedback::Report five{.Ch = 5, .Findings = {wandering(0)}};
  // Accept makes the ring heard and Handle works it, the two halves the worker would join.
  ASSERT_FALSE(guard_->Accept(five));
  EXPECT_TRUE(guard_->Handle(ctx_, five).empty());
  EXPECT_TRUE(console_->Applied().empty());
  ASSERT_EQ(guard_->Status().Actions.size(), 1u);
  EXPECT_EQ(guard_->Status().Actions[0].Skipped,
            "it's coming through Pastor (ch 7), which sends more of it to the main");

  // Three seconds on, the pastor's still heard it first: its own ring is
  // cut on its own channel.
  Anew();
  // Three seconds of reports, with channel 5 joining half a second late. They come to 56 with the
  // one below, under the 64 the queue holds, as no worker empties it.
  for (int i = 0; i < 30; ++i) {
    ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {steady}}));
    if (i >= 5) {
      ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 5, .Findings = {wandering(i)}}));
    }
    clock_.Advance(100ms);
  }
  const feedback::Report seven{.Ch = 7, .Findings = {steady}};
  ASSERT_FALSE(guard_->Accept(seven));
  const auto acted = guard_->Handle(ctx_, seven);
  ASSERT_EQ(acted.size(), 1u) << guard_->Status().Actions.back().Skipped;
  EXPECT_EQ(acted[0].Ch, 7);
  // One step of 3 dB and no pull.
  EXPECT_EQ(acted[0].What, "notch at 2.51 kHz, \u22123 dB");
}

TEST_F(GuardTest, ASingersMicIsNeverBlamed) {
  guard_->RingOnly = [] { return std::vector<Channel>{{3, "Elin", "vocal", "Elin"}}; };
  // Without the hold, Accept would refuse channel 3 and the ring would never be heard.
  guard_->Hold(3, [](const Finding&) {});
  Flat(3);
  // 20 dB louder than channel 5's, so level alone would put the blame here.
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 3, .Findings = {Ring(2500, 0, 0)}}));
  EXPECT_EQ(Report(5, {Ring(2500, -20, 5)}).size(), 1u);
}

TEST_F(GuardTest, AFindingBelowTheFloorIsStillHeard) {
  // Accepted and worked, so heard twice, and not cut: too unsure. Yet it
  // makes channel 7 the one a louder ring on channel 5 comes through.
  const feedback::Report seven{.Ch = 7, .Findings = {Ring(2500, -10, 0, 0.2)}};
  ASSERT_FALSE(guard_->Accept(seven));
  // At -10 dB this would be a runaway, so an empty answer shows that confidence is judged before
  // any cut.
  ASSERT_TRUE(guard_->Handle(ctx_, seven).empty());
  EXPECT_TRUE(Report(5, {Ring(2500, -20, 5)}).empty());
  EXPECT_EQ(guard_->Status().Actions.at(0).Skipped,
            "it's coming through Pastor (ch 7), which sends more of it to the main");
}

// Channel 7 hears the ring every second; channel 5 hears it 6 dB louder
// at the end. The one that heard it first wins by far, unless it paused
// for over 2 s and so heard it anew only half a second before 5.
TEST_F(GuardTest, ARingKeepsItsFirstHeardTimeWhileItIsHeard) {
  struct Case {
    std::string name;
    base::Duration gap;
    bool blamed;
  };
  for (const Case& c :
       std::vector<Case>{{"heard for ten seconds", 1s, true}, {"after a pause of 2.5 s", 2500ms, false}}) {
    SCOPED_TRACE(c.name);
    Anew();
    // Heard at 0 to 7 s; the clock then stands at 8.
    for (int i = 0; i < 8; ++i) {
      ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {{.Hz = 2500, .Level = -20, .At = i}}}));
      clock_.Advance(1s);
    }
    // The loop has already moved the clock one second past the last report, so only the rest of
    // the gap is added.
    clock_.Advance(c.gap - 1s);
    ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {{.Hz = 2505, .Level = -20, .At = 9}}}));
    clock_.Advance(500ms);
    // By Attribute's 10 dB for each second of lateness, being 8.5 s late costs channel 5 far more
    // than its 6 dB lead. After the pause it is half a second late: -14 less 5 is -19, still ahead
    // of -20, so it is cut on its own channel.
    Report(5, {Ring(2500, -14, 0)});
    EXPECT_EQ(console_->Applied().empty(), c.blamed);
  }
}

TEST_F(GuardTest, AChannelSwitchedOffCanBeBlamedAndIsLeftAlone) {
  ASSERT_FALSE(guard_->SetChannel(7, false, ""));
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 7, .Findings = {Ring(2500, -10, 0)}}));
  EXPECT_TRUE(Report(5, {Ring(2500, -20, 5)}).empty());
  // Its own ring is left alone as well: being switched off stops the cut, not the blame, so
  // neither channel is touched.
  EXPECT_TRUE(Report(7, {Ring(2500, -10, 0)}).empty());
  EXPECT_TRUE(console_->Applied().empty());
}

// ---- The worker ----

TEST_F(GuardTest, TheWorkerWorksReportsAndTicks) {
  testkit::LogWaiter logs;
  guard_->Log = logs.Logger();
  std::jthread worker([this](std::stop_token st) { guard_->Serve(st); });
  // Waits until the worker sleeps on the test clock; moving the clock earlier could pass the
  // moment before its timer is set.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 5, .Findings = {Ring(2500, -8, 0)}}));
  // The log line tells the test that the cut is finished and the console can be read.
  ASSERT_TRUE(logs.WaitFor("msg=\"feedback guard\"", 1));
  EXPECT_EQ(console_->Applied().size(), 1u);
  // The pull comes back 2 s after the ring, at the tick then due.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(1s);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  // One second after the ring is too early for the fader to come back.
  EXPECT_EQ(console_->Applied().size(), 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(logs.WaitFor("msg=\"feedback guard\"", 2));
  EXPECT_EQ(console_->Applied().at(1), (std::vector<std::string>{"/ch/5/fdr=0"}));
  // The jthread joins when it goes out of scope, before the log waiter declared ahead of it is
  // destroyed.
  worker.request_stop();
}

}  // namespace
}  // namespace tovanel::feedback
