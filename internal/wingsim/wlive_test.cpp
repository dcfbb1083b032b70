// The recorder card: its transport commands as one table, then the clock,
// the sessions and the coupling with the alternative-input switch, ticking
// with chosen durations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/trees_test.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;
using std::string;

// Drives a simulated desk through its leaves and reads the results back. Commands go in as writes
// to "$ctl" leaves and settings; their outcome, refusals included, shows in the "$stat" leaves and
// the input switch. Playing or recording time moves only when a test hands a duration to the desk,
// so positions can be checked to the millisecond. The fixture builds a fresh simulator from a
// snapshot with a chosen session count, and that has to happen before its other helpers are used.
const string kSlot1 = "/cards/wlive/1/";
const string kSlot2 = "/cards/wlive/2/";

// Puts the same count on both slots, so a test can act on one and use the other as an untouched
// reference.
Snapshot cardTree(int sessions) {
  Snapshot s = BuiltinSnapshot();
  s.Leaves[kSlot1 + "$stat/sessions"] = IntReply(sessions, 100);
  s.Leaves[kSlot2 + "$stat/sessions"] = IntReply(sessions, 100);
  return s;
}

// `sim` is null until Start or the test itself assigns it, and the other helpers dereference it
// unchecked. `clock` is declared first so that it is destroyed after `sim`, which was given its
// address.
struct Card : ::testing::Test {
  // Supplies the date a new recording is listed under. Tick gives its duration to the desk and not
  // to this clock, so the stamp stays 21:05:09 however long a test ticks.
  base::FakeClock clock{base::Time::Date(2026, 3, 14, 21, 5, 9, 0)};
  std::shared_ptr<Sim> sim;

  // Replaces the simulator, so table cases that call it in a loop carry nothing over from the case
  // before.
  void Start(int sessions = 1) {
    sim = New(cardTree(sessions), &clock);
  }
  // Set returns something truthy on failure. A command the card refuses still counts as a
  // successful write: the refusal is read from errorcode and errormessage. The ASSERT leaves only
  // this helper, so the test goes on after a failure.
  void Write(const string& path, const osc::Value& v) { ASSERT_FALSE(sim->Set(path, v)) << path; }
  // A status leaf, which clients cannot write.
  void Status(const string& path, Reply r) {
    std::vector<Outgoing> out;
    // Put and Advance are called with the desk's mutex held, here and in Tick; Str and Millis go
    // through Read and don't lock it themselves.
    base::MutexLock lock(sim->Desk().Mu());
    sim->Desk().Put(path, std::move(r), out);
  }
  // Returns the messages this step produced, so a test can count what was sent as well as what was
  // stored.
  std::vector<Outgoing> Tick(base::Duration d) {
    std::vector<Outgoing> out;
    base::MutexLock lock(sim->Desk().Mu());
    sim->Desk().Advance(d, out);
    return out;
  }
  string Str(const string& path) {
    return sim->Desk().Read([&](const Tree& t) { return t.Str(path); });
  }
  // The leaf as a number where Str gives its text: an etime of 3000 here is "0:00:03" there. It
  // serves for session counts too.
  double Millis(const string& path) {
    return sim->Desk().Read([&](const Tree& t) { return t.Num(path); });
  }
};

TEST_F(Card, TransportCommands) {
  struct Case {
    string name;
    int sessions;
    std::vector<string> before;  // commands given first, each followed by 2 s of clock
    string sd;
    string cmd;
    string state;
    string code, message;
    string etime;
    string count;  // sessions afterwards
  } cases[] = {
      {"play without a card", 1, {}, "NONE", "PLAY", "STOP", "1", "NO SD CARD", "0:00:00", "1"},
      {"play without a session", 0, {}, "READY", "PLAY", "STOP", "2", "NO SESSION", "0:00:00", "0"},
      {"play on a protected card", 1, {}, "PROTECT", "PLAY", "PLAY", "0", "", "0:00:00", "1"},
      {"play after recording", 1, {"REC"}, "READY", "PLAY", "PLAY", "0", "", "0:00:00", "2"},
      {"play from stop", 1, {}, "READY", "PLAY", "PLAY", "0", "", "0:00:00", "1"},
      {"play after a pause", 1, {"PLAY", "PPAUSE"}, "READY", "PLAY", "PLAY", "0", "", "0:00:02", "1"},
      {"play while playing", 1, {"PLAY"}, "READY", "PLAY", "PLAY", "0", "", "0:00:02", "1"},
      {"pause while playing", 1, {"PLAY"}, "READY", "PPAUSE", "PPAUSE", "0", "", "0:00:02", "1"},
      {"pause while stopped", 1, {}, "READY", "PPAUSE", "STOP", "0", "", "0:00:00", "1"},
      {"pause while paused", 1, {"PLAY", "PPAUSE"}, "READY", "PPAUSE", "PPAUSE", "0", "", "0:00:02", "1"},
      {"pause while recording", 1, {"REC"}, "READY", "PPAUSE", "REC", "0", "", "0:00:02", "1"},
      {"record on a protected card", 1, {}, "PROTECT", "REC", "STOP", "3", "SD CARD PROTECT", "0:00:00", "1"},
      {"record without a card", 1, {}, "NONE", "REC", "STOP", "3", "NO SD CARD", "0:00:00", "1"},
      {"record on a full card", 1, {}, "FULL", "REC", "STOP", "3", "SD CARD FULL", "0:00:00", "1"},
      {"record while recording", 1, {"REC"}, "READY", "REC", "REC", "0", "", "0:00:02", "1"},
      {"record while playing", 1, {"PLAY"}, "READY", "REC", "REC", "0", "", "0:00:00", "1"},
      {"record while paused", 1, {"PLAY", "PPAUSE"}, "READY", "REC", "REC", "0", "", "0:00:00", "1"},
      {"stop while recording", 1, {"REC"}, "READY", "STOP", "STOP", "0", "", "0:00:00", "2"},
      {"stop while playing", 1, {"PLAY"}, "READY", "STOP", "STOP", "0", "", "0:00:00", "1"},
      {"stop while paused", 1, {"PLAY", "PPAUSE"}, "READY", "STOP", "STOP", "0", "", "0:00:00", "1"},
      {"stop while stopped", 1, {}, "READY", "STOP", "STOP", "0", "", "0:00:00", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.sessions);
    for (const auto& b : c.before) {
      Write(kSlot1 + "$ctl/control", b);
      // Time stands still in a pause: PLAY, 2 s, PPAUSE, 2 s leaves 0:00:02, not 0:00:04.
      Tick(2s);
    }
    // Set after the earlier commands, so that only the command under test meets this card state.
    Status(kSlot1 + "$stat/sdstate", Reply{"s", {c.sd}});
    Write(kSlot1 + "$ctl/control", c.cmd);
    EXPECT_EQ(Str(kSlot1 + "$stat/state"), c.state);
    EXPECT_EQ(Str(kSlot1 + "$ctl/control"), c.state) << "the resulting state, or the old one on a refusal";
    // Code and message are both needed: "NO SD CARD" comes with 1 for PLAY and 3 for REC, while 3
    // also covers a full and a protected card.
    EXPECT_EQ(Str(kSlot1 + "$stat/errorcode"), c.code);
    EXPECT_EQ(Str(kSlot1 + "$stat/errormessage"), c.message);
    EXPECT_EQ(Str(kSlot1 + "$stat/etime"), c.etime);
    EXPECT_EQ(Str(kSlot1 + "$stat/sessions"), c.count);
    EXPECT_EQ(Str(kSlot2 + "$stat/state"), "STOP") << "the other slot is left alone";
  }
}

TEST_F(Card, ARecordingBecomesSessionOne) {
  Start(1);
  Status(kSlot1 + "$stat/sessionlist", Reply{"s", {string("2026-01-01 10:00:00  32")}});
  Write(kSlot1 + "cfg/rectracks", string("16"));
  Write(kSlot1 + "$ctl/control", string("REC"));
  EXPECT_EQ(Str(kSlot1 + "$stat/tracks"), "16");
  // 950 ticks of 100 ms make 95 s, the 0:01:35 expected below.
  for (int i = 0; i < 950; ++i) Tick(100ms);
  EXPECT_EQ(Str(kSlot1 + "$stat/etime"), "0:01:35");
  Write(kSlot1 + "$ctl/control", string("STOP"));
  EXPECT_EQ(Str(kSlot1 + "$stat/state"), "STOP");
  EXPECT_EQ(Str(kSlot1 + "$stat/sessions"), "2");
  // The newest session goes in front, made of the clock's date and the 16 tracks chosen before
  // REC; the older entry keeps its own 32.
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionlist"), "2026-03-14 21:05:09  16, 2026-01-01 10:00:00  32");
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionpos"), "1");
  // The length is the elapsed time at the moment of STOP, which then returns etime to zero.
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionlen"), "0:01:35");
  EXPECT_EQ(Str(kSlot1 + "$stat/etime"), "0:00:00");

  // Session 2 is the older one, 5 minutes long as every loaded session.
  Write(kSlot1 + "$ctl/opensession", 2.0);
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionlen"), "0:05:00");
  Write(kSlot1 + "$ctl/opensession", 9.0);
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionpos"), "2") << "lowered to the number of sessions";
}

TEST_F(Card, TheElapsedTimeIsToldOncePerSecond) {
  Start(1);
  sim->Handle(osc::Message{"/*s", "", {}}, base::Endpoint::IPv4(127, 0, 0, 5, 40000));
  Write(kSlot1 + "$ctl/control", string("PLAY"));
  int told = 0;
  for (int i = 0; i < 30; ++i) {
    // The comparison adds 0 or 1. Thirty ticks of 100 ms pass the whole seconds 1, 2 and 3, so
    // three messages are expected.
    for (const auto& o : Tick(100ms)) told += o.Msg.Address == kSlot1 + "$stat/etime";
  }
  EXPECT_EQ(told, 3);
  EXPECT_EQ(Millis(kSlot1 + "$stat/etime"), 3000) << "stored on every tick";
}

// The loaded session lasts 300 s. What runs past the end is carried over: 299950 ms plus 100 ms
// loops to 50. Between markers, 10000 plus 12 s is 22000, which is 2000 past B and so lands at
// 12000. A stop marker of 0 means the session's end, hence 301 s giving 1000.
TEST_F(Card, PlayModes) {
  struct Case {
    string name;
    string mode;
    double start, stop;
    std::vector<base::Duration> ticks;
    string state;
    double ms;
  } cases[] = {
      {"once", "PLAY", 0, 0, {299s, 1s}, "STOP", 0},
      {"loop", "LOOP", 0, 0, {300s, 50ms}, "PLAY", 50},
      {"loop past the end", "LOOP", 0, 0, {299950ms, 100ms}, "PLAY", 50},
      {"between markers", "A->B", 10000, 20000, {12s}, "PLAY", 12000},
      {"markers at 0", "A->B", 0, 0, {301s}, "PLAY", 1000},
      {"start beyond the end", "A->B", 400000, 0, {100ms}, "STOP", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(1);
    Write(kSlot1 + "cfg/playmode", c.mode);
    Status(kSlot1 + "$stat/start", IntReply(c.start, 35999999));
    Status(kSlot1 + "$stat/stop", IntReply(c.stop, 35999999));
    // Comes after the mode and markers, since PLAY itself takes its starting position from them.
    Write(kSlot1 + "$ctl/control", string("PLAY"));
    for (auto d : c.ticks) Tick(d);
    EXPECT_EQ(Str(kSlot1 + "$stat/state"), c.state);
    EXPECT_EQ(Millis(kSlot1 + "$stat/etime"), c.ms);
  }
}

TEST_F(Card, PlayAfterStopStartsAtMarkerA) {
  Start(1);
  Write(kSlot1 + "cfg/playmode", string("A->B"));
  Status(kSlot1 + "$stat/start", IntReply(10000, 35999999));
  Write(kSlot1 + "$ctl/control", string("PLAY"));
  // Read without a tick: PLAY alone moves the time to the marker.
  EXPECT_EQ(Str(kSlot1 + "$stat/etime"), "0:00:10");
}

TEST_F(Card, GoToMarker) {
  Start(1);
  Write(kSlot1 + "$ctl/stime", 90000.0);
  Write(kSlot1 + "$ctl/gotomarker", 100.0);
  EXPECT_EQ(Str(kSlot1 + "$stat/etime"), "0:00:00");
  // 101 reaches the marker stored through stime, 90000 ms or 0:01:30; 100 above left the time at
  // zero.
  Write(kSlot1 + "$ctl/gotomarker", 101.0);
  EXPECT_EQ(Str(kSlot1 + "$stat/etime"), "0:01:30") << "also while stopped";
}

TEST_F(Card, Formatting) {
  Start(2);
  Write(kSlot1 + "$ctl/control", string("REC"));
  Tick(5s);
  // Formats in the middle of a recording: the count ends at 0, so the unfinished recording isn't
  // added as a session either.
  Write(kSlot1 + "$ctl/formatsdcard", 1.0);
  EXPECT_EQ(Str(kSlot1 + "$stat/state"), "STOP");
  EXPECT_EQ(Str(kSlot1 + "$stat/sessions"), "0");
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionlist"), "");
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionpos"), "0");
  EXPECT_EQ(Str(kSlot1 + "$stat/sessionlen"), "0:00:00");
  EXPECT_EQ(Str(kSlot1 + "$ctl/formatsdcard"), "1");
  Write(kSlot1 + "$ctl/control", string("PLAY"));
  EXPECT_EQ(Str(kSlot1 + "$stat/errormessage"), "NO SESSION");

  Status(kSlot2 + "$stat/sdstate", Reply{"s", {string("PROTECT")}});
  // The write itself succeeds; the refusal shows only in the sessions still being there.
  Write(kSlot2 + "$ctl/formatsdcard", 1.0);
  EXPECT_EQ(Str(kSlot2 + "$stat/sessions"), "2") << "a protected card is not formatted";
}

TEST_F(Card, PlaybackSwitchesTheInputs) {
  Start(1);
  Write("/cards/wlive/autoin", string("1"));
  Write("/cards/wlive/auto_play", string("ALT"));
  Write("/cards/wlive/auto_stop", string("MAIN"));
  Write("/ch/3/in/set/srcauto", 1.0);
  // Slot 2 goes first, while the switch is still at 0; once slot 1 has moved it, this check would
  // prove nothing.
  Write(kSlot2 + "$ctl/control", string("PLAY"));
  EXPECT_EQ(Str("/io/altsw"), "0") << "slot 2 is not the one that switches";
  Write(kSlot1 + "$ctl/control", string("PLAY"));
  EXPECT_EQ(Str("/io/altsw"), "1");
  EXPECT_EQ(Str("/ch/3/in/set/altsrc"), "1");
  EXPECT_EQ(Str("/ch/4/in/set/altsrc"), "0") << "a channel that does not follow";
  // Exactly the length of the loaded session, so playback ends by itself with no STOP written.
  Tick(300s);
  EXPECT_EQ(Str(kSlot1 + "$stat/state"), "STOP");
  EXPECT_EQ(Str("/io/altsw"), "0") << "the end of playback switches back";
  EXPECT_EQ(Str("/ch/3/in/set/altsrc"), "0");
}

// The same three settings work in the other direction: moving the switch to ALT plays the chosen
// slot, and back to MAIN stops it.
TEST_F(Card, TheInputSwitchDrivesTheCard) {
  Start(1);
  Write("/cards/wlive/autoin", string("2"));
  Write("/cards/wlive/auto_play", string("ALT"));
  Write("/cards/wlive/auto_stop", string("MAIN"));
  Write("/ch/5/in/set/srcauto", 1.0);
  Write("/io/altsw", 1.0);
  EXPECT_EQ(Str("/ch/5/in/set/altsrc"), "1");
  EXPECT_EQ(Str(kSlot2 + "$stat/state"), "PLAY");
  Write("/io/altsw", 0.0);
  EXPECT_EQ(Str(kSlot2 + "$stat/state"), "STOP");

  Write(kSlot2 + "$ctl/control", string("REC"));
  // Both directions are covered by the one check: had this write turned REC into PLAY, the next
  // would have stopped it.
  Write("/io/altsw", 1.0);
  Write("/io/altsw", 0.0);
  EXPECT_EQ(Str(kSlot2 + "$stat/state"), "REC") << "the switch never stops a recording";

  Status(kSlot2 + "$stat/sdstate", Reply{"s", {string("NONE")}});
  // The slot must be out of REC first, as the switch leaves a recording alone and would never try
  // to play.
  Write(kSlot2 + "$ctl/control", string("STOP"));
  Write("/io/altsw", 1.0);
  EXPECT_EQ(Str(kSlot2 + "$stat/errormessage"), "NO SD CARD");
}

TEST_F(Card, AChannelThatStartsFollowing) {
  Start(1);
  Write("/io/altsw", 1.0);
  // The switch is already at 1, so the channel has to take its position on starting to follow, not
  // at the next change.
  Write("/ch/7/in/set/srcauto", 1.0);
  EXPECT_EQ(Str("/ch/7/in/set/altsrc"), "1");
  EXPECT_EQ(Str("/ch/8/in/set/altsrc"), "0");
}

TEST_F(Card, TheLinkIsShown) {
  Start(1);
  Write("/cards/wlive/sdlink", string("PAR"));
  EXPECT_EQ(Str("/cards/wlive/$actlink"), "PAR");
}

TEST_F(Card, ALoadedSessionCountIsBounded) {
  for (double n : {1e12, -5.0, std::nan("")}) {
    auto s = cardTree(0);
    s.Leaves[kSlot1 + "$stat/sessions"] = Reply{"sfi", {string("x"), 0.0, n}};
    // Built without Start, whose int parameter can't carry 1e12 or a NaN.
    sim = New(std::move(s));
    Write(kSlot1 + "$ctl/control", string("REC"));
    Write(kSlot1 + "$ctl/control", string("STOP"));
    // The loaded count is held between 0 and 100, and the recording adds one even with no time
    // passed: 1e12 gives 101, -5 gives 1. NaN fails the comparison and so expects 1 as well.
    const double want = n > 0 ? 101 : 1;
    EXPECT_EQ(Millis(kSlot1 + "$stat/sessions"), want) << n;
  }
}

}  // namespace
}  // namespace tovanel::wingsim
