// The live sound planner against the simulated console over loopback: each
// plan applied through the change service as one journal entry, its
// records folded into the events store, and the next planner built from the
// console and the store as the events pages build it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/sound_test.h"
#include "internal/eventplan/store.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::eventplan {
namespace {

class SoundSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    for (int ch = 1; ch <= 4; ++ch) ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/mute"), int32_t{1}));
    // The walk-in music on main 1 and on main 2 at -3 dB; the video on
    // main 1 and sent to bus 3, which is on main 1.
    for (int ch : {5, 6}) {
      for (int main = 2; main <= 4; ++main) {
        ASSERT_FALSE(
            sim_->Sim().Set(chPath(ch, "/main/" + std::to_string(main) + "/on"), int32_t{ch == 5 && main == 2}));
      }
    }
    ASSERT_FALSE(sim_->Sim().Set("/ch/5/main/1/lvl", -6.0f));
    ASSERT_FALSE(sim_->Sim().Set("/ch/5/main/2/lvl", -3.0f));
    ASSERT_FALSE(sim_->Sim().Set("/ch/6/send/3/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/ch/6/send/3/lvl", -10.0f));
    ASSERT_FALSE(sim_->Sim().Set("/bus/3/main/1/on", int32_t{1}));
    events_.File = tmp_.Path("events.json");
  }

  static std::string chPath(int ch, const std::string& rest) { return "/ch/" + std::to_string(ch) + rest; }

  // A planner as a live request builds one: the console as the cache knows
  // it after a full read, the store's settings and live state.
  Planner planner(const band::File& f) {
    Fill();
    auto settings = events_.Settings();
    auto live = events_.Live();
    EXPECT_TRUE(settings && live);
    return NewPlanner(*svc_.Model().Values, Classify(&f), settings ? *settings : Settings{}, live ? *live : Live{});
  }

  // Applies the plan as one journal entry and folds it into the live state.
  Live apply(const Planner& p, const std::string& reason) {
    const size_t before = journal_->Size();
    auto [entry, err] = assistant::Outcome(svc_.Set(ctx_, reason, p.Plan().Changes));
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(journal_->Size(), before + 1) << reason;
    auto [live, lerr] = events_.UpdateLive([&p](Live& l) { p.Plan().Fold(l); });
    EXPECT_FALSE(lerr) << lerr.Message();
    return live;
  }

  double level(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    auto* f = v ? std::get_if<float>(&v->Raw) : nullptr;
    return f != nullptr ? *f : -1000;
  }

  testkit::TempDir tmp_{"eventplan-sim"};
  Store events_;
};

TEST_F(SoundSim, TheOfficiantsLavDucksTheMusicAndClosingItBringsItBack) {
  const band::File f = SoundWedding();
  const std::vector<std::string> levers = {"/ch/5/main/1/lvl", "/ch/5/main/2/lvl", "/ch/6/main/1/lvl",
                                           "/ch/6/send/3/lvl"};
  // The console keeps a level on the nearest step of its fader law.
  const double set[] = {-6, -3, 0, -10};
  std::vector<double> was;
  for (size_t i = 0; i < levers.size(); ++i) {
    was.push_back(level(levers[i]));
    ASSERT_NEAR(was[i], set[i], 0.05) << levers[i];
  }

  Planner open = planner(f);
  auto [officiant, missing] = open.Setup.People("Officiant");
  ASSERT_EQ(officiant.size(), 1u);
  open.Mics(officiant, true);
  EXPECT_EQ(open.Plan().Lines,
            (std::vector<std::string>{"Open: Officiant's lav", "Music -12 dB in the house: Walk-in L and Video"}));
  Live live = apply(open, "Open the officiant's lav");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  for (size_t i = 0; i < levers.size(); ++i) {
    EXPECT_NEAR(level(levers[i]), was[i] - 12, 0.1) << levers[i];
    EXPECT_EQ(live.Ducked.at(levers[i]), was[i]) << levers[i];
  }
  EXPECT_EQ(live.Ducked.size(), levers.size()) << "the duck is kept in the store";

  Planner close = planner(f);
  close.Mics(officiant, false);
  EXPECT_EQ(close.Plan().Lines,
            (std::vector<std::string>{"Close: Officiant's lav", "Music back up in the house (4 levels)"}));
  live = apply(close, "Close the officiant's lav");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  for (size_t i = 0; i < levers.size(); ++i) EXPECT_EQ(level(levers[i]), was[i]) << levers[i] << " exactly back";
  EXPECT_TRUE(live.Ducked.empty());
}

// The music goes down under the officiant's lav and leaves the singers,
// however their names read, where the console had them; the keys go down
// with the walk-in music.
TEST_F(SoundSim, TheMusicGoesDownWithoutTheSingers) {
  band::File f = SoundWedding();
  band::Source keys = SoundSource("Keys", "di", 9);
  band::Source read_as_vocal = SoundSource("Kick 2", "", 10);
  read_as_vocal.SourceType = "vocal";  // the answer given in Read your setup
  f.Musicians.push_back({.Name = "Sam",
                         .Sources = {SoundSource("Kick Vox", "vocal-mic", 7), SoundSource("Tracks Lead", "vocal-mic", 8),
                                     keys, read_as_vocal}});
  for (int ch = 7; ch <= 10; ++ch) {
    ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/main/1/on"), int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/main/1/lvl"), -4.0f));
    for (int main = 2; main <= 4; ++main) {
      ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/main/" + std::to_string(main) + "/on"), int32_t{0}));
    }
  }

  Planner open = planner(f);
  auto [officiant, missing] = open.Setup.People("Officiant");
  ASSERT_EQ(officiant.size(), 1u);
  open.Mics(officiant, true);
  EXPECT_EQ(open.Plan().Lines, (std::vector<std::string>{"Open: Officiant's lav",
                                                         "Music -12 dB in the house: Walk-in L, Video and Sam"}));
  apply(open, "Open the officiant's lav");
  EXPECT_NEAR(level("/ch/9/main/1/lvl"), -16, 0.1) << "the keys";
  EXPECT_NEAR(level("/ch/5/main/1/lvl"), -18, 0.1) << "the walk-in music";
  for (int ch : {7, 8, 10}) EXPECT_NEAR(level(chPath(ch, "/main/1/lvl")), -4, 0.05) << "the singer's mic on " << ch;
}

// The event's Music down takes down what the volunteers' does, by what
// each source is: the guitar, a tom named Vocal Tom and the keys on a
// channel only the console has go down; the lead singer's mic of no kind
// (Ben plays guitar; Read your setup named him the lead), the pastor's mic
// and a console-only Music Vox stay where they were.
TEST_F(SoundSim, MusicDownTakesWhatIsMusicByTheOneRule) {
  band::File f;
  f.Musicians = {{.Name = "Ben", .Role = "guitar", .Sources = {SoundSource("Ben", "", 7), SoundSource("Gtr", "modeler", 9)}},
                 {.Name = "Cleo", .Role = "drums", .Sources = {SoundSource("Vocal Tom", "tom", 8)}},
                 {.Name = "Pastor", .Sources = {SoundSource("PASTOR", "vocal-mic", 10)}}};
  f.Mix = band::Mix{.Vocals = band::VocalMix{.Lead = "Ben"}};
  const std::vector<std::pair<int, std::string>> names = {{7, "Ben"},     {8, "Vocal Tom"},  {9, "Gtr"},
                                                          {10, "PASTOR"}, {11, "Keys"}, {12, "Music Vox"}};
  for (const auto& [ch, name] : names) {
    ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/name"), name));
    ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/main/1/on"), int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/main/1/lvl"), -4.0f));
    for (int main = 2; main <= 4; ++main) {
      ASSERT_FALSE(sim_->Sim().Set(chPath(ch, "/main/" + std::to_string(main) + "/on"), int32_t{0}));
    }
  }
  Fill();
  const assistant::Model model = svc_.Model();
  const eventplan::Setup setup = Classify(&f, nullptr, &model);
  ASSERT_EQ(setup.Speech.size(), 1u);
  EXPECT_EQ(setup.Speech[0].Path, "/ch/10") << "the pastor's mic is speech by its type";

  Planner down = NewPlanner(*model.Values, setup, Settings{}, Live{});
  down.MusicDown();
  apply(down, "Music down");
  for (int ch : {8, 9, 11}) EXPECT_NEAR(level(chPath(ch, "/main/1/lvl")), -16, 0.1) << names[ch - 7].second;
  for (int ch : {7, 10, 12}) EXPECT_NEAR(level(chPath(ch, "/main/1/lvl")), -4, 0.05) << names[ch - 7].second;
}

TEST_F(SoundSim, AutoMixPutsThePanelOnGroupX) {
  band::File f;
  f.Musicians = {{.Name = "Ana", .Sources = {SoundSource("ANA TABLE1", "vocal-mic", 7)}},
                 {.Name = "Bo", .Sources = {SoundSource("BO TABLE2", "vocal-mic", 8)}}};
  Planner on = planner(f);
  on.Automix(true);
  EXPECT_EQ(on.Plan().Lines,
            std::vector<std::string>{"Auto-mix (group X, equal weight): Ana's table mic and Bo's table mic"});
  Live live = apply(on, "Panel auto-mix on");
  EXPECT_TRUE(live.Automix);
  for (int ch : {7, 8}) {
    EXPECT_EQ(SimText(chPath(ch, "/postins/mode")), "AUTO_X") << ch;
    EXPECT_EQ(SimText(chPath(ch, "/postins/on")), "1") << ch;
  }
  EXPECT_EQ(SimText("/cfg/amix/x"), "1");

  Planner off = planner(f);
  off.Automix(false);
  live = apply(off, "Panel auto-mix off");
  EXPECT_FALSE(live.Automix);
  for (int ch : {7, 8}) {
    EXPECT_EQ(SimText(chPath(ch, "/postins/on")), "0") << ch;
    EXPECT_EQ(SimText(chPath(ch, "/postins/mode")), "AUTO_X") << ch << " keeps its mode";
  }
  EXPECT_EQ(SimText("/cfg/amix/x"), "0");
}

}  // namespace
}  // namespace tovanel::eventplan
