/*
 * Checks how the buttons service turns a tempo into delay times and modulation speeds, from four
 * seeded effect slots. The tests set values the service reads, save settings or ask for a tempo,
 * then compare the view, the plan, buttons.json or the texts on the console. PlanBPM gives a
 * preview with a token, and ApplyBPM carries it out and refuses a token that has gone stale.
 * Effects and changes come in slot order, so an index in an expectation depends on which slots
 * follow at that moment.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/buttons/buttons_test.h"

namespace tovanel::buttons {
namespace {

// One slot for each behaviour: a reverb that can't follow, a delay with its own factor of 3/2, a
// modulation effect measured in Hz, and a delay with a short upper limit. The times are chosen off
// the targets at 120 BPM, so a first plan has something to write.
class TempoTest : public ButtonsTest {
 protected:
  void SetUp() override {
    ButtonsTest::SetUp();
    Have("/fx/1/mdl", std::string("PLATE"));
    Have("/fx/2/mdl", std::string("ST-DL"));
    Have("/fx/2/time", 300.0f);
    Have("/fx/2/fact", std::string("3/2"));
    Have("/fx/3/mdl", std::string("CHORUS"));
    Have("/fx/3/spd", 1.0f);
    Have("/fx/4/mdl", std::string("TAPE-DL"));
    Have("/fx/4/time", 100.0f);
  }
};

TEST_F(TempoTest, ViewWithoutATempo) {
  const TempoView v = svc->Tempo();
  EXPECT_EQ(v.BPM, 0);
  EXPECT_EQ(v.Beat, 0);
  ASSERT_EQ(v.Effects.size(), 3u) << "the plate follows no tempo";
  // With no tempo there is nothing to compute from, so value and playing time stay 0 and nothing
  // can be clamped or warned about.
  for (const EffectView& e : v.Effects) {
    EXPECT_EQ(e.Value, 0);
    EXPECT_EQ(e.Plays, 0);
    EXPECT_FALSE(e.Clamped);
    EXPECT_TRUE(e.Warn.empty());
    EXPECT_TRUE(e.Default);
  }
  EXPECT_EQ(v.Effects[0].Factor, "3/2");
  EXPECT_EQ(v.Effects[1].Unit, "Hz");
  EXPECT_EQ(v.Effects[1].Notes.size(), 7u);
  EXPECT_EQ(v.Followers, 2) << "the two delays follow by default";
  EXPECT_EQ(v.Delays.size(), 2u);
  base::Json j = v;
  EXPECT_EQ(j["min_bpm"], 30);
  // The key is left out, not sent empty, while no main delay is chosen.
  EXPECT_FALSE(j.contains("main_label"));
}

TEST_F(TempoTest, TheMainDelayGivesTheTempoAndPlaysQuarters) {
  // The entry saved for slot 2 says not to follow and to play 1/8d. The expectations below show
  // that being the main delay overrides both.
  ASSERT_TRUE(svc->SaveTempo({.Main = 2, .Effects = {{"2", {.Follow = false, .Note = "1/8d"}}}}));
  Have("/fx/2/time", 500.0f);
  const TempoView v = svc->Tempo();
  // The beat is the main delay's own time: 60000 / 500 ms = 120 BPM.
  EXPECT_EQ(v.BPM, 120);
  EXPECT_EQ(v.Beat, 500);
  EXPECT_EQ(v.MainLabel, "FX2 · Stereo Delay");
  EXPECT_EQ(v.Effects[0].Note, "1/4");
  EXPECT_TRUE(v.Effects[0].Main);
  EXPECT_FALSE(v.Effects[0].Default);
  EXPECT_EQ(v.Effects[0].Value, 500) << "factor 1 for the main delay";
  EXPECT_EQ(v.Followers, 1) << "the main delay doesn't follow, the tape delay does";
  auto p = svc->PlanBPM(120, 0);
  ASSERT_TRUE(p) << p.error().Message();
  // The main delay is planned too although it isn't counted as a follower, so the list holds slots
  // 2 and 4.
  ASSERT_EQ(p->Changes.size(), 2u);
  EXPECT_EQ(p->Changes[0].Note, "1/4");
  // A quarter at 120 BPM is the 500 ms already set, so the change is listed with a reason and
  // needs no write.
  EXPECT_EQ(p->Changes[0].Skipped, "already there");
  // A removed main delay still has its label and takes no part.
  Have("/fx/2/mdl", std::string("NONE"));
  EXPECT_EQ(svc->Tempo().MainLabel, "FX2");
}

TEST_F(TempoTest, SavingRefusals) {
  struct Case {
    TempoSettings s;
    const char* want;
  };
  // Slot 3 is loaded but has no delay time, slot 9 is empty, and both get the same words. The
  // notes depend on the model: the chorus refuses 1/8d here and takes 1/8 below.
  const std::vector<Case> cases{
      {{.Main = 3}, "the console's own tap needs a delay with a time: pick a delay"},
      {{.Main = 9}, "the console's own tap needs a delay with a time: pick a delay"},
      {{.Effects = {{"x", {}}}}, "pick an effect slot"},
      {{.Effects = {{"9", {}}}}, "pick an effect slot"},
      {{.Effects = {{"1", {}}}}, "FX1 · Plate Reverb can't follow a tempo"},
      {{.Effects = {{"3", {.Follow = true, .Note = "1/8d"}}}}, "Stereo Chorus can't follow that note value"},
      {{.Effects = {{"2", {.Follow = true, .Note = "1bar"}}}}, "Stereo Delay can't follow that note value"},
  };
  for (const Case& c : cases) {
    auto r = svc->SaveTempo(c.s);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_TRUE(svc->SaveTempo({.Effects = {{"3", {.Follow = true, .Note = "1/8"}}}}));
  ASSERT_TRUE(svc->SaveTempo({.Main = 2}));
  // A default TempoSettings has no main at all, which differs from a main of 0: the first keeps
  // the stored 2, the second clears it.
  ASSERT_TRUE(svc->SaveTempo({}));
  EXPECT_EQ(svc->Store->Get().Tempo.Main, 2) << "no main keeps it";
  ASSERT_TRUE(svc->SaveTempo({.Main = 0}));
  EXPECT_EQ(svc->Store->Get().Tempo.Main, 0);
}

// A save names only what it changes, read back from buttons.json: what a
// body leaves out stays as stored, and null clears its own field alone.
TEST_F(TempoTest, ASaveKeepsWhatItLeavesOut) {
  // The starting point of each case, and also the expected result where a body changes nothing.
  const char* stored = R"({"main":2,"effects":{"2":{"follow":true,"note":"1/8"},"4":{"follow":true,"note":"1/8d"}}})";
  struct Case {
    const char* body;
    const char* want;  // the tempo in buttons.json afterwards
  };
  const std::vector<Case> cases{
      {R"({"effects":{"2":{"note":"1/4"}}})",
       R"({"main":2,"effects":{"2":{"follow":true,"note":"1/4"},"4":{"follow":true,"note":"1/8d"}}})"},
      {R"({"effects":{"2":{"follow":false}}})",
       R"({"main":2,"effects":{"2":{"follow":false,"note":"1/8"},"4":{"follow":true,"note":"1/8d"}}})"},
      {R"({"effects":{"2":{"note":null}}})",
       R"({"main":2,"effects":{"2":{"follow":true},"4":{"follow":true,"note":"1/8d"}}})"},
      {R"({"effects":{"4":{"follow":null}}})",
       R"({"main":2,"effects":{"2":{"follow":true,"note":"1/8"},"4":{"follow":false,"note":"1/8d"}}})"},
      {R"({"effects":{"2":null}})", R"({"main":2,"effects":{"4":{"follow":true,"note":"1/8d"}}})"},
      {R"({"main":null})", R"({"effects":{"2":{"follow":true,"note":"1/8"},"4":{"follow":true,"note":"1/8d"}}})"},
      {R"({"main":0})", R"({"effects":{"2":{"follow":true,"note":"1/8"},"4":{"follow":true,"note":"1/8d"}}})"},
      {R"({"effects":null})", stored},
      {R"({"effects":{"2":{}}})", stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Set again for each case, so that one save can't leak into the next. Edit returns an error,
    // so false means it worked.
    ASSERT_FALSE(svc->Store->Edit([&](Config& cfg) {
      cfg.Tempo.Main = 2;
      cfg.Tempo.Effects = {{"2", {.Follow = true, .Note = "1/8"}}, {"4", {.Follow = true, .Note = "1/8d"}}};
    }));
    // Goes through JSON instead of building the struct, because the difference between a missing
    // field and a null one arises in the parsing.
    ASSERT_TRUE(svc->SaveTempo(base::Json::parse(c.body).get<TempoSettings>()));
    auto file = base::ReadFile(tmp.Path("buttons.json"));
    ASSERT_TRUE(file) << file.error().Message();
    // Both sides are parsed, so spacing and key order in the file don't matter.
    EXPECT_EQ(base::Json::parse(*file)["tempo"], base::Json::parse(c.want));
  }
}

TEST_F(TempoTest, PlanRangeAndWords) {
  struct Case {
    double bpm;
    double want;  // 0: refused
  };
  // The ends give way a little: 29.95 is planned as 30, while 29.9 is refused. NaN needs its own
  // case because it compares false with both limits. 120.25 is exact in binary, a true tie at one
  // decimal, and must go up to 120.3.
  for (const Case& c : std::vector<Case>{{29.95, 30}, {300.05, 300}, {29.9, 0}, {300.1, 0}, {std::nan(""), 0},
                                         {120.25, 120.3}}) {
    auto p = svc->PlanBPM(c.bpm, 0);
    if (c.want == 0) {
      ASSERT_FALSE(p) << c.bpm;
      EXPECT_EQ(p.error().Message(), "a tempo from 30 to 300 BPM");
    } else {
      ASSERT_TRUE(p) << c.bpm;
      EXPECT_EQ(p->BPM, c.want);
    }
  }
  auto p = svc->PlanBPM(120, 0);
  EXPECT_EQ(p->Words, "Tap tempo: 120 BPM");
  EXPECT_EQ(p->Lines, (std::vector<std::string>{"120 BPM: a quarter note is 500 ms.",
                                                "This only changes delay times and modulation speeds: nothing gets louder."}));
  ASSERT_EQ(p->Changes.size(), 2u);
  // 500 ms / 1.5 = 333.3, kept as 333.
  EXPECT_EQ(p->Changes[0].To, 333) << "a quarter at 3/2";
  // The tape delay plays an eighth by default, half of 500 ms.
  EXPECT_EQ(p->Changes[1].To, 250);
  EXPECT_EQ(p->Writes.size(), 2u);
  EXPECT_EQ(Beats(120), "120 BPM");
  // Rounded to one decimal first, and a zero decimal is then dropped: 99.95 becomes 100.0 and
  // reads 100.
  EXPECT_EQ(Beats(99.95), "100 BPM");
  EXPECT_EQ(Beats(87.04), "87 BPM");
  EXPECT_EQ(Beats(96.5), "96.5 BPM");
}

TEST_F(TempoTest, NobodyFollows) {
  ASSERT_TRUE(svc->SaveTempo({.Effects = {{"2", {.Follow = false}}, {"4", {.Follow = false}}}}));
  auto p = svc->PlanBPM(120, 0);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "no effect follows the tap yet: turn on \"Follows the tap\" for the delays you want");
  // Counts bytes, each escaped quote as one; new wording has to change both expectations.
  EXPECT_EQ(p.error().Message().size(), 80u);
}

TEST_F(TempoTest, ClampedAndSkipped) {
  // The second argument is the slot to leave alone, 0 for none. At 40 BPM a quarter is 1500 ms, so
  // the tape delay's eighth would be 750.
  auto p = svc->PlanBPM(40, 4);
  ASSERT_TRUE(p);
  const TempoChange& tape = p->Changes[1];
  EXPECT_EQ(tape.To, 650);
  EXPECT_TRUE(tape.Clamped);
  EXPECT_EQ(tape.Warn, "Tape Delay can't go past 650 ms: 1/8 would be 750 ms.");
  EXPECT_EQ(tape.Skipped, "the console's own tap already set it");
  // A skipped slot still counts as following; it only drops out of the writes, which leaves slot
  // 2.
  EXPECT_EQ(p->Followed, 2);
  EXPECT_EQ(p->Writes.size(), 1u);
  EXPECT_NE(p->Token, svc->PlanBPM(40, 0)->Token) << "the skip slot is part of the token";
  ASSERT_TRUE(svc->SaveTempo({.Effects = {{"3", {.Follow = true, .Note = "1/16"}}}}));
  auto fast = svc->PlanBPM(300, 0);
  // The chorus now follows and sits between slots 2 and 4, hence index 1. At 300 BPM a sixteenth
  // lasts 200 / 4 = 50 ms, and one sweep in that time would be 20 Hz.
  EXPECT_EQ(fast->Changes[1].Warn, "Stereo Chorus can't sweep that slow or fast: it's held at 5 Hz.");
}

TEST_F(TempoTest, ApplySavesTheTempoFirst) {
  // An empty token applies without a preview. The last argument ends up in brackets in the entry's
  // reason.
  auto [p, entry, err] = svc->ApplyBPM({}, 120, 0, "", "Tap tempo panel");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, "Tap tempo: 120 BPM (Tap tempo panel)");
  EXPECT_EQ(console->Text("/fx/2/time"), "333");
  EXPECT_EQ(console->Text("/fx/4/time"), "250");
  EXPECT_EQ(svc->Store->Get().Tempo.BPM, 120);
  // Everything already there: the tempo is saved, no entry.
  auto [p2, e2, err2] = svc->ApplyBPM({}, 120, 0, "", "");
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_FALSE(e2);
  // A preview gone stale writes nothing.
  const std::string token = svc->PlanBPM(100, 0)->Token;
  // Changes a value the plan was built on, after its token was taken.
  Desk("/fx/4/time", 120.0f);
  auto [p3, e3, err3] = svc->ApplyBPM({}, 100, 0, token, "Tap tempo panel");
  EXPECT_TRUE(base::Is(err3, ErrStale));
  EXPECT_FALSE(e3);
  EXPECT_EQ(console->Text("/fx/4/time"), "120");
  // The token is checked before the tempo is saved, so the refused 100 leaves 120 in place.
  EXPECT_EQ(svc->Store->Get().Tempo.BPM, 120);
}

}  // namespace
}  // namespace tovanel::buttons
