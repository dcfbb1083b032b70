// The sound tech's read-out and plan on console values the test sets, and
// their keeping in the band file.

#include <gtest/gtest.h>

#include "internal/assistant/model.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/soundcheck/tech.h"

namespace tovanel::stage::soundcheck {
namespace {

// Pins the wording on a model with two named strips, matrix 2 and main 1, so that both the named
// and the numbered forms come up.
TEST(TechWords, LabelsCarriesAndSources) {
  assistant::Values v;
  v.Set("/mtx/2/name", std::string("Sam.IEM"));
  v.Set("/main/1/name", std::string("PA"));
  const assistant::Model model = assistant::Build(v);
  EXPECT_EQ(outLabel("LCL.3"), "Local out 3");
  EXPECT_EQ(outLabel("AUX.1"), "Aux out 1");
  EXPECT_EQ(outLabel("A.1"), "A.1");
  struct Case {
    std::string group;
    int64_t ch;
    std::string words;
    bool phones;
  };
  // Covers the edges of the pairing: MON changes from headphones to speakers between channels 2
  // and 3, MTX 3 is the left of matrix 2, which has a name, and MTX 6 the right of matrix 3, which
  // has none.
  for (const Case& c : std::vector<Case>{{"", 1, "nothing", false},
                                         {"OFF", 1, "nothing", false},
                                         {"MON", 2, "the headphone feed (right)", true},
                                         {"MON", 3, "the speaker monitor feed (left)", false},
                                         {"MTX", 3, "Sam.IEM (monitor mix 2, left)", false},
                                         {"MTX", 6, "monitor mix 3 (right)", false},
                                         {"MAIN", 1, "PA (left)", false},
                                         {"MAIN", 4, "main 2 (right)", false},
                                         {"BUS", 7, "BUS 7", false}}) {
    EXPECT_EQ(carries(model, c.group, c.ch), std::make_pair(c.words, c.phones)) << c.group << c.ch;
  }
  EXPECT_EQ(sourceWords(model, "MTX.2"), "Sam.IEM (monitor mix 2)");
  EXPECT_EQ(sourceWords(model, "MAIN.2"), "main 2");
  EXPECT_EQ(sourceWords(model, "OFF"), "nothing");
  EXPECT_EQ(sourceWords(model, ""), "nothing");
  EXPECT_EQ(sourceWords(model, "A.3"), "A.3");
  // Group letters are case-sensitive: in lower case the reference isn't recognised and comes back
  // unchanged.
  EXPECT_EQ(sourceWords(model, "mtx.2"), "mtx.2");
}

// Checks a level for the sources that get a send, and no value for those kept out of the mix.
TEST(TechWords, StartingLevels) {
  band::Musician lead{.Name = "Ana", .Role = "guitar", .Sings = "lead"};
  band::Musician drums{.Name = "Cy", .Role = "drums"};
  const auto src = [](std::string name, std::string kind) { return band::Source{.Name = name, .Kind = kind}; };
  EXPECT_EQ(techLevel(&lead, "Ana", src("Vox", "vocal-mic")), -3);
  // With no lead named, Ana's own "lead" marking gives her -3; the next check names Bo as the
  // lead, and her marking no longer counts.
  EXPECT_EQ(techLevel(&lead, "", src("Vox", "vocal-mic")), -3);
  EXPECT_EQ(techLevel(&lead, "Bo", src("Vox", "vocal-mic")), -8);
  EXPECT_EQ(techLevel(nullptr, "", src("Vox", "vocal-mic")), -8);
  // Kick and tom have the same kind and owner, so the source's name alone makes the difference
  // between -8 and -14.
  EXPECT_EQ(techLevel(&drums, "", src("Kick", "instrument-mic")), -8);
  EXPECT_EQ(techLevel(&drums, "", src("Tom", "instrument-mic")), -14);
  EXPECT_EQ(techLevel(nullptr, "", src("Tracks", "playback")), -10);
  // The same kind as the tracks above, but the name makes it a click, which gets no send.
  EXPECT_EQ(techLevel(nullptr, "", src("Click", "playback")), std::nullopt);
  EXPECT_EQ(techLevel(nullptr, "", src("MD", "md-mic")), -5);
  EXPECT_EQ(techLevel(nullptr, "", src("TB", "talkback")), std::nullopt);
  EXPECT_EQ(techLevel(&lead, "", src("Gtr", "di")), -10);
}

// Gives each test a two-person band and a console that already serves a tech on the main mix: the
// jack plays MAIN.1 and solos go to the headphones. Tests then change just the values they are
// about.
class TechTest : public stage_test::CacheServiceTest {
 protected:
  TechTest() : CacheServiceTest("stage-tech") {}
  void SetUp() override {
    // The file names Ana as the lead and has a click on channel 3, so starting levels meet a lead,
    // another singer and a source that stays out. It gives no musician a matrix.
    Use("band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
        "mix: {vocals: {lead: Ana}}\n"
        "musicians:\n"
        "  - name: Ana\n    sources:\n"
        "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
        "  - name: Bo\n    sources:\n"
        "      - {name: BGV, kind: vocal-mic, port: A.2, channel: 2}\n"
        "      - {name: Click, kind: playback, port: A.3, channel: 3}\n");
    Put("/cfg/mon/1/src", std::string("MAIN.1"));
    Put("/cfg/solo/mon", std::string("PH"));
    Put("/cfg/solo/chtap", std::string("PFL"));
    // Matrices 1 to 3 get a name value; the first is then named for Ana, which leaves 2 and 3
    // without a name.
    for (int n = 1; n <= 3; ++n) Put("/mtx/" + std::to_string(n) + "/name", std::string(""));
    Put("/mtx/1/name", std::string("Ana.IEM"));
  }
  // Flattens the changes to "path=value", so one comparison checks their paths, values and order.
  std::vector<std::string> Paths(const TechPlan& p) {
    std::vector<std::string> out;
    for (const auto& c : p.Changes) out.push_back(c.Path + "=" + osc::ValueText(c.Value));
    return out;
  }
};

// Reads the console twice: first with the jack on the main mix, then on a matrix with solos sent
// to the speakers. The suggestion must follow from "main" to "mix".
TEST_F(TechTest, ConsoleReadOutAndSuggestion) {
  Put("/io/out/AUX/1/grp", std::string("MON"));
  Put("/io/out/AUX/1/in", 1.0);
  Put("/io/out/LCL/2/grp", std::string("MAIN"));
  Put("/io/out/LCL/2/in", 1.0);
  soundcheck::TechConsole tc = TechConsoleOf(svc_);
  EXPECT_EQ(tc.PhonesPlays, "main 1");
  ASSERT_EQ(tc.Outputs.size(), 16u);
  // The positions rest on the order of TechInputs: index 1 is LCL.2 and index 8 is AUX.1.
  EXPECT_EQ(tc.Outputs[1].Carries, "main 1 (left)");
  EXPECT_FALSE(tc.Outputs[1].Free);
  EXPECT_TRUE(tc.Outputs[8].Phones);
  EXPECT_EQ(tc.Summary, (std::vector<std::string>{
                            "The front headphone jack plays main 1.",
                            "Pressing a channel's solo plays it in the headphones before the fader (PFL), replacing "
                            "that while it's held.",
                            "Aux out 1 on the back carries the headphone feed (left): the same as the headphones, for "
                            "wireless in-ears or a headphone amp."}));
  ASSERT_TRUE(tc.Suggest);
  EXPECT_EQ(tc.Suggest->Name, "Sound tech");
  EXPECT_EQ(tc.Suggest->Hears, "main");
  EXPECT_EQ(tc.Suggest->Via, "wireless in-ears");
  // LCL.2 carries the main mix and not the headphone feed, so it isn't suggested.
  EXPECT_EQ(tc.Suggest->Outputs, std::vector<std::string>{"AUX.1"});

  Put("/cfg/mon/1/src", std::string("MTX.1"));
  Put("/cfg/solo/mon", std::string("SPK"));
  tc = TechConsoleOf(svc_);
  EXPECT_EQ(tc.Summary[1], "Solos play in the spk monitor, not the headphones.");
  EXPECT_EQ(tc.Suggest->Hears, "mix");
  EXPECT_EQ(tc.Suggest->Path, "/mtx/1");
  EXPECT_EQ(tc.Suggest->Mix, "Ana.IEM");
  // The name comes from the text before the dot in "Ana.IEM".
  EXPECT_EQ(tc.Suggest->Name, "Ana");
  ASSERT_GE(tc.Matrices.size(), 3u);
  // Matrix 1 has a name and counts as in use; matrix 2 has none and is free.
  EXPECT_FALSE(tc.Matrices[0].Free);
  EXPECT_TRUE(tc.Matrices[1].Free);
}

// The fixture's console already matches this request, so the plan is empty, yet SetTech must still
// store the tech and RemoveTech take it out again.
TEST_F(TechTest, MainMixOnAReadyConsoleChangesNothing) {
  auto plan = TechPlanOf(svc_, {.Name = "  Sam  ", .Hears = "main"});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_TRUE(plan->Lines.empty());
  EXPECT_EQ(plan->Tech, (band::Tech{.Name = "Sam", .Hears = "main", .Phones = true}));
  // Expects 0 changes with an empty token, which sameReview accepts for an empty plan. No changes
  // means no Apply call, hence no entry below.
  auto [fresh, entry, err] = SetTech(svc_, assistant::Context{}, {.Name = "Sam", .Hears = "main"}, 0, "");
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_FALSE(entry);
  ASSERT_TRUE(Loaded().Tech);
  EXPECT_EQ(Loaded().Tech->Name, "Sam");
  EXPECT_EQ(RemoveTech(svc_), base::Error{});
  EXPECT_FALSE(Loaded().Tech);
}

// Takes one request through the whole own-mix branch, with a muted matrix, a looping direct input,
// a click send that is on and an output in use elsewhere.
TEST_F(TechTest, OwnMixWithStartingLevelsOutputsAndWarnings) {
  Put("/mtx/2/mute", 1.0);
  Put("/mtx/2/dir/in", std::string("MON.PH"));
  Put("/ch/3/send/MX2/on", 1.0);
  Put("/io/out/LCL/3/grp", std::string("MAIN"));
  Put("/io/out/LCL/3/in", 1.0);
  Put("/io/out/AUX/1/grp", std::string("MON"));
  // Channel 2 is the right side, which is what AUX.1 should carry as the second output of a stereo
  // request.
  Put("/io/out/AUX/1/in", 2.0);
  // LCL.3 is asked for twice, to show that a repeated output is planned and stored once.
  auto plan = TechPlanOf(svc_, {.Name = "Sam",
                                .Hears = "mix",
                                .Path = "/mtx/2",
                                .Outputs = {"LCL.3", "AUX.1", "LCL.3"},
                                .Stereo = true,
                                .StartMix = true,
                                .Via = "headphone amp"});
  ASSERT_TRUE(plan) << plan.error().Message();
  // The order is part of the check: name, mute, sends, jack, outputs. The solo setting is absent
  // because it is already PH, and AUX.1 because it already carries the right side.
  EXPECT_EQ(Paths(*plan), (std::vector<std::string>{
                              "/mtx/2/name=Sam.IEM", "/mtx/2/mute=0", "/ch/1/send/MX2/on=1", "/ch/1/send/MX2/lvl=-3",
                              "/ch/2/send/MX2/on=1", "/ch/2/send/MX2/lvl=-8", "/ch/3/send/MX2/on=0",
                              "/cfg/mon/1/src=MTX.2", "/io/out/LCL/3/grp=MON", "/io/out/LCL/3/in=1"}));
  // Three channels, since switching off the click's send counts along with the two vocals.
  EXPECT_EQ(plan->Lines, (std::vector<std::string>{
                             "Monitor mix 2 named Sam.IEM: Sam's mix", "Monitor mix 2 unmuted",
                             "Sam.IEM: starting levels for 3 channels (vocals on top, a balanced band, no click or "
                             "cues)",
                             "The headphone jack plays Sam.IEM", "Local out 3 carries the headphone feed (left)"}));
  ASSERT_EQ(plan->Warnings.size(), 3u);
  EXPECT_EQ(plan->Warnings[0],
            "Monitor mix 2's direct input takes the headphone feed: with the headphones playing monitor mix 2, that "
            "loops. Turn its direct input off.");
  EXPECT_EQ(plan->Warnings[1], "Starting levels replace what's in Sam.IEM now.");
  EXPECT_EQ(plan->Warnings[2], "Local out 3 carries main 1 (left) now: that stops.");
  // AUX.1 already carries the right side: only listed.
  EXPECT_EQ(plan->Tech.Outputs, (std::vector<std::string>{"LCL.3", "AUX.1"}));
  EXPECT_EQ(plan->Tech.Mix, "Sam.IEM");
  EXPECT_EQ(plan->Tech.Path, "/mtx/2");
  EXPECT_EQ(plan->Tech.Via, "headphone amp");
}

// Covers the refusals and their exact messages, how names on a matrix are treated, and a plan that
// went stale between review and apply.
TEST_F(TechTest, RefusalsAndTheReviewCheck) {
  struct Case {
    TechRequest req;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{.Name = " ", .Hears = "main"}, "give the sound tech a name (up to 40 characters)"},
      {{.Name = std::string(41, 'x'), .Hears = "main"}, "give the sound tech a name (up to 40 characters)"},
      {{.Name = "Sam", .Hears = "Mix"}, R"(they hear their own mix or the main mix, not "Mix")"},
      {{.Name = "Sam", .Hears = "main", .Outputs = {"A.3"}}, R"("A.3" isn't a local or aux output)"},
      {{.Name = "Sam", .Hears = "main", .Outputs = {"lcl.3"}}, R"("lcl.3" isn't a local or aux output)"},
      {{.Name = "Sam", .Hears = "mix", .Path = "/mtx/9"},
       "no free monitor mix for them: free one up on the console (no name, nothing sent to it), or choose one"},
  };
  for (const Case& c : cases) {
    auto plan = TechPlanOf(svc_, c.req);
    ASSERT_FALSE(plan) << c.err;
    EXPECT_EQ(plan.error().Message(), c.err);
  }
  // Forty is the longest name accepted; the table above refuses 41.
  EXPECT_TRUE(TechPlanOf(svc_, {.Name = std::string(40, 'x'), .Hears = "main"}));

  // A matrix named for somebody else keeps its name; one that differs only in
  // case gets the exact mix name.
  auto kept = TechPlanOf(svc_, {.Name = "Sam", .Hears = "mix", .Path = "/mtx/1"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Tech.Mix, "Ana.IEM");
  // Matrix 2 is free, but the name match on matrix 3 is looked for first and wins.
  Put("/mtx/3/name", std::string("SAM.IEM"));
  auto cased = TechPlanOf(svc_, {.Name = "Sam", .Hears = "mix"});
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->Tech.Path, "/mtx/3");
  EXPECT_EQ(cased->Changes.front().Path, "/mtx/3/name");

  // Same-size stale plan: the solos are set meanwhile and the jack moved
  // elsewhere, so the count stays and the changes differ.
  Put("/cfg/solo/mon", std::string("SPK"));
  // The reviewed plan holds three changes: the solos, then group and channel of AUX.2. After the
  // two Puts below, the solos fit and the jack doesn't, so there are three again and just the
  // token can tell them apart.
  const TechRequest req{.Name = "Sam", .Hears = "main", .Outputs = {"AUX.2"}};
  auto seen = TechPlanOf(svc_, req);
  ASSERT_TRUE(seen);
  Put("/cfg/solo/mon", std::string("PH"));
  Put("/cfg/mon/1/src", std::string("MTX.1"));
  auto [fresh, entry, err] =
      SetTech(svc_, assistant::Context{}, req, static_cast<int64_t>(seen->Changes.size()), seen->Token);
  EXPECT_EQ(err, ErrStale);
  // The refused call still hands back its new plan, which differs in content and not in size.
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Changes.size(), seen->Changes.size());
  EXPECT_NE(fresh->Token, seen->Token);
  // The refusal comes before the edit, so the band file has no tech.
  EXPECT_FALSE(Loaded().Tech);
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
