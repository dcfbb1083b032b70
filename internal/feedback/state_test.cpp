// The guard's record: feedback.json, the channel lists, who is on, the
// status view and the action log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/feedback/guard_test.h"
#include "internal/testkit/waiters.h"

namespace tovanel::feedback {
namespace {

using ::testing::HasSubstr;

std::string Text(const base::Json& j) { return *base::MarshalJSON(j); }

// Goes through to_json so that a test sees the key names, their order and the fields left out,
// which the struct alone doesn't show.
base::Json StatusJSON(Engine& g) {
  base::Json j;
  to_json(j, g.Status());
  return j;
}

TEST_F(GuardTest, TheStateFileKeepsItsKeysInOrder) {
  // Nothing kept yet: only "channels", empty.
  guard_->SetWatch(5, {});
  // An empty watch list still makes a save, which is what creates the file here. The empty maps
  // are left out and only "channels" stays.
  EXPECT_EQ(tmp_.Read("feedback.json"), "{\n  \"channels\": {}\n}");
  EXPECT_EQ(testkit::TempDir::Mode(tmp_.Path("feedback.json")), 0640u);

  channels_.push_back({10, "Spare", "handheld", ""});
  clock_.Advance(3s);  // the list is asked for again after 2 s
  // A base::Error is true when it holds an error, so ASSERT_FALSE here means the call succeeded.
  ASSERT_FALSE(guard_->SetChannel(10, true, "high"));
  ASSERT_FALSE(guard_->SetChannel(7, false, "low"));
  ASSERT_FALSE(guard_->SetChannel(5, std::nullopt, "normal"));
  guard_->SetWatch(5, {1234.56, 99.94});
  guard_->SaveRingOut(RingOutState{.ID = "x", .Ch = 7});
  ASSERT_TRUE(Report(5, {Ring(2500, -40, 5)}).size() == 1);
  auto j = base::ParseJSON(tmp_.Read("feedback.json"));
  ASSERT_TRUE(j);
  std::vector<std::string> top, chans;
  for (const auto& [k, v] : j->items()) top.push_back(k);
  for (const auto& [k, v] : (*j)["channels"].items()) chans.push_back(k);
  // The order is that of StateFile's Fields, not the alphabet, which would put "ring_outs" before
  // "watch". "left" is missing because no channel has such notches.
  EXPECT_EQ(top, (std::vector<std::string>{"channels", "notches", "watch", "ring_outs"}));
  EXPECT_EQ(chans, (std::vector<std::string>{"10", "5", "7"})) << "as text: 10 before 5";
  EXPECT_EQ(Text((*j)["channels"]["10"]), R"({"on":true,"sensitivity":"high"})");
  EXPECT_EQ(Text((*j)["watch"]), R"({"5":[1234.6,99.9]})");
  // "before" holds the band's frequency, gain and q in that order, which is how Tick reads them
  // when it gives the band back. The times are 3 s past the start because the clock was advanced
  // by that much above.
  EXPECT_EQ(Text((*j)["notches"]["5"][0]),
            R"({"band":3,"hz":2500,"gain_db":-3,"before":[1000,0,2],"created":"2026-01-01T00:00:03Z",)"
            R"("last_hit":"2026-01-01T00:00:03Z","last_step":"2026-01-01T00:00:03Z"})");
}

// One file carries the odd cases together: a key with a plus sign, a key that is no number, a
// channel without "on", a null among the stored values and an empty notch list.
TEST_F(GuardTest, AStoredStateIsReadOnFirstUse) {
  tmp_.Write("feedback.json", R"({
    "channels": {"+7": {"on": false, "sensitivity": "low"}, "seven": {"on": true}, "5": {"sensitivity": "high"}},
    "notches": {"5": [{"band": 1, "hz": 800, "gain_db": -6, "floor_db": -3, "lift_db": 0,
                       "before": [1000, null, 2], "created": "2026-01-01T00:00:00Z",
                       "last_hit": "2026-01-01T00:00:00Z", "last_step": "2026-01-01T00:00:00Z"}],
                "9": []},
    "watch": {"5": [800]},
    "ring_outs": {"7": {"id": "x", "ch": 7, "name": "Pastor", "spots": [], "current": 0, "start_db": -10,
                        "fader_db": -10, "raise_db": 0, "cap_db": 12, "raising": false, "muted": false,
                        "started": "2026-01-01T00:00:00Z"}}})");
  // The first call that needs the record; the load happens inside it.
  const Status st = guard_->Status();
  ASSERT_EQ(st.Channels.size(), 2u);
  EXPECT_EQ(st.Channels[0].Sensitivity, "high");
  EXPECT_TRUE(st.Channels[0].On) << "no stored on: the church edition's default";
  ASSERT_EQ(st.Channels[0].Notches.size(), 1u);
  EXPECT_EQ(st.Channels[0].Notches[0].Floor, -3);
  // The null keeps its place in the list. If it were dropped, the q would move from index 2 to
  // index 1 and be taken for the gain.
  EXPECT_EQ(st.Channels[0].Notches[0].Before, (std::vector<Stored>{int64_t{1000}, nullptr, int64_t{2}}));
  EXPECT_EQ(st.Channels[0].Watch, (std::vector<double>{800}));
  // The sign is U+2212, the true minus, not a hyphen.
  EXPECT_EQ(st.Channels[0].Label, "notch at 800 Hz, \u22126 dB");
  EXPECT_FALSE(st.Channels[1].On) << "+7 is channel 7";
  EXPECT_EQ(st.Channels[1].Sensitivity, "low");
  EXPECT_EQ(guard_->RingOuts().at(7).Name, "Pastor");

  // An empty notch list made no state for channel 9, and a save drops it.
  ASSERT_FALSE(guard_->SetChannel(5, std::nullopt, ""));
  // The call above changes no setting of channel 5 but still saves, so the file now shows what the
  // load kept.
  auto j = base::ParseJSON(tmp_.Read("feedback.json"));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["notches"].size(), 1u);
  // The key never got into set_, and since a save writes only what is in the maps, it is gone from
  // the file.
  EXPECT_FALSE((*j)["channels"].contains("seven"));
  EXPECT_EQ(Text((*j)["channels"]["5"]), R"({"sensitivity":"high"})") << "no on/off: the edition's default again";
}

// The guard keeps running on a state file that doesn't read, and the next
// save doesn't write over what it held: the file goes aside once.
TEST_F(GuardTest, AStateFileThatDoesNotReadGoesAsideBeforeTheFirstSave) {
  testkit::LogWaiter logs;
  guard_->Log = logs.Logger();
  // The first text is valid JSON with a value of the wrong type, the second is cut off in the
  // middle. Both must end in the same move aside.
  const std::string damaged = R"({"channels": {"5": {"on": "yes"}}, "notches": {"5": [{"band": 3, "hz": 2500}]}})";
  for (const std::string& bad : {damaged, std::string("{\"channels\": ")}) {
    SCOPED_TRACE(bad);
    tmp_.Write("feedback.json", bad);
    // The logger is put back after Fresh() so that one waiter collects the warnings of both
    // rounds.
    auto log = guard_->Log;
    Fresh();
    guard_->Log = log;
    // Status() triggers the load, and no save has happened yet. The next two checks therefore show
    // that the load itself moved the file.
    EXPECT_TRUE(guard_->Status().Channels[0].Notches.empty());
    EXPECT_EQ(tmp_.Read("feedback.json.bad"), bad);
    EXPECT_FALSE(std::filesystem::exists(tmp_.Path("feedback.json")));
    ASSERT_FALSE(guard_->SetChannel(5, true, ""));
    // The save after the move makes a new feedback.json and must not touch the copy. In the second
    // round the first round's copy has been replaced by the new one.
    EXPECT_EQ(tmp_.Read("feedback.json.bad"), bad) << "kept as it was";
    EXPECT_THAT(tmp_.Read("feedback.json"), HasSubstr("\"on\": true"));
  }
  // One warning per round: the later calls on the same guard don't load again.
  EXPECT_EQ(logs.Count("feedback guard: its state file doesn't read, so it was moved aside"), 2u) << logs.Text();
}

TEST_F(GuardTest, AStateFileThatCannotBeMovedAsideIsNeverWrittenOver) {
  testkit::LogWaiter logs;
  guard_->Log = logs.Logger();
  tmp_.Write("feedback.json", "not json");
  tmp_.Write("feedback.json.bad/keep", "a folder in the way");  // so the move fails
  ASSERT_FALSE(guard_->SetChannel(5, false, ""));
  // A second change shows that the refusal to save lasts, and the count of one warning below shows
  // that the file isn't tried again.
  ASSERT_FALSE(guard_->SetChannel(7, false, ""));
  EXPECT_EQ(tmp_.Read("feedback.json"), "not json");
  EXPECT_EQ(logs.Count("can't be moved aside, so nothing is saved over it"), 1u) << logs.Text();
  // The edition's default is on, so false can only come from the choice kept in memory.
  EXPECT_FALSE(guard_->Status().Channels[0].On) << "the choice holds in memory";
}

TEST_F(GuardTest, SettingAChannel) {
  channels_ = {{5, "Lead vox", "headset", ""}};
  guard_->RingOnly = [] { return std::vector<Channel>{{3, "Elin", "vocal", "Elin"}}; };
  // Channel 3 is known to RingOnly alone, and SetChannel looks only in the guarded list.
  EXPECT_EQ(guard_->SetChannel(3, true, ""), ErrNotPAMic) << "a singer's mic is only held by ring-outs";
  // Both arguments are wrong here, so the error returned shows which check runs first.
  EXPECT_EQ(guard_->SetChannel(9, true, "High"), ErrNotPAMic) << "the channel check comes first";
  EXPECT_EQ(guard_->SetChannel(5, true, "High").Message(), "sensitivity is low, normal or high, not \"High\"");
  // Neither a refused call nor the absence of a file may create one.
  EXPECT_FALSE(std::filesystem::exists(tmp_.Path("feedback.json"))) << "nothing changed";
  ASSERT_FALSE(guard_->SetChannel(5, false, "high"));
  // Clears the switch and gives no sensitivity, so the two checks below can tell "reset" from
  // "kept".
  ASSERT_FALSE(guard_->SetChannel(5, std::nullopt, ""));
  const ChannelStatus cs = guard_->Status().Channels.at(0);
  EXPECT_TRUE(cs.On) << "back to the edition's default";
  EXPECT_EQ(cs.Sensitivity, "high") << "kept";

  // No list at all guards nothing.
  Engine bare;
  bare.Console = console_;
  EXPECT_EQ(bare.SetChannel(5, true, ""), ErrNotPAMic);
  EXPECT_EQ(bare.Accept(feedback::Report{.Ch = 5}), ErrNotPAMic);
}

TEST_F(GuardTest, WhoIsOnByDefault) {
  struct Case {
    // An empty function stands for an engine with no Edition set, the last case below; it must
    // count as off.
    std::function<std::string()> edition;
    bool on;
  };
  for (const Case& c : std::vector<Case>{{[] { return std::string("church"); }, true},
                                         {[] { return std::string("events"); }, true},
                                         {[] { return std::string("band"); }, false},
                                         {nullptr, false}}) {
    // Each case starts from a new guard with no stored choice, which would otherwise win over the
    // edition.
    Fresh();
    guard_->Edition = c.edition;
    const Status st = guard_->Status();
    // Status() works out its own DefaultOn from the set, while a channel's On comes through on()
    // and defaultOn(). Checking them together keeps the two paths in step.
    EXPECT_EQ(st.DefaultOn, c.on) << st.Edition;
    EXPECT_EQ(st.Channels.at(0).On, c.on) << st.Edition;
    EXPECT_EQ(st.Channels.at(0).DefaultOn, c.on) << st.Edition;
  }
}

TEST_F(GuardTest, TheChannelListIsAskedForAtMostEveryTwoSeconds) {
  int asked = 0;
  guard_->Channels = [this, &asked] {
    ++asked;
    return channels_;
  };
  (void)guard_->Status();
  // Added after the first request, so it stays unseen until the list is fetched again.
  channels_.push_back({10, "Spare", "handheld", ""});
  clock_.Advance(2s);
  EXPECT_EQ(guard_->Status().Channels.size(), 2u) << "at 2 s the old list still holds";
  clock_.Advance(1ms);
  EXPECT_EQ(guard_->Status().Channels.size(), 3u);
  // Three status views, two requests: one at the start and one at 2.001 s.
  EXPECT_EQ(asked, 2);
}

TEST_F(GuardTest, TheStatusViewOfNothing) {
  Engine g;
  g.Console = console_;
  g.USB = [] { return USBTaps{}; };
  // A USB function is set but gives no outputs, and "usb" and "main_usb" are then left out
  // altogether. The lists are written as [] even when empty.
  EXPECT_EQ(Text(StatusJSON(g)), R"({"edition":"","default_on":false,"channels":[],"actions":[],"listening":false})");
}

TEST_F(GuardTest, TheStatusViewOfAChannel) {
  // Channels 5 and 7 are guarded. Channel 3, set on the next line, is ring-only, so holding both 3
  // and 7 covers the two ways a held channel is shown.
  guard_->USB = [] { return USBTaps{.Channels = {{5, 12}, {7, 3}}, .Main = 1}; };
  guard_->RingOnly = [] { return std::vector<Channel>{{3, "Elin", "vocal", "Elin"}}; };
  ASSERT_EQ(Report(5, {Ring(2500, -8, 0)}).size(), 1u);  // a runaway: pulled and notched
  guard_->Hold(3, [](const Finding&) {});
  guard_->Hold(7, [](const Finding&) {});
  const base::Json j = StatusJSON(*guard_);
  EXPECT_EQ(Text(j["usb"]), R"({"5":12,"7":3})");
  EXPECT_EQ(j["main_usb"], 1);
  // The guarded channels 5 and 7 come first in list order, then the held ring-only channel 3.
  ASSERT_EQ(j["channels"].size(), 3u);
  EXPECT_EQ(
      Text(j["channels"][0]),
      R"({"ch":5,"name":"Lead vox","kind":"headset","player":"Ann","on":true,"default_on":true,)"
      R"("sensitivity":"normal","notches":[{"band":3,"hz":2500,"gain_db":-6,"before":[1000,0,2],)"
      R"("created":"2026-01-01T00:00:00Z","last_hit":"2026-01-01T00:00:00Z","last_step":"2026-01-01T00:00:00Z"}],)"
      R"("pulled_db":6,"watch":[],"label":"notch at 2.5 kHz, )"
      "\u2212"
      R"(6 dB"})");
  EXPECT_EQ(j["channels"][1]["held"], "Ringing out") << "a guarded channel keeps its own settings";
  EXPECT_EQ(j["channels"][1]["on"], true);
  // "on" is false although the edition's default is on: the default is for guarded channels only.
  EXPECT_EQ(Text(j["channels"][2]),
            R"({"ch":3,"name":"Elin","kind":"vocal","player":"Elin","on":false,"default_on":false,)"
            R"("sensitivity":"normal","notches":[],"held":"Ringing out","watch":[]})");
  guard_->Release(3);
  EXPECT_EQ(guard_->Status().Channels.size(), 2u) << "a singer's mic no longer held is not listed";
}

TEST_F(GuardTest, ListeningIsACheckInLessThanTenSecondsAgo) {
  EXPECT_FALSE(guard_->Status().Listening);
  EXPECT_FALSE(guard_->Listening(5s)) << "before any check-in";
  guard_->Alive();
  // The steps add up to 4.9, 5.0, 9.9 and 10.0 s after the check-in, just inside and exactly on
  // each of the two limits. The 5 s limit is the caller's, the 10 s one is Status()'s own.
  clock_.Advance(4900ms);
  EXPECT_TRUE(guard_->Listening(5s));
  clock_.Advance(100ms);
  EXPECT_FALSE(guard_->Listening(5s)) << "exactly 5 s is not listening";
  clock_.Advance(4900ms);
  EXPECT_TRUE(guard_->Status().Listening);
  clock_.Advance(100ms);
  EXPECT_FALSE(guard_->Status().Listening);
  // The report has no findings, yet accepting it renews the check-in that had just run out.
  ASSERT_FALSE(guard_->Accept(feedback::Report{.Ch = 5}));
  EXPECT_TRUE(guard_->Status().Listening) << "a report for a guarded channel checks in too";
}

TEST_F(GuardTest, TheActionLogKeepsTheNewestFifty) {
  testkit::LogWaiter logs;
  guard_->Log = logs.Logger();
  std::vector<Action> told;
  guard_->OnAction = [&told](const Action& a) { told.push_back(a); };
  // With this EQ model the guard skips the notch, so every round gives one action with the same
  // reason and the channel's notches don't build up.
  console_->Put("/ch/5/eq/mdl", std::string("SOUL"));
  // One more than the log keeps, so exactly the oldest must go.
  for (int i = 0; i < 51; ++i) {
    Report(5, {Ring(2500, -40, 5)});
    clock_.Advance(5s);  // the same reason again after 5 s is recorded again
  }
  const Status st = guard_->Status();
  ASSERT_EQ(st.Actions.size(), 50u);
  EXPECT_EQ(told.size(), 51u);
  // told[0] is the action dropped from the log; OnAction still heard all 51.
  EXPECT_EQ(st.Actions.front(), told[1]);
  EXPECT_EQ(st.Actions.back(), told[50]);
  EXPECT_EQ(st.Actions.back().Skipped, "This channel's EQ is the SOUL model: notches need the standard EQ");
  // No hands-off is running, so the stored reason shows as the note.
  EXPECT_EQ(st.Channels[0].Note, st.Actions.back().Skipped);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"feedback guard\" ch=5 what=\"feedback at 2.5 kHz\" entry=0 skipped="));
}

TEST_F(GuardTest, RingOutsAndWatchLists) {
  guard_->SaveRingOut(RingOutState{.ID = "a", .Ch = 5, .Name = "Lead vox"});
  guard_->SaveRingOut(RingOutState{.ID = "b", .Ch = 5, .Name = "Lead vox"});
  auto rings = guard_->RingOuts();
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings.at(5).ID, "b") << "the latest replaces the one before";
  // Changes only the returned map; the next line shows that the guard's own record is untouched.
  rings.at(5).ID = "changed";
  EXPECT_EQ(guard_->RingOuts().at(5).ID, "b") << "a copy";

  guard_->SetWatch(7, {1234.56, 99.94});
  // Index 1 is channel 7, the second in the fixture's list. 99.94 rounds down to 99.9 and 1234.56
  // up to 1234.6.
  EXPECT_EQ(guard_->Status().Channels[1].Watch, (std::vector<double>{1234.6, 99.9}));
  guard_->SetWatch(7, {});
  EXPECT_TRUE(guard_->Status().Channels[1].Watch.empty());
}

}  // namespace
}  // namespace tovanel::feedback
