// House music from the Mac against console values the test sets: the strip
// choice with its USB input, the warnings, the set-up's changes, the review
// check, and the level check with its words.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/house/house.h"

namespace tovanel::stage::house {
namespace {

using Strings = std::vector<std::string>;

// The band owns channels 1 and 2, which the search must not take as long as this band is loaded.
constexpr const char* kMacBand =
    "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
    "  - name: Ana\n    sources:\n"
    "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
    "      - {name: Keys, kind: keyboard, port: A.2, channel: 2}\n";

// Gives each test the two-musician band and a console on which only mains 1 and 2 have values. A
// test then puts in the strips it needs and calls the planner on svc_.
class MacHouseTest : public stage_test::CacheServiceTest {
 protected:
  MacHouseTest() : CacheServiceTest("stage-housemac") {}
  void SetUp() override {
    Use(kMacBand);
    Reset();
  }
  // A console whose mains 1 and 2 are open at 0 dB, with a change service
  // of its own (no shared model of an earlier case).
  void Reset() {
    // Only the console side is replaced. The band loaded by Use stays, so a table of cases can
    // call this between rows without loading it again.
    cache_ = std::make_shared<state::Cache>();
    change_ = std::make_shared<assistant::Service>();
    change_->Cache = cache_;
    svc_.Assistant = change_;
    for (const char* m : {"/main/1", "/main/2"}) {
      Put(std::string(m) + "/fdr", 0.0);
      Put(std::string(m) + "/mute", 0.0);
    }
  }
  // The strip on a USB input, named.
  void OnUSB(const std::string& strip, const std::string& name, double input) {
    // An empty name is not written at all, so the strip counts as unnamed. The input's mode is
    // left to the test, because without ST the strip hears one side only.
    if (!name.empty()) Put(strip + "/name", name);
    Put(strip + "/in/conn/grp", std::string("USB"));
    Put(strip + "/in/conn/in", input);
  }
  // The strip on main 1 at lvl, its fader at fdr and unmuted.
  void Heard(const std::string& strip, double fdr, double lvl = 0) {
    // With main 1 at 0 dB the strip reaches it at fdr plus lvl, so a fader at -10 and the default
    // lvl give -10 dB.
    Put(strip + "/fdr", fdr);
    Put(strip + "/mute", 0.0);
    Put(strip + "/main/1/on", 1.0);
    Put(strip + "/main/1/lvl", lvl);
  }
  // The level maps are keyed by label and not by path, so expected values have to take the label
  // from the model.
  std::string MainLabel(int n) {
    return change_->Model().Strips.at("/main/" + std::to_string(n)).Label;
  }
};

// Each row sets up a console from nothing and checks the chosen strip, what it hears now, the
// warnings in order, and some of the changes.
TEST_F(MacHouseTest, TheStripAndWhatItHearsNow) {
  struct Case {
    std::string name;
    std::function<void()> console;
    std::string strip, keptName, hears;
    int64_t ch, aux;
    bool mismatch, fresh;
    Strings warnings;
    std::map<std::string, std::string> changes;  // some of the changes, path → value
    Strings unchanged;                           // paths not in the changes
  };
  const std::string rest = "Setting it up moves it to USB 1–2.";
  const std::vector<Case> cases = {
      {"a mac channel on mono USB 3",
       [&] {
         // "mac" holds MAC and the source is USB, so the strip is chosen and keeps its name. Input
         // 3 is outside the Mac's pair, which moves it to input 1 and makes it fresh, with fader
         // -10 and mute 0.
         OnUSB("/ch/12", "mac", 3);
         Put("/io/in/USB/3/mode", std::string("M"));
       },
       "/ch/12", "mac", "USB 3 only", 12, 0, true, true,
       {"Ch 12 (mac) listens to USB 3 only; the Mac sends on USB 1–2. " + rest},
       {{"/ch/12/in/conn/in", "1"}, {"/io/in/USB/1/mode", "ST"}, {"/ch/12/fdr", "-10"}, {"/ch/12/mute", "0"}},
       {"/ch/12/name", "/io/in/USB/1/name"}},
      {"a mac channel on stereo USB 3",
       [&] {
         OnUSB("/ch/12", "MacBook", 3);
         // Stereo on input 3 makes the strip hear the whole pair, so the warning says USB 3–4
         // instead of USB 3 only. It is still the wrong pair.
         Put("/io/in/USB/3/mode", std::string("ST"));
       },
       "/ch/12", "MacBook", "USB 3–4", 12, 0, true, true,
       {"Ch 12 (MacBook) listens to USB 3–4; the Mac sends on USB 1–2. " + rest},
       {{"/ch/12/in/conn/in", "1"}},
       {}},
      {"MAC MUSIC on USB 2, not stereo",
       [&] {
         // Input 2 belongs to the right pair, so the source doesn't move, and only the pair's mode
         // and name change, both on input 1. The strip is fresh although name and input fit,
         // because input 1 isn't ST.
         OnUSB("/ch/10", "MAC MUSIC", 2);
         Put("/io/in/USB/2/mode", std::string("M"));
       },
       "/ch/10", "MAC MUSIC", "USB 2 only", 10, 0, true, true,
       {"Ch 10 (MAC MUSIC) hears only USB 2, the Mac's right side: USB 1–2 isn't one stereo input. Setting it up "
        "makes it one."},
       {{"/io/in/USB/1/mode", "ST"}, {"/io/in/USB/1/name", "MAC MUSIC"}},
       {"/ch/10/in/conn/in", "/ch/10/name"}},
      {"mac music in lower case on USB 1, not stereo",
       [&] { OnUSB("/ch/10", "mac music", 1); },
       "/ch/10", "MAC MUSIC", "USB 1 only", 10, 0, true, true,
       {"Ch 10 (mac music) hears only USB 1, the Mac's left side: USB 1–2 isn't one stereo input. Setting it up "
        "makes it one."},
       {{"/ch/10/name", "MAC MUSIC"}},
       {"/ch/10/in/conn/in"}},
      {"an aux named MAC MUSIC", [&] { Put("/aux/3/name", std::string("Mac Music")); }, "/aux/3", "MAC MUSIC", "", 0,
       3, false, true, {}, {{"/aux/3/in/conn/grp", "USB"}, {"/aux/3/in/conn/in", "1"}}, {}},
      {"the band's channel on USB 1 named HOUSE, and another on USB 1",
       [&] {
         // Each of these three is passed over for a reason of its own: channel 1 is the band's,
         // channel 5 is called house in lower case, and channel 2 has MAC in its name but is also
         // the band's. The search then counts down and takes 39.
         OnUSB("/ch/1", "HOUSE", 1);
         OnUSB("/ch/5", "house", 1);
         OnUSB("/ch/2", "Mac keys", 4);
       },
       "/ch/39", "MAC MUSIC", "", 39, 0, false, true,
       {"Ch 1 (HOUSE) plays USB input 1 too, so it would play the Mac's music as well.",
        "Ch 5 (house) plays USB input 1 too, so it would play the Mac's music as well."},
       {{"/ch/39/name", "MAC MUSIC"}, {"/ch/39/in/conn/grp", "USB"}, {"/ch/39/in/conn/in", "1"}},
       {}},
      {"a free channel already on USB 1",
       [&] {
         OnUSB("/ch/1", "HOUSE", 1);
         // Unnamed but already on USB 1, so it is taken before the countdown would reach 39. The
         // source stays and only the name is new.
         OnUSB("/ch/7", "", 1);
       },
       "/ch/7", "MAC MUSIC", "USB 1 only", 7, 0, true, true,
       {"Ch 7 () hears only USB 1, the Mac's left side: USB 1–2 isn't one stereo input. Setting it up makes it one.",
        "Ch 1 (HOUSE) plays USB input 1 too, so it would play the Mac's music as well."},
       {{"/ch/7/name", "MAC MUSIC"}},
       {"/ch/7/in/conn/in"}},
      {"others on USB 1 and 2",
       [&] {
         // Name, input and mode are all right, so the strip isn't fresh and its fader, mute and
         // source stay out of the changes.
         OnUSB("/ch/10", "MAC MUSIC", 1);
         Put("/io/in/USB/1/mode", std::string("ST"));
         OnUSB("/ch/7", "", 2);
         // The fraction is cut, so 1.7 is reported as input 1. The warning for this aux comes
         // before the one for channel 7, following the order of the strip paths.
         OnUSB("/aux/2", "Click", 1.7);
         // Input 3 isn't one of the Mac's two, so this strip gives no warning.
         OnUSB("/ch/8", "Laptop", 3);
       },
       "/ch/10", "MAC MUSIC", "USB 1–2", 10, 0, false, false,
       {"Aux 2 (Click) plays USB input 1 too, so it would play the Mac's music as well.",
        "Ch 7 (no name) plays USB input 2 too, so it would play the Mac's music as well."},
       {{"/io/in/USB/1/name", "MAC MUSIC"}},
       {"/ch/10/fdr", "/ch/10/mute", "/ch/10/in/conn/in"}},
  };
  for (const Case& c : cases) {
    // Must run before c.console(), or strips from the row before would still be there and could be
    // chosen.
    Reset();
    c.console();
    auto plan = MacHouse(svc_);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Strip, c.strip) << c.name;
    EXPECT_EQ(plan->Label, stripLabel(c.strip)) << c.name;
    EXPECT_EQ(plan->Name, c.keptName) << c.name;
    EXPECT_EQ(plan->Ch, c.ch) << c.name;
    EXPECT_EQ(plan->Aux, c.aux) << c.name;
    EXPECT_EQ(plan->USB, 1) << c.name;
    EXPECT_EQ(plan->USBWords, "USB 1–2") << c.name;
    EXPECT_EQ(plan->Hears, c.hears) << c.name;
    EXPECT_EQ(plan->Mismatch, c.mismatch) << c.name;
    EXPECT_EQ(plan->Fresh, c.fresh) << c.name;
    EXPECT_EQ(plan->Warnings, c.warnings) << c.name;
    std::map<std::string, std::string> got;
    for (const auto& ch : plan->Changes) got[ch.Path] = osc::ValueText(ch.Value);
    // Looking up a path that isn't among the changes gives an empty text, so a missing change
    // fails here with its path in the message.
    for (const auto& [path, value] : c.changes) EXPECT_EQ(got[path], value) << c.name << ": " << path;
    for (const std::string& path : c.unchanged) EXPECT_FALSE(got.contains(path)) << c.name << ": " << path;
    EXPECT_EQ(plan->Token, PlanToken(plan->Changes)) << c.name;
    // The conversion runs to_json, so the checks below cover which optional keys it leaves out.
    const base::Json j = *plan;
    EXPECT_EQ(j.contains("aux"), c.aux != 0) << c.name;
    EXPECT_EQ(j.contains("hears"), !c.hears.empty()) << c.name;
    EXPECT_EQ(j.contains("mismatch"), c.mismatch) << c.name;
    EXPECT_EQ(j["usb_words"], "USB 1–2") << c.name;
  }
}

// When the console already has everything the plan would set, the plan is ready, holds no changes,
// and applying it records nothing.
TEST_F(MacHouseTest, AReadyStripNeedsNothing) {
  OnUSB("/ch/10", "MAC MUSIC", 1);
  Put("/io/in/USB/1/mode", std::string("ST"));
  Put("/io/in/USB/1/name", std::string("MAC MUSIC"));
  Heard("/ch/10", -12);
  Put("/ch/10/mute", 1.0);  // not fresh: mute and fader are the person's
  Put("/ch/10/send/3/on", 0.0);
  auto plan = MacHouse(svc_);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_FALSE(plan->Fresh);
  EXPECT_TRUE(plan->Ready);
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_TRUE(plan->Warnings.empty());
  EXPECT_EQ(plan->Token, "none");
  // The muted strip is the same in both models, because an empty list of changes leaves the model
  // as it was.
  EXPECT_EQ(plan->Before, plan->After);
  EXPECT_TRUE(plan->Others.empty());
  const base::Json j = *plan;
  EXPECT_FALSE(j.contains("others"));
  // Empty lists still come out as arrays, so a reader of the JSON needn't handle a missing key.
  EXPECT_TRUE(j["changes"].is_array());
  EXPECT_TRUE(j["warnings"].is_array());

  // Count 0 and token "none" are what a review of an empty plan holds, so this apply passes the
  // check: the plan comes back, without a recorded entry.
  auto [same, none, err] = ApplyMacHouse(svc_, {}, 0, "none");
  EXPECT_EQ(err, base::Error{});
  EXPECT_TRUE(same);
  EXPECT_FALSE(none);
}

TEST_F(MacHouseTest, NoFreeChannelEvenWithAuxesAndChannel40Free) {
  // Names on 3 to 39 and the band on 1 and 2 leave only channel 40 and the auxes, which the search
  // for a free strip doesn't take.
  for (int n = 3; n <= 39; ++n) Put("/ch/" + std::to_string(n) + "/name", std::string("Taken"));
  auto plan = MacHouse(svc_);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Message(),
            "no free channel for house music from the Mac: free one up (no name, no source), or name one MAC MUSIC");
  // The planning error comes through the apply unchanged, before count and token matter.
  auto [none, entry, err] = ApplyMacHouse(svc_, {}, 0, "");
  EXPECT_EQ(err.Message(), plan.error().Message());
  EXPECT_FALSE(none);

  // The band's own channels are free to take only without a band file.
  Use("band: [not a band");
  auto unloaded = MacHouse(svc_);
  ASSERT_TRUE(unloaded) << unloaded.error().Message();
  // With no band loaded, channels 1 and 2 are both free, and the countdown gets to 2 first.
  EXPECT_EQ(unloaded->Strip, "/ch/2");
}

// An apply must be refused when the count or the token doesn't fit the plan as it is now, and then
// neither a plan nor an entry comes back.
TEST_F(MacHouseTest, AnApplyOfAnotherReviewIsStale) {
  auto plan = MacHouse(svc_);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_FALSE(plan->Changes.empty());
  auto other = plan->Changes;
  // Only a path changes and the length stays the same, so the count still fits and the token alone
  // has to tell the two lists apart.
  other.back().Path = "/ch/38/send/MX8/on";
  const auto n = static_cast<int64_t>(plan->Changes.size());
  // In order: a count one too high with no token, the right count with the token of the other
  // list, and no count with the token of an empty plan.
  const std::vector<std::pair<std::optional<int64_t>, std::string>> cases = {
      {n + 1, ""}, {n, PlanToken(other)}, {std::nullopt, "none"}};
  for (const auto& [expect, token] : cases) {
    auto [fresh, entry, err] = ApplyMacHouse(svc_, {}, expect, token);
    EXPECT_TRUE(base::Is(err, ErrStale)) << token << ": " << err.Message();
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(entry);
  }
}

// Channel 10 is the strip being set up, channel 5 already plays on mains 1 and 2, and channel 6 is
// ready to play but not switched on to main 1.
TEST_F(MacHouseTest, TheLevelCheckComparesTwoModels) {
  Heard("/ch/5", 0);
  Put("/ch/5/main/2/on", 1.0);
  Put("/ch/5/main/2/lvl", -6.0);
  Put("/ch/6/fdr", -10.0);
  Put("/ch/6/mute", 0.0);
  Put("/ch/6/main/1/lvl", 0.0);
  Heard("/ch/10", -10);
  const std::string m1 = MainLabel(1), m2 = MainLabel(2);
  const std::string ch5 = change_->Model().Strips.at("/ch/5").Label, ch6 = change_->Model().Strips.at("/ch/6").Label;
  using Levels = std::map<std::string, double>;
  struct Case {
    std::string name;
    std::vector<assistant::SetRequest> changes;
    Levels after;
    std::map<std::string, Levels> others;
  };
  // Moves of the strip itself show in After and never in Others. For channel 5, -0.04 dB rounds to
  // 0.0 and is dropped. Channel 6 goes from nothing, counted as -144, to -10, which makes 134.
  const std::vector<Case> cases = {
      {"nothing moves", {{"/ch/10/in/conn/in", int64_t{1}}}, {{m1, -10}}, {}},
      {"the strip louder", {{"/ch/10/fdr", int64_t{-4}}}, {{m1, -4}}, {}},
      {"the strip off main 1", {{"/ch/10/main/1/on", int64_t{0}}}, {}, {}},
      {"another stops reaching main 2", {{"/ch/5/main/2/on", int64_t{0}}}, {{m1, -10}}, {{ch5, {{m2, -144}}}}},
      {"a 0.04 dB move is dropped", {{"/ch/5/fdr", -0.04}}, {{m1, -10}}, {}},
      {"another newly reaching main 1", {{"/ch/6/main/1/on", int64_t{1}}}, {{m1, -10}}, {{ch6, {{m1, 134}}}}},
  };
  // One model serves all rows, since the check works out its changed model separately. Before is
  // therefore the same in each row.
  const assistant::Model model = change_->Model();
  for (const Case& c : cases) {
    MacLevels got = macLevelCheck(model, "/ch/10", c.changes);
    EXPECT_EQ(got.Before, (Levels{{m1, -10}})) << c.name;
    EXPECT_EQ(got.After, c.after) << c.name;
    EXPECT_EQ(got.Others, c.others) << c.name;
  }
  // A strip the model doesn't know gives empty levels, not an error.
  EXPECT_TRUE(macLevelCheck(model, "/ch/99", {}).After.empty());
}

TEST_F(MacHouseTest, TheLevelCheckInWords) {
  // This edition calls main 1 the Sanctuary, while main 2 gets its room name from the console.
  svc_.Edition = [] { return std::string("church"); };
  Put("/main/2/name", std::string("Lobby"));
  const assistant::Model model = change_->Model();
  const std::string m1 = model.Strips.at("/main/1").Label, m2 = model.Strips.at("/main/2").Label;
  using Levels = std::map<std::string, double>;
  struct Case {
    Levels before, after;
    std::string want;
  };
  const std::string only = "Plays to the Sanctuary speakers only";
  // The rows at -10.05 and -10.06 sit on either side of the 0.05 dB limit: the first is the same
  // level, the second rounds to 0.1 dB. Moving from main 2 to main 1 keeps the number of mains but
  // is a new level. "Side fill" fits no main's label, so it is used as it stands.
  const std::vector<Case> cases = {
      {{{m1, -10}}, {}, "It doesn't reach the speakers yet"},
      {{{m1, -10}}, {{m1, -4}}, only + ", 6.0 dB louder than before"},
      {{{m1, -4}}, {{m1, -10}}, only + ", 6.0 dB quieter than before"},
      {{}, {{m1, -10}}, only + ", starting a little below the rest"},
      {{{m1, -10}}, {{m1, -10.05}}, only + ", at the same level as before"},
      {{{m1, -10}}, {{m1, -10.06}}, only + ", 0.1 dB quieter than before"},
      {{{m1, -10}, {m2, -10}}, {{m1, -10}}, only + ", 0.0 dB louder than before"},
      {{{m1, -10}}, {{m1, -10}, {m2, -10}},
       "Plays to the Lobby speakers and the Sanctuary speakers, at a new level"},
      {{{m1, -10}, {m2, -10}}, {{m1, -10}, {m2, -10}},
       "Plays to the Lobby speakers and the Sanctuary speakers, at the same level as before"},
      {{{m2, -10}}, {{m1, -10}}, only + ", at a new level"},
      {{}, {{"Side fill", -10}}, "Plays to the Side fill speakers only, starting a little below the rest"},
  };
  for (const Case& c : cases) EXPECT_EQ(macLevelWords(svc_, model, c.before, c.after), c.want) << c.want;
}

// Runs the whole plan on a console without any strip on USB, so the highest free channel is taken.
TEST_F(MacHouseTest, AFreshStripStartsBelowTheRest) {
  svc_.Edition = [] { return std::string("church"); };
  auto plan = MacHouse(svc_);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Strip, "/ch/39");
  EXPECT_TRUE(plan->Before.empty());
  // The fader set for a fresh strip, -10, passes through main 1 at 0 dB. Main 2 is open too but
  // isn't reached.
  EXPECT_EQ(plan->After, (std::map<std::string, double>{{MainLabel(1), -10}}));
  EXPECT_EQ(plan->LevelWords, "Plays to the Sanctuary speakers only, starting a little below the rest");
}

}  // namespace
}  // namespace tovanel::stage::house
