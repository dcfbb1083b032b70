/*
 * Runs the service against a test console and a clock moved by hand, so quiet times, gaps and
 * expiries are checked to the millisecond without waiting for them. Most tests set up bindings,
 * change values as the desk would, call Poll themselves in place of the watch loop, and then read
 * the journal entries, the console's values or the log. Only the tap timer works on a thread of
 * its own. Tests that depend on it first wait until it has its deadline, then move the clock, then
 * wait for the result to show.
 */
#include <filesystem>
#include <thread>

#include "internal/buttons/buttons_test.h"
#include "internal/testkit/eventually.h"

namespace tovanel::buttons {
namespace {

class RuntimeTest : public ButtonsTest {
 protected:
  // Two delays and three bus mutes are cached: buses 3 and 4 open, 5 muted. Bus 6 is left out,
  // which the test of the effects returns relies on.
  void SetUp() override {
    ButtonsTest::SetUp();
    Have("/fx/2/mdl", std::string("ST-DL"));
    Have("/fx/2/time", 300.0f);
    Have("/fx/2/fact", std::string("1"));
    Have("/fx/4/mdl", std::string("TAPE-DL"));
    Have("/fx/4/time", 100.0f);
    for (int b = 3; b <= 5; ++b) Have("/bus/" + std::to_string(b) + "/mute", int32_t{b == 5 ? 1 : 0});
    svc->Poll({});  // the loop starts after what is cached now
  }
  // Joins the timer's thread while the fixture it works with still exists.
  void TearDown() override { svc->Close(); }

  // The timer applies a tempo on its own thread, so the entry may show up a little after the clock
  // has moved.
  bool Applied(size_t n) {
    return testkit::Eventually([&] { return Entries().size() >= n; });
  }
};

TEST_F(RuntimeTest, ABurstOfTapsIsAppliedOnceAfterTheQuietTime) {
  struct Step {
    int count;
    double bpm;
    bool pending;
  };
  // Taps 300 ms apart give 60000 / 300 = 200 BPM from the second one on.
  const std::vector<Step> want{{1, 0, false}, {2, 200, true}, {3, 200, true}};
  for (size_t i = 0; i < want.size(); ++i) {
    if (i > 0) clock.Advance(300ms);
    const TapResult r = svc->Tap("a tap on the screen");
    EXPECT_EQ(r.Count, want[i].count);
    EXPECT_EQ(r.BPM, want[i].bpm);
    EXPECT_EQ(r.Pending, want[i].pending);
  }
  // The timer's thread must be waiting on the third tap's deadline before the clock moves.
  // Otherwise the next steps could pass before it has begun to wait.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(350ms));
  // The third tap, at 600 ms, moved the deadline to 950 ms. At 949 ms nothing may be written yet,
  // and the last millisecond sets it off.
  clock.Advance(349ms);
  EXPECT_TRUE(Entries().empty());
  clock.Advance(1ms);
  ASSERT_TRUE(Applied(1));
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Reason, "Tap tempo: 200 BPM (a tap on the screen)");
  EXPECT_EQ(console->Text("/fx/2/time"), "300") << "already there";
  // Half of the 300 ms beat.
  EXPECT_EQ(console->Text("/fx/4/time"), "150");
  EXPECT_EQ(svc->Store->Get().Tempo.BPM, 200);
}

TEST_F(RuntimeTest, TapWordsAndSetTempoStartsANewSeries) {
  EXPECT_EQ(svc->RunAction({}, "tap", "a trigger").first, "Tap again to set the tempo");
  // 500 ms between two taps is 60000 / 500 = 120 BPM.
  clock.Advance(500ms);
  EXPECT_EQ(svc->RunAction({}, "tap", "a trigger").first, "120 BPM");
  auto set = svc->SetTempo({}, 96.5, "a trigger");
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set->BPM, 96.5);
  EXPECT_EQ(Entries().back().Reason, "Tap tempo: 96.5 BPM (a trigger)");
  clock.Advance(100ms);
  // Without the reset in SetTempo this would be the third tap of the old series.
  EXPECT_EQ(svc->Tap("x").Count, 1);
}

TEST_F(RuntimeTest, ATempoNobodyFollowsReachesOnlyTheLog) {
  // With both delays told not to follow, there is nothing left to write the tempo to.
  ASSERT_TRUE(svc->SaveTempo({.Effects = {{"2", {.Follow = false}}, {"4", {.Follow = false}}}}));
  svc->Tap("x");
  clock.Advance(500ms);
  // The tap itself still succeeds, because the effects are looked at only when the tempo is
  // applied. By then no caller is there to hear the error, so it goes to the log.
  EXPECT_TRUE(svc->Tap("x").Pending);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(350ms));
  clock.Advance(350ms);
  ASSERT_TRUE(testkit::Eventually([&] { return !Logged().empty(); }));
  EXPECT_EQ(Logged().front(),
            "buttons: tap tempo not applied: no effect follows the tap yet: turn on \"Follows the tap\" for the delays "
            "you want");
}

TEST_F(RuntimeTest, TheConsolesOwnTap) {
  // Keeps the timer out of the way, so that each Flush alone shows whether the poll before it
  // queued a tempo.
  svc->Debounce = std::chrono::minutes(10);  // flushed by hand below
  ASSERT_FALSE(svc->Store->Edit([](Config& c) {
    c.Bindings["/$ctl/user/1/1/bu"] = {.Action = "tap", .FX = 4};
    c.Tempo.Main = 4;
  }));
  // 500 ms on the main delay is 120 BPM. Slot 4 is then skipped as already set, and slot 2 is
  // brought to 500.
  Desk("/fx/4/time", 500.0f);
  svc->Poll({});
  auto [plan, err] = svc->Flush({});
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->BPM, 120);
  EXPECT_EQ(plan->Changes.back().Skipped, "the console's own tap already set it");
  EXPECT_EQ(Entries().back().Reason, "Tap tempo: 120 BPM (the console's tap button)");
  EXPECT_EQ(console->Text("/fx/2/time"), "500");
  // Changes under 150 ms after the one before are ignored, each the
  // reference for the next.
  struct Step {
    base::Duration after;
    float ms;
    double queued;  // 0: ignored
  };
  // Counted from the first change, these come at 100, 200 and 400 ms. The second is 200 ms after
  // the counted tap but only 100 ms after the ignored one, so it is ignored too. The third has a
  // gap of 200 ms and gives 60000 / 250 = 240 BPM.
  for (const Step& s : std::vector<Step>{{100ms, 400, 0}, {100ms, 300, 0}, {200ms, 250, 240}}) {
    clock.Advance(s.after);
    Desk("/fx/4/time", s.ms);
    svc->Poll({});
    auto [p, e] = svc->Flush({});
    EXPECT_EQ(p ? p->BPM : 0, s.queued) << s.ms;
  }
  // The same change made through the engine isn't a tap.
  clock.Advance(1s);
  cache->Write(osc::Message{"/fx/4/time", "f", {200.0f}}, "ana");
  Desk("/fx/4/time", 200.0f);  // the console's echo of it
  svc->Poll({});
  EXPECT_FALSE(svc->Flush({}).first);
  // Without the binding, the delay's time isn't followed.
  ASSERT_FALSE(svc->Store->Edit([](Config& c) { c.Bindings.clear(); }));
  clock.Advance(1s);
  Desk("/fx/4/time", 600.0f);
  svc->Poll({});
  EXPECT_FALSE(svc->Flush({}).first);
}

TEST_F(RuntimeTest, EffectsReturnsFollowTheFirst) {
  // Bus 3 comes first and so leads 4, 5 and 6.
  ASSERT_FALSE(svc->Store->Edit(
      [](Config& c) { c.Bindings["/$ctl/user/1/1/bu"] = {.Action = "mutefx", .Buses = {3, 4, 5, 6}}; }));
  Desk("/bus/3/mute", int32_t{1});
  svc->Poll({});
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].Reason, "Mute all effects returns (button)");
  EXPECT_EQ(console->Writes(), std::vector<std::string>{"/bus/4/mute=1"}) << "5 was muted, 6 isn't cached";
  // This time both 4 and 5 differ from the leader, so 5 is opened too, although it was muted
  // before the button was used.
  Desk("/bus/3/mute", int32_t{0});
  svc->Poll({});
  ASSERT_EQ(Entries().size(), 2u);
  EXPECT_EQ(Entries()[1].Reason, "Unmute all effects returns (button)");
  EXPECT_EQ(console->Text("/bus/5/mute"), "0");
  Desk("/bus/4/mute", int32_t{1});
  svc->Poll({});
  EXPECT_EQ(Entries().size(), 2u) << "only the first bus leads";
}

TEST_F(RuntimeTest, MIDIMessages) {
  // Counted over the whole table: the first case raises it to 1, and each later case must leave it
  // there.
  int gos = 0;
  svc->GoStep = [&](const assistant::Context&) -> base::Result<std::string> {
    ++gos;
    return std::string("go: Opening song");
  };
  ASSERT_FALSE(svc->Store->Edit([](Config& c) {
    // Note 60 is 0x3C, the second byte of the note messages below.
    c.Bindings["/$ctl/user/1/1/bu"] = {.Action = "go", .Note = 60};
    c.Learned["1/pgm/5"] = "tap";
  }));
  struct Case {
    std::vector<uint8_t> bytes;
    std::string words;
    std::string err;
    int gos;
  };
  // The first four differ from each other in one respect: a press on channel 16, the same with
  // velocity 0, a note off, and a press on channel 15. Only the first runs GO. C0 05 finds the
  // learned key "1/pgm/5".
  const std::vector<Case> cases{
      {{0x9F, 0x3C, 0x7F}, "go: Opening song", "", 1},
      {{0x9F, 0x3C, 0x00}, "", "", 1},
      {{0x8F, 0x3C, 0x40}, "", "", 1},
      {{0x9E, 0x3C, 0x7F}, "", "", 1},
      {{0xC0, 0x05}, "Tap again to set the tempo", "", 1},
      {{0xB0}, "", "not a MIDI message", 1},
      {{}, "", "not a MIDI message", 1},
      // A message Tovanel has no use for is still one: nothing happens.
      {{0xE0, 0x00, 0x40}, "", "", 1},
      {{0xD0, 0x10}, "", "", 1},
      {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "", "", 1},
      {{0xF2, 0x10, 0x20}, "", "", 1},
      // Bytes that are no one MIDI message are refused, and nothing runs.
      {{0x9F, 0x3C, 0x7F, 0x9F, 0x3C, 0x7F, 0x9F, 0x3C, 0x7F},
       "",
       "not a MIDI message: one that starts with 159 has 3 bytes, not 9",
       1},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
       "",
       "not a MIDI message: it starts with a status byte, 128 to 255, not 1",
       1},
      {{0x9F, 0x3C}, "", "not a MIDI message: one that starts with 159 has 3 bytes, not 2", 1},
      {{0xC0, 0x05, 0x01}, "", "not a MIDI message: one that starts with 192 has 2 bytes, not 3", 1},
      {{0x9F, 0xBC, 0x7F}, "", "not a MIDI message: the bytes after its first are 0 to 127, not 188", 1},
      {{0xF0, 0x7E, 0x7F}, "", "not a MIDI message: a system exclusive message ends with 247", 1},
      {{0xF0, 0x7E, 0xF7, 0x7F}, "", "not a MIDI message: a system exclusive message ends with 247", 1},
      {{0xF7, 0x00}, "", "not a MIDI message: no message starts with 247", 1},
      {{0xF4, 0x00}, "", "not a MIDI message: no message starts with 244", 1},
      {{0xF8, 0x00}, "", "not a MIDI message: one that starts with 248 has 1 byte, not 2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto [words, err] = svc->MIDI({}, c.bytes);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(gos, c.gos);
  }
  svc->GoStep = nullptr;
  EXPECT_EQ(svc->RunAction({}, "go", "a trigger").second.Message(), "GO isn't set up here: it needs the plan for the day");
  EXPECT_EQ(svc->RunAction({}, "mute", "a trigger").second.Message(), "\"mute\" isn't an action Tovanel runs");
}

TEST_F(RuntimeTest, SongStartSetsTheSongsTempoThenGoes) {
  svc->SongBPM = [] { return std::optional<SongTempo>(SongTempo{100, "Hallelujah"}); };
  auto [words, err] = svc->RunAction({}, "songstart", "a trigger");
  // The tempo was set before GO failed, so its words come back along with the error.
  EXPECT_EQ(words, "100 BPM. ");
  EXPECT_EQ(err.Message(), "GO isn't set up here: it needs the plan for the day");
  EXPECT_EQ(Entries().back().Reason, "Tap tempo: 100 BPM (from Hallelujah)");
  svc->GoStep = [](const assistant::Context&) -> base::Result<std::string> { return std::string("go: Song 2"); };
  EXPECT_EQ(svc->RunAction({}, "songstart", "a trigger").first, "100 BPM. go: Song 2");
}

TEST_F(RuntimeTest, LearningAControl) {
  EXPECT_EQ(svc->Learn("mute").Message(), "pick tap tempo, GO or song start");
  ASSERT_FALSE(svc->Learn("tap"));
  EXPECT_EQ(svc->Learning(), "tap");
  // Channel 1, controller 7, value 100: stored as "1/cc/7".
  auto [words, err] = svc->MIDI({}, {0xB0, 0x07, 0x64});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(words, "Learned: that control now does tap");
  EXPECT_EQ(svc->Store->Get().Learned, (std::map<std::string, std::string>{{"1/cc/7", "tap"}}));
  EXPECT_EQ(svc->LearnedFor("tap"), "channel 1, controller 7");
  EXPECT_EQ(svc->Learning(), "");
  // Another value of the same controller still matches, and with the learning used up the message
  // now runs the tap.
  EXPECT_EQ(svc->MIDI({}, {0xB0, 0x07, 0x5A}).first, "Tap again to set the tempo");
  ASSERT_FALSE(svc->Learn("tap"));
  ASSERT_FALSE(svc->MIDI({}, {0x9F, 0x3C, 0x7F}).second);
  // Learning the tap on a second control removes the first key instead of adding to it.
  EXPECT_EQ(svc->Store->Get().Learned, (std::map<std::string, std::string>{{"16/note/60", "tap"}}));
  EXPECT_EQ(svc->LearnedFor("tap"), "channel 16, note 60");
  // A learn left open for 31 s is gone; the next message runs as usual.
  ASSERT_FALSE(svc->Learn("go"));
  // One second past the 30 s limit.
  clock.Advance(31s);
  EXPECT_EQ(svc->Learning(), "");
  // Neither learned nor run: the request for "go" has expired, and this controller lost its tap to
  // note 60 above.
  auto [none, no_err] = svc->MIDI({}, {0xB0, 0x07, 0x5A});
  EXPECT_EQ(none, "");
  EXPECT_FALSE(no_err);
  EXPECT_EQ(svc->LearnedFor("go"), "");
  // A learn whose save fails is used up; what was learned before stays.
  std::filesystem::remove(tmp.Path("buttons.json"));
  // A directory in the place of the settings file makes the save fail.
  std::filesystem::create_directory(tmp.Path("buttons.json"));
  ASSERT_FALSE(svc->Learn("go"));
  auto [learned, save_err] = svc->MIDI({}, {0xB0, 0x08, 0x64});
  EXPECT_EQ(learned, "Learned: that control now does go");
  EXPECT_TRUE(save_err);
  EXPECT_EQ(svc->Learning(), "");
  // The store takes over an edit only once it is saved, so "1/cc/8" is missing here although the
  // words said it was learned.
  EXPECT_EQ(svc->Store->Get().Learned, (std::map<std::string, std::string>{{"16/note/60", "tap"}}));
}

TEST_F(RuntimeTest, CheckMode) {
  // Cached before the check begins, so it has a first value to be compared with.
  Have("/$ctl/user/1/1/bu/val", int32_t{0});
  const Check started = svc->StartCheck();
  EXPECT_EQ(started.Ends.Sub(started.Started), 30s);
  Have("/$ctl/user/9/9/bu/val", int32_t{0});  // not cached when the check began
  // Each round compares with the value seen in the round before, so the return to 0 is an event of
  // its own, at 2000 ms.
  for (int v : {1, 0}) {
    clock.Advance(1s);
    Desk("/$ctl/user/1/1/bu/val", int32_t{v});
    Desk("/$ctl/user/9/9/bu/val", int32_t{v});
    svc->Poll({});
  }
  auto [check, running] = svc->Checked();
  ASSERT_TRUE(check);
  EXPECT_TRUE(running);
  std::vector<std::string> controls;
  for (const CheckEvent& e : check->Events) {
    // The polls also record "change" events for the same moves; only the sampled ones are compared
    // here.
    if (e.Kind == "controls") controls.push_back(e.What + " " + e.Before + "->" + e.After + " @" + std::to_string(e.MS));
  }
  EXPECT_EQ(controls, (std::vector<std::string>{"/$ctl/user/1/1/bu/val 0->1 @1000", "/$ctl/user/1/1/bu/val 1->0 @2000"}));
  const size_t seen = check->Events.size();
  // Now 32 s after the start and past the end at 30 s. Neither the control nor the MIDI message
  // may add an event, but those already recorded stay readable.
  clock.Advance(30s);
  Desk("/$ctl/user/1/1/bu/val", int32_t{1});
  svc->Poll({});
  ASSERT_FALSE(svc->MIDI({}, {0xC0, 0x01}).second);
  auto [after, still] = svc->Checked();
  EXPECT_FALSE(still);
  EXPECT_EQ(after->Events.size(), seen);
  EXPECT_EQ(Logged().front(), "buttons: check started");
}

TEST_F(RuntimeTest, CheckModeKeepsAtMost2000Events) {
  svc->StartCheck();
  // Nothing is learned for this program change, so each message is recorded and does nothing else.
  for (int i = 0; i < 2001; ++i) ASSERT_FALSE(svc->MIDI({}, {0xC0, 0x01}).second);
  auto [check, running] = svc->Checked();
  ASSERT_EQ(check->Events.size(), 2000u);
  EXPECT_EQ(check->Events.front().What, "MIDI c0 01");
  // One line for the start of the check and 2001 for the messages.
  EXPECT_EQ(Logged().size(), 2002u) << "the 2001st is logged all the same";
  // A MIDI event has no before and after, which leaves the arrow with nothing on either side.
  EXPECT_EQ(Logged().back(), "buttons: check event midi MIDI c0 01  -> ");
}

}  // namespace
}  // namespace tovanel::buttons
