/*
 * Checks the sentences PreviewUse gives for a change of floorplan, and the sheet VenueSheetOf
 * makes for a venue. The preview tests share a fixture that writes a band file and a venue list to
 * a temporary folder, change the two floorplans through Plan and read one group's sentences
 * through Lines. PreviewUse works from the stored plans at each call, so a test edits first and
 * previews afterwards. The sheet tests need no files: they build a band file and a view in memory
 * and compare the resulting fields. Most expectations are whole sentences, so a change of wording
 * in the views has to be made here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/views/channel_internal.h"
#include "internal/stage/views/fohview.h"
#include "internal/stage/views/view.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::views {
namespace {

namespace fs = std::filesystem;

// Starts each test with Hall in use and Barn in the list but not in use, so previewing Barn
// compares Hall with Barn.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string band = (fs::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(band) << "band: Trio\nstage: {width_m: 8, depth_m: 4}\n"
                           "musicians:\n"
                           "  - {name: Ana, position: {x_m: 0, y_m: 1, facing: 0}}\n"
                           "  - {name: Ben, position: {x_m: 1, y_m: 1, facing: 0}}\n"
                           "  - {name: Sources without a person, position: {x_m: 0, y_m: 3, facing: 0}}\n"
                           "stage_boxes:\n"
                           "  - {port: A, model: SD16}\n";
    svc_.SetBandFile(band);
    // The fixture and the service share one venue list, so what Plan edits is what PreviewUse
    // reads.
    venues_ = std::make_shared<floor::Venues>();
    venues_->File = (fs::path(tmp_.Dir()) / "venues.json").string();
    svc_.Venues = venues_;
    auto [hall, err] = venues_->Add("Hall", "");
    ASSERT_EQ(err, base::Error{});
    hall_ = hall.ID;
    auto [barn, err2] = venues_->Create("Barn");
    ASSERT_EQ(err2, base::Error{});
    barn_ = barn.ID;
  }
  // Runs the change inside EditFloorplan and reports success for it, so a test's lambda needs no
  // error to return. The helper returns void because ASSERT_EQ can't be used in a function that
  // returns a value.
  void Plan(const std::string& id, const std::function<void(floor::Floorplan&)>& change) {
    auto [_, err] = venues_->EditFloorplan(id, [&](floor::Floorplan& fp) -> base::Error {
      change(fp);
      return {};
    });
    ASSERT_EQ(err, base::Error{});
  }
  // A title that isn't there gives an empty list, so comparing it with the expected sentences
  // fails in the ordinary way.
  static std::vector<std::string> Lines(const UsePreview& p, const std::string& title) {
    for (const auto& g : p.Groups)
      if (g.Title == title) return g.Lines;
    return {};
  }

  // Declared first, so it is built before the venue list and the service and destroyed after them:
  // the folder is there for as long as they are.
  testkit::TempDir tmp_{"stage-preview"};
  std::shared_ptr<floor::Venues> venues_;
  Service svc_;
  std::string hall_, barn_;
};

TEST_F(PreviewTest, TheFloorplanInUseIsTheSame) {
  auto p = PreviewUse(svc_, hall_);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->Same);
  EXPECT_EQ(p->From, "Hall");
  EXPECT_EQ(p->To, "Hall");
  // In JSON the groups of an unchanged floorplan must be an empty array, not null or left out.
  base::Json j = *p;
  EXPECT_EQ(j["groups"], base::Json::array());
  EXPECT_EQ(PreviewUse(svc_, "nowhere").error().Message(), "that floorplan isn't here any more");
  // A service without a venue list fails before the id is looked up, so even Hall's valid id gives
  // this error.
  Service bare;
  EXPECT_EQ(PreviewUse(bare, hall_).error().Message(), "the floorplans need the venue list (assistant.journal)");
}

// Neither plan has been edited. All four groups come back all the same, and nothing is said of
// boxes in the same places because Barn has none.
TEST_F(PreviewTest, AnEmptyPlan) {
  auto p = PreviewUse(svc_, barn_);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE(p->Same);
  ASSERT_EQ(p->Groups.size(), 4u);
  EXPECT_EQ(Lines(*p, "Stage page"),
            (std::vector<std::string>{
                "Barn isn't drawn yet: the Stage page's floorplan is empty until it is.",
                "No one in Trio has a place on Barn yet: they wait at the side of the plan to be placed.",
                "The WING isn't placed on Barn yet."}));
  EXPECT_EQ(Lines(*p, "Wiring"),
            (std::vector<std::string>{
                "The room's cables drawn: 0 on Hall, 0 on Barn.",
                "Barn has no scale yet: cable lengths aren't measured until a distance is marked."}));
  EXPECT_EQ(Lines(*p, "Power"), std::vector<std::string>{"Nothing on the power plan changes."});
  // The box comes from the band file here, not from a floorplan: it has no drop on Barn, so it is
  // listed as not placed.
  EXPECT_EQ(Lines(*p, "Hook-up"),
            std::vector<std::string>{
                "Trio's stage boxes not placed on Barn: A1 SD16. The hook-up checklist asks where they go."});
}

// Each of Hall's three boxes has a different fate on Barn: A1 stays, B is missing and C moves. D
// is on Barn alone, so the four together cover every branch of the comparison.
TEST_F(PreviewTest, BoxesPeopleAndTheConsole) {
  Plan(hall_, [](floor::Floorplan& fp) {
    fp.Drops = std::vector<floor::DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Model = "SD16", .At = floor::Point{0.5, 0.5}},
                                      {.ID = "d2", .Label = "B", .Port = "B", .Model = "SD8", .At = floor::Point{0.1, 0.1}},
                                      {.ID = "d3", .Label = "C", .Port = "C", .Model = "S16",
                                       .Where = "stage right", .At = floor::Point{0.2, 0.2}}};
    fp.Console = floor::ConsolePoint{.Model = "wing", .Where = "back", .At = floor::Point{0.5, 0.9}};
  });
  Plan(barn_, [](floor::Floorplan& fp) {
    // The photo makes Barn count as drawn, so the first line is the gear count. A1 is written in
    // lower case below to show that matching ignores case, and D has no point, which doesn't keep
    // it from being listed.
    fp.Image = "barn.jpg";
    // A1 moved by 0.019 (the same place), C by 0.025 with its where cleared.
    fp.Drops = std::vector<floor::DropPoint>{
        {.ID = "d1", .Label = "a1", .Port = "A", .Model = "sd16", .At = floor::Point{0.519, 0.5}},
        {.ID = "d3", .Label = "C", .Port = "C", .Model = "S16", .At = floor::Point{0.225, 0.2}},
        {.ID = "d4", .Label = "D", .Port = "A", .Chain = 2, .Model = "SD8", .Where = "stage left"}};
    fp.Console = floor::ConsolePoint{.Model = "wing", .Where = "front", .At = floor::Point{0.5, 0.1}};
    // Ana gets a place and Ben doesn't, hence "1 of 2".
    fp.Places["Trio"]["Ana"] = floor::Point{0.4, 0.4};
  });
  auto p = PreviewUse(svc_, barn_);
  ASSERT_TRUE(p) << p.error().Message();
  const auto stagePage = Lines(*p, "Stage page");
  // The indexes below rest on this order: gear, people, moved, not on Barn, only on Barn, the
  // WING. The JSON is printed when the count is off.
  ASSERT_EQ(stagePage.size(), 6u) << base::Json(*p).dump(2);
  EXPECT_EQ(stagePage[1], "1 of 2 people in Trio have a place on Barn; the others wait at the side of the plan.");
  // C has no words in brackets because Barn gives no where for it, although Hall does.
  EXPECT_EQ(stagePage[2], "Stage boxes in different places: C S16.");
  EXPECT_EQ(stagePage[3], "Not on Barn: B SD8.");
  EXPECT_EQ(stagePage[4], "Only on Barn: D SD8.");
  EXPECT_EQ(stagePage[5], "The WING is at front on Barn.");
  // The band's only box is A1, which has a point on Barn, so there is no sentence about boxes not
  // placed.
  EXPECT_EQ(Lines(*p, "Hook-up"),
            (std::vector<std::string>{"The hook-up checklist follows the boxes' new places: inputs go to the nearest "
                                      "box when you next plug them in."}));

  // A where given on the new plan is told with the old one.
  Plan(barn_, [](floor::Floorplan& fp) { (*fp.Drops)[1].Where = "stage left"; });
  // The first result was worked out before the edit, so the preview has to be asked for again.
  p = PreviewUse(svc_, barn_);
  EXPECT_EQ(Lines(*p, "Stage page")[2], "Stage boxes in different places: C S16 (stage left, not stage right).");
  // With Hall's where emptied there are no old words to quote, and the sentence falls back to
  // "where it was".
  Plan(hall_, [](floor::Floorplan& fp) { (*fp.Drops)[2].Where = ""; });
  p = PreviewUse(svc_, barn_);
  EXPECT_EQ(Lines(*p, "Stage page")[2], "Stage boxes in different places: C S16 (stage left, not where it was).");
}

// With no floorplan in use the plan left behind is "now", and every box of
// the chosen plan is only there.
TEST_F(PreviewTest, NothingInUseIsNow) {
  Plan(barn_, [](floor::Floorplan& fp) {
    // Three items and no power details: enough for the gear count and for Barn to count as drawn.
    fp.Items = {{.ID = "g1", .Kind = "chair"}, {.ID = "g2", .Kind = "chair"}, {.ID = "g3", .Kind = "table"}};
    fp.Drops = std::vector<floor::DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Model = "SD16"}};
  });
  // An empty use state leaves no venue in use; the next line makes sure of that before the preview
  // relies on it.
  ASSERT_EQ(venues_->UndoUse(floor::UseState{}), base::Error{});
  ASSERT_FALSE(venues_->Current());
  auto p = PreviewUse(svc_, barn_);
  ASSERT_TRUE(p) << p.error().Message();
  // From is left out of the JSON when it is empty. The word "now" turns up in the sentences only.
  EXPECT_FALSE(base::Json(*p).contains("from"));
  const auto stagePage = Lines(*p, "Stage page");
  ASSERT_FALSE(stagePage.empty());
  EXPECT_EQ(stagePage[0], "Gear on the plan: 0 pieces on now, 3 pieces on Barn.");
  // Looked for anywhere in the list, as this test doesn't fix how many lines come before it.
  EXPECT_NE(std::find(stagePage.begin(), stagePage.end(), "Only on Barn: A1 SD16."), stagePage.end())
      << base::Json(*p).dump(2);
  EXPECT_EQ(Lines(*p, "Wiring")[0], "The room's cables drawn: 0 on now, 0 on Barn.");
}

// The power plan's line counts only the room's gear ("f:" loads) missing
// from the chosen plan; a plan with only a photo is drawn; a WING where it
// was gives no line; without a band file the hook-up doesn't change.
TEST_F(PreviewTest, PowerPhotoWingAndNoBandFile) {
  // The name also becomes the band file's name, and assign is pasted into the YAML as it stands,
  // so it must be a complete map in braces.
  struct Case {
    const char* name;
    std::string assign;  // the band file's power_plan assign, as YAML
    std::vector<std::string> power;
  } cases[] = {
      {"two loads gone", "{\"f:g1\": c1, \"f:gone\": c1, \"f:gone2\": c2, \"Ana/in-ears\": c1}",
       {"The room's gear that plugs in: 1 piece on Hall, 0 pieces on Barn.",
        "2 pieces of the room's gear on the power plan aren't on Barn: they come off their circuit until it's placed "
        "again."}},
      {"one load gone", "{\"f:gone\": c1}",
       {"The room's gear that plugs in: 1 piece on Hall, 0 pieces on Barn.",
        "1 piece of the room's gear on the power plan isn't on Barn: it comes off its circuit until it's placed "
        "again."}},
      {"no room gear", "{\"Ana/in-ears\": c1, \"gone\": c2}",
       {"The room's gear that plugs in: 1 piece on Hall, 0 pieces on Barn."}},
  };
  // Only g1 has an outlet, which makes "1 piece on Hall". Barn has g1 too but without power
  // details, which makes 0 there, while "f:g1" still finds its item and stays on its circuit.
  Plan(hall_, [](floor::Floorplan& fp) {
    fp.Items = {{.ID = "g1", .Kind = "chair", .Power = band::Power{.Outlets = 1}}, {.ID = "g2", .Kind = "chair"}};
    fp.Drops = std::vector<floor::DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Model = "SD16", .At = floor::Point{0.1, 0.1}}};
    fp.Console = floor::ConsolePoint{.Model = "wing", .Where = "back", .At = floor::Point{0.5, 0.9}};
  });
  // The WING's point moves from (0.5, 0.9) to (0.1, 0.1) but both plans say "back", so no line may
  // mention it. The box moves from 0.1 to 0.8 on both axes, far past the 0.02 allowed.
  Plan(barn_, [](floor::Floorplan& fp) {
    fp.Image = "barn.jpg";
    fp.Drops = std::vector<floor::DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Model = "SD16", .At = floor::Point{0.8, 0.8}}};
    fp.Items = {{.ID = "g1", .Kind = "chair"}};
    fp.Console = floor::ConsolePoint{.Model = "wing", .Where = "back", .At = floor::Point{0.1, 0.1}};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes a band file of its own, so none reads what an earlier case left.
    const std::string band = (fs::path(tmp_.Dir()) / (std::string(c.name) + ".yaml")).string();
    std::ofstream(band) << "band: Trio\nstage: {width_m: 8, depth_m: 4}\n"
                           "musicians:\n  - {name: Ana, position: {x_m: 0, y_m: 1, facing: 0}}\n"
                           "stage_boxes:\n  - {port: A, model: SD16}\n"
                           "power_plan: {assign: " << c.assign << "}\n";
    svc_.SetBandFile(band);
    // PreviewUse takes a file that fails to load for no file at all. This check keeps a mistake in
    // the YAML from showing up as a puzzling difference in the sentences.
    ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
    auto p = PreviewUse(svc_, barn_);
    ASSERT_TRUE(p) << p.error().Message();
    const auto stagePage = Lines(*p, "Stage page");
    ASSERT_FALSE(stagePage.empty());
    // The box item the gear sync adds counts as gear on each plan.
    EXPECT_EQ(stagePage[0], "Gear on the plan: 4 pieces on Hall, 3 pieces on Barn.");
    for (const auto& line : stagePage) EXPECT_EQ(line.find("WING"), std::string::npos) << line;
    // In the first case "f:gone" and "f:gone2" are missing from Barn and make 2, though they are
    // on different circuits. In the last, "gone" has no "f:" and isn't counted.
    EXPECT_EQ(Lines(*p, "Power"), c.power);
    EXPECT_EQ(Lines(*p, "Hook-up"),
              (std::vector<std::string>{"The hook-up checklist follows the boxes' new places: inputs go to the "
                                        "nearest box when you next plug them in."}));
  }

  // Without a band file the line about people goes, so the moved boxes come second. The power
  // group keeps its count of gear that plugs in, which needs the floorplans only.
  svc_.SetBandFile("");
  auto p = PreviewUse(svc_, barn_);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(Lines(*p, "Stage page")[1], "Stage boxes in different places: A1 SD16.") << "the boxes did move";
  EXPECT_EQ(Lines(*p, "Hook-up"), std::vector<std::string>{"The hook-up checklist doesn't change."});
  EXPECT_EQ(Lines(*p, "Power"),
            std::vector<std::string>{"The room's gear that plugs in: 1 piece on Hall, 0 pieces on Barn."});
}

// Zero takes the plural, and the verb, the pronoun and "circuit" follow the count.
TEST(PreviewWords, CountsAndAgreement) {
  EXPECT_EQ(countOf(0), "0 pieces");
  EXPECT_EQ(countOf(1), "1 piece");
  EXPECT_EQ(countOf(2), "2 pieces");
  EXPECT_EQ(offCircuitWords(1, "Barn"),
            "1 piece of the room's gear on the power plan isn't on Barn: it comes off its circuit until it's placed "
            "again.");
  EXPECT_EQ(offCircuitWords(2, "Barn"),
            "2 pieces of the room's gear on the power plan aren't on Barn: they come off their circuit until it's "
            "placed again.");
}

// Three or more channels in a row become a range, while two stay apart: 1, 2, 3, 5, 6, 9 gives
// "1–3, 5, 6, 9". The input needn't be sorted, as 12 at the front ends up last, and a repeated
// channel is kept.
TEST(VenueSheet, ChanList) {
  struct Case {
    std::vector<int64_t> in;
    const char* want;
  } cases[] = {{{}, ""},
               {{4}, "4"},
               {{1, 2}, "1, 2"},
               {{1, 2, 3, 5, 6, 9}, "1–3, 5, 6, 9"},
               {{12, 1, 2, 3, 7, 8}, "1–3, 7, 8, 12"},
               {{3, 3, 4}, "3, 3, 4"}};
  for (auto& c : cases) EXPECT_EQ(chanList(c.in), c.want);
}

// A view with one feed of each sort the sheet words differently, two of them splits, and
// everything a venue may be asked for. Runs names the row of Modes that applies, so a test can
// switch the mode by changing that one field.
FOHView VenueView() {
  FOHView v;
  v.Runs = "venue";
  v.Modes = {{"venue", "The venue's PA and engineer", "We send them feeds from our stage. They mix the room."},
             {"band", "Our PA, our engineer", "We bring the speakers and mix the room ourselves. No feeds to the venue."},
             {"venue-pa", "The venue's PA, mixed from our console",
              "We send our main left and right (and subs) to their system."}};
  v.Feeds = {{.Ch = 1, .Name = "Vox", .Kind = "split", .Source = "Ana/Vox", .Phantom = true},
             {.Ch = 2, .Name = "Kick", .Kind = "split", .Source = "Ghost/Kick", .Notes = "in the shell"},
             {.Ch = 3, .Name = "Keys", .Kind = "direct", .Source = "Ana/Keys", .Carries = "keys", .Socket = "A.3",
              .LevelIs = "line"},
             {.Ch = 4, .Name = "Mix", .Kind = "mix"},
             {.Ch = 5, .Name = "Drums", .Kind = "stem", .Stem = "Drums"}};
  v.Mains = {{.Speaker = "their tops", .RoleWords = "left", .Socket = "LCL.1"}};
  v.Asks.Power = {{.Count = 1, .Amps = 16, .Where = "stage left", .For = "backline"}, {.Count = 2}, {.Count = 0}};
  v.Asks.Space = "6 x 4 m";
  v.Asks.LoadIn = "side door";
  v.Asks.Inputs = {{.What = "Playback laptop", .Port = "USB.1", .Level = "line"}};
  v.Inputs = {{"USB.1", "USB 1-2"}};
  v.Contact = band::AdvanceContact{.Share = true, .Name = "Ana", .Phone = "123"};
  return v;
}

TEST(VenueSheet, ByMode) {
  // The band file supplies what the feeds lack: the player, the microphone and the stand, found
  // through each feed's source.
  band::File f;
  f.Band = "Trio";
  f.Musicians = {{.Name = "Ana",
                  .Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "SM58", .Stand = "tall boom"},
                              {.Name = "Keys", .Kind = "keyboard", .Stand = "keyboard stand"}}}};
  FOHView v = VenueView();
  band::VenueSheet s = VenueSheetOf(f, v, "host", "us");
  EXPECT_EQ(s.Parts, (std::vector<std::string>{"plot", "inputs", "patch", "phantom", "asks", "contact"}));
  // The mode's title and description are joined into one sentence: "venue" gives way to the place
  // passed in, and the description starts in lower case.
  EXPECT_EQ(s.RunsWords, "The host's PA and engineer: we send them feeds from our stage. They mix the room.");
  EXPECT_EQ(s.Place, "host");
  ASSERT_EQ(s.Inputs.size(), 5u);
  EXPECT_EQ(s.Inputs[0].Who, "Ana");
  EXPECT_EQ(s.Inputs[0].Stand, "tall boom");
  EXPECT_EQ(s.Inputs[0].Phantom, "ours: leave off");
  // The feed's source names an owner, Ghost, who isn't in the band, so it is put down to playback
  // and has no microphone.
  EXPECT_EQ(s.Inputs[1].Who, "Playback");
  EXPECT_EQ(s.Inputs[1].MicDI, "");
  EXPECT_EQ(s.Inputs[1].Phantom, "leave off");
  EXPECT_EQ(s.Inputs[2].MicDI, "line from our console");
  EXPECT_EQ(s.Inputs[2].Stand, "keyboard stand");
  EXPECT_EQ(s.Inputs[3].Who, "Our mix");
  EXPECT_EQ(s.Inputs[4].Who, "Stem: Drums");
  EXPECT_EQ(s.Feeds[2].Level, "line");
  // Both splits are named, although only the first has Phantom set. The "us" passed in is who
  // supplies the power.
  EXPECT_EQ(s.Phantom, "Phantom power is supplied by us: leave 48V off on these channels: 1, 2.");
  // Words are added only for what is known: a request without amps, place or purpose is just a
  // count, and 0 takes the plural like 2.
  EXPECT_EQ(s.Asks.Power, (std::vector<std::string>{"1 circuit of 16 A, stage left (for backline)", "2 circuits",
                                                    "0 circuits"}));
  // The port "USB.1" is shown by its label from v.Inputs, "USB 1-2".
  EXPECT_EQ(s.Asks.Inputs, std::vector<std::string>{"Playback laptop: our USB 1-2, line level"});
  EXPECT_EQ(s.Asks.LoadIn, "side door");
  ASSERT_TRUE(s.Contact);
  EXPECT_EQ(s.Contact->Phone, "123");

  // When the band runs the sound, the sheet has no part for inputs, patch or phantom. The load-in
  // and the asked-for inputs are emptied while the space stays. The phantom sentence is still
  // filled in, with "the band" in place of the empty name.
  v.Runs = "band";
  s = VenueSheetOf(f, v, "", "");
  EXPECT_EQ(s.Parts, (std::vector<std::string>{"plot", "asks", "contact"}));
  EXPECT_EQ(s.RunsWords, "Our PA, our engineer: we bring the speakers and mix the room ourselves. No feeds to the venue.");
  EXPECT_EQ(s.Asks.LoadIn, "");
  EXPECT_TRUE(s.Asks.Inputs.empty());
  EXPECT_EQ(s.Asks.Space, "6 x 4 m");
  EXPECT_EQ(s.Phantom, "Phantom power is supplied by the band: leave 48V off on these channels: 1, 2.");

  v.Runs = "venue-pa";
  // A name of blanks counts as none, so there is no contact even with sharing on and a phone
  // number given. The list of parts names "contact" all the same.
  v.Contact->Name = "  ";
  s = VenueSheetOf(f, v, "Venue", "");
  EXPECT_EQ(s.Parts, (std::vector<std::string>{"plot", "mains", "asks", "contact"}));
  EXPECT_EQ(s.Mains[0].Feeds, "left");
  EXPECT_EQ(s.Mains[0].To, "their tops");
  EXPECT_FALSE(s.Contact);

  // With no mode set the sheet has six parts and no sentence on who runs the sound. Erasing the
  // first two feeds takes out both splits, and the phantom sentence goes with them.
  v.Runs = "";
  v.Feeds.erase(v.Feeds.begin(), v.Feeds.begin() + 2);
  s = VenueSheetOf(f, v, "", "");
  EXPECT_EQ(s.Parts.size(), 6u);
  EXPECT_EQ(s.RunsWords, "");
  EXPECT_EQ(s.Phantom, "");
}


// The player of a split or direct feed, however the feed names its source:
// the owner form in any case, the bare name of one player's source, or a
// bare name two players share, which names both and says how to choose.
TEST(VenueSheet, FindsTheSourcesPlayer) {
  // Vox belongs to Ana alone, Gtr to both Ana and Ben, and Click to playback, so a bare name can
  // have one owner, two or none among the players.
  band::File f;
  f.Band = "Trio";
  f.Musicians = {{.Name = "Ana", .Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "SM58", .Stand = "boom"},
                                             {.Name = "Gtr", .Kind = "instrument-mic", .Mic = "SM57"}}},
                 {.Name = "Ben", .Sources = {{.Name = "Gtr", .Kind = "instrument-mic", .Mic = "e906"}}}};
  f.Playback = band::Playback{};
  f.Playback->Sources = {{.Name = "Click", .Kind = "playback"}};
  // An owner who isn't in the band isn't ignored: "Nobody/Vox" goes to playback, although the bare
  // "Vox" would find Ana. An empty owner, as in "/Vox", counts as a bare name. For the shared Gtr
  // the microphone stays empty, since the two players use different ones.
  struct Case {
    const char* source;
    const char* who;
    const char* mic;
    const char* stand;
    const char* notes;
  } cases[] = {
      {"Vox", "Ana", "SM58", "boom", ""},
      {"ana/Vox", "Ana", "SM58", "boom", ""},
      {"/Vox", "Ana", "SM58", "boom", ""},
      {"Ben/Gtr", "Ben", "e906", "", ""},
      {"Gtr", "Ana or Ben", "", "", "Ana and Ben each have a source called Gtr: give the feed its player, as Ana/Gtr"},
      {"Click", "Playback", "", "", ""},
      {"Nobody/Vox", "Playback", "", "", ""},
  };
  for (const Case& c : cases) {
    FOHView v;
    v.Feeds = {{.Ch = 1, .Name = "In", .Kind = "split", .Source = c.source}};
    band::VenueSheet s = VenueSheetOf(f, v, "", "");
    // Stops here if the feed gave no row, because the checks below read the first one.
    ASSERT_EQ(s.Inputs.size(), 1u) << c.source;
    EXPECT_EQ(s.Inputs[0].Who, c.who) << c.source;
    EXPECT_EQ(s.Inputs[0].MicDI, c.mic) << c.source;
    EXPECT_EQ(s.Inputs[0].Stand, c.stand) << c.source;
    EXPECT_EQ(s.Inputs[0].Notes, c.notes) << c.source;
  }
}

}  // namespace
}  // namespace tovanel::stage::views
