// Near a speaker, hands off a person's channel, and what the once-a-second
// pass gives back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/feedback/guard_test.h"

namespace tovanel::feedback {
namespace {

using Writes = std::vector<std::vector<std::string>>;

// Notches on channel 5 as the guard's file keeps them, placed at the
// clock's start, read by a guard started afresh.
class Notched : public GuardTest {
 protected:
  // Writes a state file with the notches and makes a new guard read it.
  void Keep(const std::string& notches) {
    // The notches text is pasted in as it stands as the value of channel 5's key, so callers pass
    // a whole JSON array: "[" + N(...) + "]" for one notch, "[]" for none. The file must be
    // written before Fresh, or the new guard would start without these notches.
    tmp_.Write("feedback.json", R"({"channels": {}, "notches": {"5": )" + notches + "}}");
    Fresh();
  }
  // One notch as JSON text; the doubled braces are fmt's way to write literal ones. "before" holds
  // the band's earlier frequency, gain and Q in that order: releasing band 3 writes 3f=700, 3g=1
  // and 3q=3. All three times are the same instant, so the time a test advances is the notch's
  // age.
  static std::string N(int band, double hz, double gain, double lift = 0, double floor = 0) {
    return fmt::format(R"({{"band": {}, "hz": {}, "gain_db": {}, "lift_db": {}, "floor_db": {}, "before": [700, 1, 3],)"
                       R"( "created": "2026-01-01T00:00:00Z", "last_hit": "2026-01-01T00:00:00Z",)"
                       R"( "last_step": "2026-01-01T00:00:00Z"}})",
                       band, hz, gain, lift, floor);
  }
  // A test moves clock_ by hand and then asks for one pass, so both sides of a waiting time can be
  // checked exactly.
  std::vector<Action> Tick() { return guard_->Tick(ctx_); }
};

// ---- Near a speaker ----

TEST_F(Notched, NearASpeakerTheNearestNotchGoesDeeperOnce) {
  Keep("[" + N(3, 1000, -6) + "]");
  std::vector<Action> a = Report(5, {Approach(1100)});  // 0.14 octave away
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "near a speaker: notch at 1 kHz deepened to \u22129 dB");
  EXPECT_EQ(console_->Reasons(),
            (std::vector<std::string>{"Feedback guard on Lead vox (ch 5): near a speaker: notch at "
                                      "1 kHz deepened to \u22129 dB"}));
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/3g=-9"}}));
  // Gain is the whole cut now on the band, lift included: -6 less 3 is -9. Lift remembers the 3 dB
  // of it that must come back once the person has moved away.
  Notch n = guard_->Status().Channels[0].Notches.at(0);
  EXPECT_EQ(n.Gain, -9);
  EXPECT_EQ(n.Lift, 3);
  EXPECT_TRUE(guard_->Status().Channels[0].Near);

  // The notch has had its one lift, so the next remedy is a fader dip. That waits: 200 ms after
  // the lift nothing moves, 600 ms after it the dip comes.
  clock_.Advance(200ms);
  EXPECT_TRUE(Report(5, {Approach(1100)}).empty()) << "lifted once, and too soon for a dip";
  clock_.Advance(400ms);
  a = Report(5, {Approach(1100)});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "near a speaker (1.1 kHz): channel down 3 dB");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/fdr=-3"}}));
  EXPECT_EQ(guard_->Status().Channels[0].Eased, 3);
  // Another 600 ms would be long enough for a dip if waiting were all that counted; the dip
  // already made is what stops a second one.
  clock_.Advance(600ms);
  EXPECT_TRUE(Report(5, {Approach(1100)}).empty()) << "one dip an episode";
}

TEST_F(Notched, WhatANearASpeakerFindingMoves) {
  struct Case {
    std::string name;
    std::string notches;
    double hz;
    std::string write;
  };
  // A notch counts as near by distance in octaves: 1200 Hz is 0.26 octave from 1000 Hz and gets a
  // dip, while 0.14 octave above was near enough. A lift is 3 dB but stops at -12, so -10.5 moves
  // only 1.5 dB and -12 has no room left. Of 950 and 1060 Hz the first is nearer to 1000, by 0.07
  // octave against 0.08. A lift_db of 3 read from the file counts as the one lift already spent.
  for (const Case& c : std::vector<Case>{
           {"no notch near: a dip", "[" + N(3, 1000, -6) + "]", 1200, "/ch/5/fdr=-3"},
           {"down to the cap", "[" + N(3, 1000, -10.5) + "]", 1000, "/ch/5/eq/3g=-12"},
           {"at the cap: a dip", "[" + N(3, 1000, -12) + "]", 1000, "/ch/5/fdr=-3"},
           {"the nearer of two", "[" + N(3, 950, -6) + ", " + N(1, 1060, -6) + "]", 1000, "/ch/5/eq/3g=-9"},
           {"lifted before a restart: a dip", "[" + N(3, 1000, -9, 3) + "]", 1000, "/ch/5/fdr=-3"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case must start from a clean guard and console, because Applied is compared whole with
    // a single write. Keep comes second, so that the case's own notches are the ones read.
    Anew();
    Keep(c.notches);
    Report(5, {Approach(c.hz)});
    EXPECT_EQ(console_->Applied(), (Writes{{c.write}}));
  }
}

TEST_F(Notched, NoMoveWhileTheFaderIsTheGuards) {
  // A runaway pull in force: near findings only keep the channel near.
  Report(5, {Ring(2500, -8, 0)});
  // The pull's own write is taken out here, so that the empty check below speaks for the near
  // finding alone.
  console_->TakeApplied();
  EXPECT_TRUE(Report(5, {Approach(500)}).empty());
  EXPECT_TRUE(console_->TakeApplied().empty());
  EXPECT_TRUE(guard_->Status().Channels[0].Near);

  // A fader that is down or unknown gets no dip, and nothing is said.
  console_->Put("/ch/7/fdr", -90.0);
  EXPECT_TRUE(Report(7, {Approach(500)}).empty());
  // A fader with no known value is a different case from one at -90 dB: there is no level to count
  // 3 dB down from.
  console_->Forget("/ch/7/fdr");
  EXPECT_TRUE(Report(7, {Approach(500)}).empty());
  EXPECT_TRUE(console_->Applied().empty());
  // The one action is the pull on channel 5. The near finding there and the two on channel 7 left
  // no record at all, not even a skipped one.
  EXPECT_EQ(guard_->Status().Actions.size(), 1u);
}

TEST_F(Notched, NearASpeakerLockedOrRefused) {
  Keep("[]");
  console_->Lock("/ch/5/fdr", "/ch/5/fdr is locked (channel 5: talk); unlock it on the Back Panel first");
  console_->Put("/ch/7/fdr", -10.0);
  // The refusal looks only at the first change's path, so channel 7's dip fails at the console
  // while channel 5 meets its lock instead.
  console_->Fail = [](const auto& changes) {
    return changes[0].Path == "/ch/7/fdr" ? base::NewError("no console") : base::Error();
  };
  // A locked fader returns no action to the caller but is still recorded, as the first entry
  // checked below.
  EXPECT_TRUE(Report(5, {Approach(500)}).empty());
  // The refusal is recorded, and the report's next approach is tried.
  auto a = Report(7, {Approach(500), Approach(2500)});
  EXPECT_TRUE(a.empty());
  const Status st = guard_->Status();
  ASSERT_EQ(st.Actions.size(), 3u);
  EXPECT_EQ(st.Actions[0].Skipped,
            "Locked, so left alone: /ch/5/fdr is locked (channel 5: talk); unlock it on the Back Panel first");
  EXPECT_EQ(st.Actions[1].What, "near a speaker (500 Hz): channel down 3 dB");
  EXPECT_EQ(st.Actions[1].Skipped, "Couldn't act: no console");
  EXPECT_EQ(st.Actions[2].What, "near a speaker (2.5 kHz): channel down 3 dB");
  // A refused dip isn't counted as eased. If it were, a later pass would raise the fader by 3 dB
  // it never went down.
  EXPECT_EQ(st.Channels[1].Eased, 0);
}

// ---- Hands off ----

TEST_F(Notched, APersonsEQChangeSendsTheGuardAway) {
  Report(5, {Ring(2500, -40, 5)});
  console_->TakeApplied();
  // The guard's own notch sits on band 3. A change to another band's Q is enough to count as a
  // person working on this channel's EQ.
  console_->Put("/ch/5/eq/hq", 4.0);  // someone changes the high band's Q
  clock_.Advance(1s);
  const std::vector<Action> a = Tick();
  EXPECT_TRUE(a.empty()) << "the tick changes nothing";
  const Status st = guard_->Status();
  // The two records are the notch and the hands-off. The second is in the status though Tick
  // returned nothing, since no console value was changed.
  ASSERT_EQ(st.Actions.size(), 2u);
  EXPECT_EQ(st.Actions[1].What, "hands off for 10 minutes: someone changed this channel's EQ");
  EXPECT_EQ(st.Actions[1].Skipped, "");
  const ChannelStatus& cs = st.Channels[0];
  EXPECT_TRUE(cs.Notches.empty()) << "forgotten, left on the console";
  EXPECT_EQ(console_->At("/ch/5/eq/3g"), -3);
  EXPECT_EQ(cs.HandsOff, "Hands off: someone changed this channel's EQ");
  EXPECT_EQ(cs.Until, clock_.Now().Add(600s));
  // The notch must leave the file as well, or a guard started afresh would take it up again and
  // change a band that is now the person's.
  EXPECT_THAT(tmp_.Read("feedback.json"), ::testing::Not(::testing::HasSubstr("notches")));

  // Ten minutes of nothing on that channel, then the guard is back.
  clock_.Advance(599s);
  EXPECT_TRUE(Report(5, {Ring(5000, -40, 5)}).empty());
  // The end is inclusive: at 599 s the channel is still left alone, at exactly 600 s the same ring
  // is acted on.
  clock_.Advance(1s);
  EXPECT_EQ(Report(5, {Ring(5000, -40, 5)}).size(), 1u);
  EXPECT_EQ(guard_->Status().Channels[0].Note, "") << "the last reason cleared by the change";
}

TEST_F(Notched, AFaderIsAPersonsOnlyWhileTheGuardHoldsItDown) {
  struct Case {
    std::string name;
    Finding f;
    double fader;  // where someone moves it
    bool touched;
  };
  // The guard compares the fader with the level it set itself, and only while it holds it down.
  // From 0 dB a pull leaves it at -6 and an ease at -3, so a move to 0 or -1 is a person's. -6.04
  // is 0.04 dB off and passes as the guard's own value. A channel that is only notched has no
  // level to compare, so 6 dB there means nothing.
  for (const Case& c : std::vector<Case>{
           {"only notched, moved 6 dB", Ring(2500, -40, 5), -6, false},
           {"pulled, moved", Ring(2500, -8, 0), 0, true},
           {"pulled, within 0.1 dB", Ring(2500, -8, 0), -6.04, false},
           {"eased, moved", Approach(2500), -1, true},
       }) {
    SCOPED_TRACE(c.name);
    Anew();
    Report(5, {c.f});
    // The move must come after the report: before it, the new level would simply be the one the
    // guard starts from.
    console_->Put("/ch/5/fdr", c.fader);
    clock_.Advance(100ms);
    Tick();
    const ChannelStatus cs = guard_->Status().Channels[0];
    EXPECT_EQ(cs.HandsOff, c.touched ? "Hands off: someone moved this channel's fader" : "");
  }
}

// ---- Giving back ----

TEST_F(Notched, APullComesBackTwoSecondsAfterTheLastRing) {
  // With no name to show, the reason falls back to "ch 5", which is why the number appears twice
  // in the text below.
  channels_[0].Name = "";
  Report(5, {Ring(2500, -8, 0)});
  console_->TakeApplied();
  clock_.Advance(1s);
  Report(5, {Ring(2520, -40, -5)});  // its own ring, on the notch: LastFound moves on
  // The rings came at 0 s and 1 s. This pass at 2.5 s is past two seconds from the first but only
  // 1.5 s from the second, so it must do nothing; at 3 s the pull comes back.
  clock_.Advance(1500ms);
  EXPECT_TRUE(Tick().empty());
  clock_.Advance(500ms);
  const std::vector<Action> a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "channel back up 6 dB");
  EXPECT_EQ(console_->Reasons(), (std::vector<std::string>{"Feedback on ch 5 (ch 5): channel back up 6 dB"}));
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/fdr=0"}}));
  EXPECT_EQ(guard_->Status().Channels[0].Pulled, 0);
}

TEST_F(Notched, TheReasonNamesTheChannel) {
  channels_ = {{3, "Lead vox", "headset", ""}};
  Flat(3);
  Report(3, {Ring(2500, -8, 0)});
  console_->TakeApplied();
  clock_.Advance(2s);
  Tick();
  EXPECT_EQ(console_->Reasons(), (std::vector<std::string>{"Feedback on Lead vox (ch 3): channel back up 6 dB"}));
}

TEST_F(Notched, ANotchEasesAndIsReleased) {
  Keep("[" + N(3, 2500, -6) + "]");
  clock_.Advance(179s);
  EXPECT_TRUE(Tick().empty());
  clock_.Advance(1s);
  std::vector<Action> a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "notch at 2.5 kHz eased to \u22123 dB");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/3g=-3"}}));
  clock_.Advance(59s);
  EXPECT_TRUE(Tick().empty());
  // From -3 dB another 3 dB step would reach 0, so the notch is released instead. That writes the
  // band's earlier gain, frequency and Q, not a flat band: 1 dB, 700 Hz and Q 3.
  clock_.Advance(1s);
  a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What, "notch at 2.5 kHz released");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/3g=1", "/ch/5/eq/3f=700", "/ch/5/eq/3q=3"}}));
  EXPECT_TRUE(guard_->Status().Channels[0].Notches.empty());
  clock_.Advance(60s);
  EXPECT_TRUE(Tick().empty());
}

TEST_F(Notched, ReleaseSteps) {
  struct Case {
    std::string name;
    std::string notch;
    std::vector<std::string> writes;  // each tick's first write, one tick a minute from 180 s
  };
  // Earlier values that can't be used: a null, a string and no third entry. The lift and floor are
  // left out too. The release then falls back to gain 0 and Q 1 and keeps the notch's own 800 Hz.
  const std::string no_q = R"({"band": 1, "hz": 800, "gain_db": -3, "before": [null, "x"], )"
                           R"("created": "2026-01-01T00:00:00Z", "last_hit": "2026-01-01T00:00:00Z", )"
                           R"("last_step": "2026-01-01T00:00:00Z"})";
  // From -12 dB three steps of 3 lead to -3, and the fourth puts back the earlier gain of 1. A
  // floor of -4 stops the easing there: -7 goes to -4 and later passes write nothing, so the notch
  // isn't released.
  for (const Case& c : std::vector<Case>{
           {"from -12 dB", N(3, 2500, -12), {"/ch/5/eq/3g=-9", "/ch/5/eq/3g=-6", "/ch/5/eq/3g=-3", "/ch/5/eq/3g=1"}},
           {"placed ahead at -4, cut to -7", N(3, 2500, -7, 0, -4), {"/ch/5/eq/3g=-4", "", "", ""}},
           {"no earlier values", no_q, {"/ch/5/eq/1g=0", "", "", ""}},
       }) {
    SCOPED_TRACE(c.name);
    Anew();
    Keep("[" + c.notch + "]");
    clock_.Advance(180s);
    // The passes fall at 180, 240, 300 and 360 s. An empty entry means the pass wrote nothing;
    // otherwise only the first value of the write is compared, which is the gain.
    for (const std::string& want : c.writes) {
      Tick();
      const Writes w = console_->TakeApplied();
      EXPECT_EQ(w.empty() ? "" : w[0][0], want);
      if (c.name == "no earlier values" && !w.empty()) {
        EXPECT_EQ(w[0], (std::vector<std::string>{"/ch/5/eq/1g=0", "/ch/5/eq/1f=800", "/ch/5/eq/1q=1"}));
      }
      clock_.Advance(60s);
    }
  }
}

TEST_F(Notched, LiftsComeBackThreeSecondsAfterTheLastNearFinding) {
  Keep("[" + N(3, 1000, -6) + "]");
  Report(5, {Approach(1000)});
  clock_.Advance(600ms);
  Report(5, {Approach(1500)});  // no notch near: a dip
  console_->TakeApplied();
  clock_.Advance(2s);
  Report(5, {Approach(1500)});  // still near
  // The last near finding was at 2.6 s. At 5.5 s it is 2.9 s old and nothing moves; at 5.6 s the
  // notch's lift and the dip come back together, in one write.
  clock_.Advance(2900ms);
  EXPECT_TRUE(Tick().empty());
  clock_.Advance(100ms);
  const std::vector<Action> a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What,
            "away from the speaker: notch at 1 kHz back to \u22126 dB; away from the speaker: channel back up 3 dB");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/3g=-6", "/ch/5/fdr=0"}}));
  const Notch n = guard_->Status().Channels[0].Notches.at(0);
  EXPECT_EQ(n.Lift, 0);
  EXPECT_EQ(n.Stepped, clock_.Now()) << "so its next easing is a minute away at least";
}

TEST_F(Notched, APullComesBackBeforeAnEase) {
  Keep("[]");
  Report(5, {Approach(1500)});     // an ease
  Report(5, {Ring(2500, -8, 0)});  // and then a runaway pull
  console_->TakeApplied();
  clock_.Advance(3s);
  // After 3 s both are due, the pull at two seconds and the ease at three. The fader stands at -9:
  // the first pass gives back 6 to reach -3, the next gives back 3 to reach 0.
  ASSERT_EQ(Tick().size(), 1u);
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/fdr=-3"}})) << "the pull alone";
  clock_.Advance(1s);
  ASSERT_EQ(Tick().size(), 1u);
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/fdr=0"}})) << "then the ease";
}

TEST_F(Notched, OneChangeAChannelWithEverythingDue) {
  Keep("[" + N(3, 2500, -6) + ", " + N(1, 800, -9) + "]");
  clock_.Advance(180s);
  // The fader starts from -2, so the pull takes it to -8 and the give-back must end at -2, not at
  // 0.
  console_->Put("/ch/5/fdr", -2.0);
  Report(5, {Ring(5000, -8, 0)});  // full: only a pull
  console_->TakeApplied();
  clock_.Advance(2s);
  const std::vector<Action> a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].What,
            "channel back up 6 dB; notch at 2.5 kHz eased to \u22123 dB; notch at 800 Hz eased to \u22126 dB");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/fdr=-2", "/ch/5/eq/3g=-3", "/ch/5/eq/1g=-6"}}));
}

TEST_F(Notched, WhatTheTickLeavesAlone) {
  struct Case {
    std::string name;
    std::function<void()> set;
  };
  for (const Case& c : std::vector<Case>{
           {"held by a ring-out", [this] { guard_->Hold(5, [](const Finding&) {}); }},
           {"a locked band", [this] { console_->Lock("/ch/5/eq/3g", "locked by Ann"); }},
           {"off the guarded list",
            [this] {
              channels_ = {{7, "Pastor", "lectern", ""}};
            }},
       }) {
    SCOPED_TRACE(c.name);
    Anew();
    channels_ = {{5, "Lead vox", "headset", "Ann"}, {7, "Pastor", "lectern", ""}};
    tmp_.Write("feedback.json",
               R"({"channels": {}, "notches": {"5": [)" + N(3, 2500, -6) + "], \"7\": [" + N(3, 2500, -6) + "]}}");
    // This has to follow the channels_ assignment above, which would otherwise undo the case that
    // takes channel 5 off the list.
    c.set();
    clock_.Advance(180s);
    const std::vector<Action> a = Tick();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Ch, 7) << "the other channel is not held up";
    EXPECT_EQ(console_->Applied(), (Writes{{"/ch/7/eq/3g=-3"}}));
    if (c.name == "a locked band") {
      // A lock met while giving back shows only as the channel's note. The single action is
      // channel 7's easing.
      EXPECT_EQ(guard_->Status().Channels[0].Note, "Locked, so left alone: locked by Ann");
      EXPECT_EQ(guard_->Status().Actions.size(), 1u) << "nothing recorded for channel 5";
    }
  }
}

TEST_F(Notched, AFailedGiveBackIsTriedAgain) {
  Keep("[" + N(3, 2500, -6) + "]");
  console_->Fail = [](const auto&) { return base::NewError("no console"); };
  clock_.Advance(180s);
  std::vector<Action> a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Skipped, "Couldn't change it: no console");
  console_->Fail = nullptr;
  // The failed easing changed neither the notch nor its waiting time: a second later the pass
  // tries the same step again, to -3, rather than waiting a minute or going on from there.
  clock_.Advance(1s);
  a = Tick();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Skipped, "");
  EXPECT_EQ(console_->TakeApplied(), (Writes{{"/ch/5/eq/3g=-3"}}));
}

TEST_F(Notched, ASwitchedOffChannelStillGetsItsNotchesBack) {
  Keep("[" + N(3, 2500, -6) + "]");
  // The returned error is false when the change went through. Switching the guard off must not
  // strand its cuts on the console, so the easing due at 180 s still comes.
  ASSERT_FALSE(guard_->SetChannel(5, false, ""));
  clock_.Advance(180s);
  EXPECT_EQ(Tick().size(), 1u);
}

}  // namespace
}  // namespace tovanel::feedback
