/*
 * Checks how the show's power loads are worked out, first the helpers on their own and then
 * PowerLoads as a whole. The helper tests run tables of cases through the word guess, the place
 * names, the rig wording, the figures and the plan per edition. The PowerLoadsTest cases share one
 * band file, kLoadsBand, which the fixture puts in use before each test, and add a venue where the
 * console and room gear are needed. Several checks go by position in the load or equipment list,
 * so the order of that text and of the walked sources is part of what they pin.
 */
#include "internal/stage/power/loads.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/power/power_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::power {
namespace {

TEST(PowerGuess, FirstRuleWins) {
  struct Case {
    std::string first, second, want;
  };
  // Order matters in the guess, because many of these words hold each other. "keyboard amp" holds
  // "keyboard" but must come out as keys-amp, and "preamp" ends in "amp" but must be a pedalboard.
  // The two words are joined by a space and case is ignored, so "PA" with an empty second word
  // still holds "pa ", while "pad" doesn't. When neither word is known the answer is "other",
  // never an empty id.
  const std::vector<Case> cases = {
      {"Roland drum module", "", "e-kit"},
      {"", "drums", "e-kit"},
      {"Helix floor", "guitar", "pedalboard-large"},
      {"preamp", "", "pedalboard-small"},
      {"keyboard amp", "keys", "keys-amp"},  // before "keyboard"
      {"Keyboard", "", "keys-stage-piano"},
      {"", "keys", "keys-stage-piano"},
      {"Synth rack", "", "keys-synth"},
      {"Laptop", "", "playback-rig"},
      {"", "playback", "playback-rig"},
      {"Subwoofer", "", "sub-15"},  // "sub" comes before "speaker"
      {"PA", "", "speaker-12"},     // "pa " with the joining space
      {"pad", "", "other"},
      {"Monitor", "", "wedge-powered"},
      {"Bass amp", "", "bass-amp-light"},
      {"amp", "bass", "bass-amp-light"},  // the two words together
      {"Amp", "guitar", "guitar-amp-ss-large"},
      {"Fairy lights", "", "led-par"},
      {"phone", "", "phone-charger"},
      {"kettle", "vocals", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(powerGuess(c.first, c.second), c.want) << c.first << " / " << c.second;
  }
}

TEST(StageWhere, Places) {
  struct Case {
    band::Stage stage;
    double x, y;
    std::string want;
  };
  const band::Stage ten{.WidthM = 10, .DepthM = 6};
  // Positive x is stage left and y grows upstage from the front edge. On the 10 m stage 1.3 lies
  // inside the centre band of 1.33 m and 1.5 outside it, so these two rows hold its edge from both
  // sides.
  const std::vector<Case> cases = {
      // The centre band is 8/6 m each side; the depth used is 4.4 + 1.1 m.
      {ten, 1.5, 1.0, "Downstage left"},
      {ten, -1.5, 1.0, "Downstage right"},
      {ten, 1.3, 1.0, "Downstage center"},
      {ten, 0, 2.5, "Center stage"},
      {ten, 3, 2.5, "Stage left"},
      {ten, -3, 2.5, "Stage right"},
      {ten, 0, 4.0, "Upstage center"},
      {ten, -2, 5.9, "Upstage right"},
      // A narrow stage: the band is a sixth of the width.
      {{.WidthM = 3, .DepthM = 3}, 0.6, 0.5, "Downstage left"},
      // A shallow stage uses its own depth: 3 m, so 1.5 m is the middle.
      {{.WidthM = 10, .DepthM = 3}, 0, 1.5, "Center stage"},
      // No size: 16 m by 9 m.
      {{}, 1.5, 1.0, "Downstage left"},
      {{}, 0, 4.0, "Upstage center"},
  };
  // The unsized stage shows the limit on depth too: in thirds of the full 9 m, y = 4.0 would be in
  // the middle, but with 5.5 m used the last third starts near 3.67, so it is upstage.
  for (const Case& c : cases) {
    EXPECT_EQ(stageWhere(c.stage, c.x, c.y), c.want)
        << c.stage.WidthM << "x" << c.stage.DepthM << " at " << c.x << "," << c.y;
  }
}

// Each fixture has its own noun, and one without, such as the hazer, is counted as a "light". Zero
// takes the plural. A stand that has no title of its own falls back to "Lighting rig".
TEST(RigWords, CountsAndTitles) {
  EXPECT_EQ(rigWords("led-par", 4, false), "4 pars");
  EXPECT_EQ(rigWords("led-par", 1, false), "1 par");
  EXPECT_EQ(rigWords("led-par", 0, false), "0 pars");
  EXPECT_EQ(rigWords("led-par", 6, true), "6 pars and a controller");
  EXPECT_EQ(rigWords("moving-wash", 2, false), "2 washes");
  EXPECT_EQ(rigWords("hazer", 1, true), "1 light and a controller");
  EXPECT_EQ(rigTitle("tbar-stand"), "T-bar");
  EXPECT_EQ(rigTitle("lectern"), "Lighting rig");
}

TEST(LoadFrom, Figures) {
  // Get fills e and reports whether the id is known, so a renamed library entry fails here under
  // its id and not later as a puzzling zero.
  auto entry = [](std::string_view id) {
    tovanel::power::Entry e;
    EXPECT_TRUE(tovanel::power::Lib().Get(id, e)) << id;
    return e;
  };
  struct Case {
    std::string name;
    std::optional<band::Power> record;
    bool guess;
    std::string entry;
    // what the load gets
    std::string kind;
    double typical, peak;
    std::string from, label;
    bool ask;
  };
  // The columns are the record, whether the entry was guessed, and the entry's id, then what the
  // load should get. Watts in the record beat the entry's figures, and without a peak of their own
  // they serve as both figures. A peak below the watts is raised to them: 90 W with a peak of 30
  // gives 90 and 90. Ask stays true for guesses and typical figures until the record itself says
  // where its figure is from, which is why From "typical" turns it off while the same figures
  // without it leave it on.
  const std::vector<Case> cases = {
      {"a guess", std::nullopt, true, "keys-amp", "keys-amp", 120, 300, "guess", "a guess: check its label", true},
      {"typical, nothing said", band::Power{.Outlets = 1}, false, "sub-15", "sub-15", 300, 900, "typical",
       "typical, check your label", true},
      {"typical, no record", std::nullopt, false, "sub-15", "sub-15", 300, 900, "typical", "typical, check your label",
       true},
      {"typical, confirmed", band::Power{.From = "typical"}, false, "sub-15", "sub-15", 300, 900, "typical",
       "typical, check your label", false},
      {"the maker's", std::nullopt, false, "wing", "wing", 130, 130, "maker", "maker's figure", false},
      // A maker row whose peak comes from a typical row is a typical figure.
      {"a maker row borrowing", std::nullopt, false, "qsc-k12-2", "qsc-k12-2", 228, 500, "typical",
       "typical, check your label", true},
      {"a known kind beats the guess", band::Power{.Kind = "sub-15"}, true, "keys-amp", "sub-15", 300, 900, "typical",
       "typical, check your label", true},
      {"an unknown kind keeps the guess", band::Power{.Kind = "warp-core"}, true, "keys-amp", "keys-amp", 120, 300,
       "guess", "a guess: check its label", true},
      {"label watts", band::Power{.Watts = 120}, true, "keys-amp", "keys-amp", 120, 120, "label", "from its label",
       false},
      {"a peak above the watts", band::Power{.Watts = 120, .Peak = 200, .From = "amps"}, true, "keys-amp", "keys-amp",
       120, 200, "amps", "from its label", false},
      {"measured", band::Power{.Watts = 90, .Peak = 30, .From = "meter"}, false, "laptop", "laptop", 90, 90, "meter",
       "measured", false},
      {"no cord", band::Power{.Watts = 90, .From = "none"}, false, "laptop", "", 0, 0, "none", "no power cord", false},
      {"no entry", std::nullopt, false, "", "", 0, 0, "typical", "typical, check your label", true},
  };
  for (const Case& c : cases) {
    tovanel::power::Load load;
    // A missing record goes in as a null pointer, which is different from an empty record. An
    // empty entry name passes a default Entry, the case of gear the library has nothing for.
    loadFrom(load, c.record ? &*c.record : nullptr, c.guess, c.entry.empty() ? tovanel::power::Entry{} : entry(c.entry));
    EXPECT_EQ(load.Kind, c.kind) << c.name;
    EXPECT_EQ(load.TypicalW, c.typical) << c.name;
    EXPECT_EQ(load.PeakW, c.peak) << c.name;
    EXPECT_EQ(load.From, c.from) << c.name;
    EXPECT_EQ(load.Label, c.label) << c.name;
    EXPECT_EQ(load.Ask, c.ask) << c.name;
  }
  tovanel::power::Load hazer;
  loadFrom(hazer, nullptr, false, entry("hazer"));
  // An entry's inrush warning travels with the load as a note, whatever the figures are.
  EXPECT_EQ(hazer.Notes.size(), 1u);
  tovanel::power::Load sub;
  loadFrom(sub, nullptr, false, entry("sub-18"));
  EXPECT_EQ(sub.Notes, std::vector<std::string>{entry("sub-18").Inrush});
}

TEST(Effective, RoomGearByEdition) {
  // One load that isn't the room's and three that are, one for each state a plan can give room
  // gear: g1 unmentioned, g2 skipped, g3 counted.
  const std::vector<tovanel::power::Load> loads = {
      {.Key = "e:e1"}, {.Key = "f:g1", .Room = true}, {.Key = "f:g2", .Room = true}, {.Key = "f:g3", .Room = true}};
  tovanel::power::Plan stored;
  stored.Skip = {"f:g2"};
  stored.Count = {"f:g3"};
  stored.Assign = {{"f:g1", "c1"}};
  for (std::string_view ed : {"church", "events", "theater"}) {
    // In these editions the plan must come back exactly as stored, so unmentioned room gear
    // counts.
    EXPECT_EQ(effective(loads, ed, stored), stored) << ed;
  }
  for (std::string_view ed : {"", "standard", "festival", "venue"}) {
    tovanel::power::Plan got = effective(loads, ed, stored);
    // The stored skips come first and g1 is added behind them. g2 isn't listed twice, g3 stays in
    // because the plan counts it, and e:e1 is left alone because it isn't room gear.
    EXPECT_EQ(got.Skip, (std::vector<std::string>{"f:g2", "f:g1"})) << ed;
    // Skipping g1 doesn't drop its circuit: the assignment to c1 is kept for when the gear is
    // counted again.
    EXPECT_EQ(got.Assign, stored.Assign) << ed;
  }
  EXPECT_EQ(stored.Skip, std::vector<std::string>{"f:g2"});  // the stored plan stays
}

// Each entry is here for one branch, and the tests rely on the order. Ana has no power needs and
// gives no load, and neither do the lectern or the rig whose fixture is a speaker. The DI counts
// because it has a power record. Two pieces share the id e1 and most have none, which is what the
// id test needs. The second stage box has no name or place, so it shows the fallbacks "B1" and "On
// stage".
constexpr std::string_view kLoadsBand = R"(band: Example Band
stage: {width_m: 10, depth_m: 6}
musicians:
  - name: Singer
    role: vocals
    position: {x_m: 0, y_m: 1}
    power: [{outlets: 1, for: phone charger}, {outlets: 1, from: none}]
  - name: Keys
    role: keys
    position: {x_m: 1.5, y_m: 1}
    power: [{outlets: 1, for: keyboard amp}, {outlets: 1, for: keyboard amp, watts: 120}]
  - name: Drummer
    role: drums
    position: {x_m: 0, y_m: 5}
    power: [{outlets: 5}]
  - name: Bassist
    role: bass
    position: {x_m: -3, y_m: 2.5}
    power: [{outlets: 1, kind: sub-15}]
  - name: Ana
    role: vocals
    position: {x_m: -1, y_m: 1}
playback:
  position: {x_m: -4, y_m: 4}
  power: [{outlets: 1, watts: 90, from: meter}]
  sources: []
equipment:
  - name: Box
    kind: stage-box
    position: {x_m: 2, y_m: 5}
  - name: Truss
    kind: other
    item: front-truss
    position: {x_m: 0, y_m: 0}
  - id: e1
    name: Laptop
    kind: other
    item: podium-shelf
    position: {x_m: -1.5, y_m: 0.5}
  - id: e1
    name: Lectern
    kind: other
    item: lectern
    position: {x_m: 0, y_m: 0.5}
  - name: DI
    kind: other
    item: di
    position: {x_m: 0, y_m: 0.5}
    power: [{outlets: 1, watts: 10}]
  - name: Odd rig
    kind: other
    item: tbar-stand
    position: {x_m: 0, y_m: 0.5}
    rig: {fixture: speaker-12, count: 2}
  - name: Wedge
    kind: wedge
    position: {x_m: 0, y_m: 0.5}
  - name: Out box
    kind: other
    item: dn4816-o
    position: {x_m: 0, y_m: 5}
stage_boxes:
  - {name: A1, port: A, model: SD16, where: stage left}
  - {port: B, model: S16}
)";

class PowerLoadsTest : public stage_test::ServiceTest {
 protected:
  PowerLoadsTest() : ServiceTest("stage-power-loads") {}
  void SetUp() override {
    Use(kLoadsBand);
    // Counts the saves, so a test can prove that reading the loads made none.
    svc_.Saved = [this] { ++saved_; };
  }
  // The hall's floorplan: a console and the room's own gear.
  void Room() {
    AddHall();
    // g3 and g4 must give no load: a wall panel draws nothing here, and the pole's record says it
    // has no cord. The blank label of g2 must be treated as no label, so its load is named
    // "Uplights".
    auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
      if (auto e = fp.SetConsole({.Model = "wing", .At = floor::Point{1, 1}})) return e;
      fp.Items.push_back(floor::FloorItem{.ID = "g1", .Kind = "sub"});
      fp.Items.push_back(floor::FloorItem{.ID = "g2", .Kind = "uplight-row", .Label = "  "});
      fp.Items.push_back(floor::FloorItem{.ID = "g3", .Kind = "wall-panel"});
      fp.Items.push_back(floor::FloorItem{.ID = "g4", .Kind = "main-pole", .Power = band::Power{.From = "none"}});
      fp.Items.push_back(floor::FloorItem{.ID = "g5", .Kind = "p16m", .Label = "Ana's mixer"});
      return {};
    });
    ASSERT_EQ(err, base::Error{});
  }
  int saved_ = 0;
};

std::vector<std::string> loadsKeys(const std::vector<tovanel::power::Load>& loads) {
  std::vector<std::string> out;
  for (const auto& l : loads) out.push_back(l.Key);
  return out;
}

TEST_F(PowerLoadsTest, EverySource) {
  Room();
  auto got = PowerLoads(svc_);
  ASSERT_TRUE(got) << got.error().Message();
  // The plot gear written without an id is counted under the id the page is
  // shown for it; the Laptop under the one it was written with.
  std::map<std::string, std::string> gear;
  // Keyed by name, so the names in the band text have to stay unique, or one piece would hide
  // another.
  for (const band::Equipment& e : got->File.Equipment) gear[e.Name] = "e:" + e.ID;
  ASSERT_EQ(gear.at("Laptop"), "e:e1");
  // Players come first, then playback, plot gear, console, stage boxes and room gear. A player's
  // key ends in the index of the power need, counted from 0 for each player.
  EXPECT_EQ(loadsKeys(got->Loads),
            (std::vector<std::string>{"p:Singer:0", "p:Keys:0", "p:Keys:1", "p:Drummer:0", "p:Bassist:0", "pb:0",
                                      gear.at("Box"), gear.at("Truss"), "e:e1", gear.at("DI"), gear.at("Wedge"),
                                      gear.at("Out box"), "console", "box:A1", "box:B1", "f:g1", "f:g2", "f:g5"}));
  // What one load should look like. An empty name stands for the library entry's own name, and bus
  // and rig default to what most loads have.
  struct Want {
    std::string name, who, kind;
    double typical, peak;
    std::string from;
    bool ask;
    std::string where;
    bool bus = false;
    std::string rig{};
  };
  // Rigs multiply their fixture's draw: the truss names no rig, gets 6 pars at 100 W typical and
  // 200 W peak, and comes to 600 and 1200. The drummer's e-kit draws 12 and 30 W, so three times
  // that gives 36 and 90. The playback rig has a measured 90 W, which replaces the 75 and 140 the
  // Laptop gets from the same entry.
  const std::map<std::string, Want> want = {
      {"p:Singer:0", {"Phone charger", "Singer", "phone-charger", 12, 30, "guess", true, "Downstage center"}},
      {"p:Keys:0", {"Keyboard amp", "Keys", "keys-amp", 120, 300, "guess", true, "Downstage left"}},
      {"p:Keys:1", {"Keyboard amp", "Keys", "keys-amp", 120, 120, "label", false, "Downstage left"}},
      // Five outlets of a guess count three times; the role is the guess.
      {"p:Drummer:0", {"Power", "Drummer", "e-kit", 36, 90, "guess", true, "Upstage center"}},
      {"p:Bassist:0", {"Power", "Bassist", "sub-15", 300, 900, "typical", true, "Stage right"}},
      {"pb:0", {"Power", "Playback", "playback-rig", 90, 90, "meter", false, "Upstage right"}},
      {gear.at("Box"), {"Box", "", "sd16", 45, 45, "maker", false, "Upstage left"}},
      {gear.at("Truss"), {"Truss", "", "led-par", 600, 1200, "typical", false, "Downstage center", false, "6 pars"}},
      {"e:e1", {"Laptop", "", "playback-rig", 75, 140, "guess", true, "Downstage right"}},
      {gear.at("DI"), {"DI", "", "other", 10, 10, "label", false, "Downstage center"}},
      {gear.at("Wedge"), {"Wedge", "", "wedge-powered", 150, 400, "typical", true, "Downstage center"}},
      {gear.at("Out box"), {"Out box", "", "dn4816-o", 9, 9, "maker", false, "Upstage center", true}},
      {"console", {"WING", "", "wing", 130, 130, "maker", false, "At the mixing position"}},
      {"box:A1", {"A1 SD16", "", "sd16", 45, 45, "maker", false, "Stage left"}},
      {"box:B1", {"B1 S16", "", "s16", 45, 45, "maker", false, "On stage"}},
      {"f:g1", {"", "", "sub-18", 400, 1200, "typical", true, "In the room"}},
      {"f:g2", {"Uplights", "", "led-par", 400, 800, "typical", false, "In the room", false, "4 pars"}},
      {"f:g5", {"Ana's mixer", "", "p16-m", 5, 5, "maker", false, "In the room", true}},
  };
  tovanel::power::Entry sub;
  ASSERT_TRUE(tovanel::power::Lib().Get("sub-18", sub));
  for (const tovanel::power::Load& l : got->Loads) {
    auto w = want.find(l.Key);
    // Stops at an unexpected key, since w is dereferenced below.
    ASSERT_NE(w, want.end()) << l.Key;
    EXPECT_EQ(l.Name, w->second.name.empty() ? sub.Name : w->second.name) << l.Key;
    EXPECT_EQ(l.Who, w->second.who) << l.Key;
    EXPECT_EQ(l.Kind, w->second.kind) << l.Key;
    EXPECT_EQ(l.TypicalW, w->second.typical) << l.Key;
    EXPECT_EQ(l.PeakW, w->second.peak) << l.Key;
    EXPECT_EQ(l.From, w->second.from) << l.Key;
    EXPECT_EQ(l.Ask, w->second.ask) << l.Key;
    EXPECT_EQ(l.Where, w->second.where) << l.Key;
    EXPECT_EQ(l.Bus, w->second.bus) << l.Key;
    EXPECT_EQ(l.Rig, w->second.rig) << l.Key;
    // The console comes from the floorplan as well but isn't room gear, so the editions that skip
    // room gear keep it.
    EXPECT_EQ(l.Room, l.Key.starts_with("f:")) << l.Key;
  }
  // Index 12 follows five player loads, one for playback and six for plot gear. The load's place
  // is 0, -3, not the 1, 1 the floorplan was given: a negative y is out in front of the stage.
  const tovanel::power::Load& console = got->Loads[12];
  EXPECT_EQ(console.X, 0);
  EXPECT_EQ(console.Y, -3);
  EXPECT_EQ(got->Loads[7].Class, "lighting");
  EXPECT_EQ(got->Loads[1].Label, "a guess: check its label");

  // The console is listed even when its record says it has no cord.
  auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    for (floor::FloorItem& it : fp.Items) {
      // The opposite of the main pole, which drops out of the list with the same record.
      if (it.Console) it.Power = band::Power{.From = "none"};
    }
    return {};
  });
  ASSERT_EQ(err, base::Error{});
  auto again = PowerLoads(svc_);
  ASSERT_TRUE(again);
  auto c =
      std::find_if(again->Loads.begin(), again->Loads.end(), [](const tovanel::power::Load& l) { return l.Key == "console"; });
  ASSERT_NE(c, again->Loads.end());
  EXPECT_EQ(c->From, "none");
  EXPECT_EQ(c->Label, "no power cord");
  EXPECT_EQ(c->TypicalW, 0);
}

TEST_F(PowerLoadsTest, IDsGivenInMemoryOnly) {
  // A read writes nothing: the gear without an id is counted under the id
  // its first save gives it, and the person's file keeps its bytes (its
  // comments too).
  const std::string bytes = Bytes();
  auto got = PowerLoads(svc_);
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::string> ids;
  for (const band::Equipment& e : got->File.Equipment) ids.push_back(e.ID);
  // Named by what they hold rather than by their places, so a piece written
  // above them by hand leaves them theirs; the repeat of e1 gets a number.
  ASSERT_EQ(ids.size(), 8u);
  // The Laptop comes first in the file and keeps e1, so the Lectern is the one that changes.
  EXPECT_EQ(ids[2], "e1");
  EXPECT_EQ(ids[3], "e2");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "every id once";
  // The file as loaded still has the gap and the repeat, although the result above had both
  // resolved.
  EXPECT_EQ(Loaded().Equipment[0].ID, "");
  EXPECT_EQ(Loaded().Equipment[3].ID, "e1") << "the repeat as written";
  EXPECT_EQ(saved_, 0);
  EXPECT_EQ(Bytes(), bytes);
  EXPECT_FALSE(std::filesystem::exists(svc_.File() + ".bak"));
  // The ids follow from the file: read again, the same; given by a save,
  // the same again.
  auto again = PowerLoads(svc_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Loads.size(), got->Loads.size());
  // The size check above doesn't end the test, so the loop is bounded by both lists.
  for (size_t i = 0; i < got->Loads.size() && i < again->Loads.size(); ++i)
    EXPECT_EQ(again->Loads[i].Key, got->Loads[i].Key);
  // This edit does write, and the ids it stores must be those the read gave, or load keys kept
  // from before the save would point at nothing.
  ASSERT_EQ(svc_.Edit([](band::File& f) -> base::Error {
    floor::ensureIDs(f);
    return {};
  }),
            base::Error{});
  std::vector<std::string> stored;
  for (const band::Equipment& e : Loaded().Equipment) stored.push_back(e.ID);
  EXPECT_EQ(stored, ids);
}

TEST_F(PowerLoadsTest, ConsoleAndRoomNeedTheVenueList) {
  auto keys = [&] {
    auto got = PowerLoads(svc_);
    // A fatal assertion can't be used in a lambda that returns a value, so a failure is recorded
    // and an empty list is returned.
    EXPECT_TRUE(got);
    return got ? loadsKeys(got->Loads) : std::vector<std::string>{};
  };
  auto has = [](const std::vector<std::string>& ks, std::string_view k) {
    return std::find(ks.begin(), ks.end(), k) != ks.end();
  };
  EXPECT_FALSE(has(keys(), "console"));
  UseVenues();  // a venue list, no current venue: a WING Rack, no room gear
  auto ks = keys();
  EXPECT_TRUE(has(ks, "console"));
  EXPECT_FALSE(std::any_of(ks.begin(), ks.end(), [](const std::string& k) { return k.starts_with("f:"); }));
  auto got = PowerLoads(svc_);
  ASSERT_TRUE(got);
  // The name is checked inside an if and would pass unseen without a console, so this leans on the
  // check above that one is listed.
  for (const tovanel::power::Load& l : got->Loads) {
    if (l.Key == "console") {
      EXPECT_EQ(l.Name, "WING Rack");
    }
  }
}

// A band file that can't be read must come back as an error, not as an empty list of loads.
TEST_F(PowerLoadsTest, BandFileErrors) {
  svc_.SetBandFile((std::filesystem::path(tmp_.Dir()) / "none.yaml").string());
  auto got = PowerLoads(svc_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("doesn't exist"), std::string::npos) << got.error().Message();
}

}  // namespace
}  // namespace tovanel::stage::power
