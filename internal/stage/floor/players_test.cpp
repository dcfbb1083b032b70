/*
 * Checks how players and gear move between room-plan fractions and plot metres, first on plain
 * in-memory values, then through a service with a stored band file and venue. The in-memory tests
 * pin the lookups and the mapping through the stage frame. The fixture tests change the floorplan,
 * run the move or a placement, and reload both stores to see which one holds the player. The
 * numbers share one scale, an 8 x 4 m stage on 800 x 400 pixels, so 1 m is 100 pixels: 0.05 of the
 * photo's width or 0.1 of its height.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "internal/stage/floor/players.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {
namespace {

// A 800 x 400 pixel stage on a 2000 x 1000 photo, the audience at the bottom.
Floorplan StagePlan() {
  Floorplan fp;
  fp.Width = 2000;
  fp.Height = 1000;
  // The order of the points matters: the first two are the front edge, and the first is the corner
  // where XM is -4 and YM is 0. Starting from another corner turns the stage, as the quarter-turn
  // case below does.
  fp.Areas.push_back({.ID = "s", .Kind = "stage", .Points = {{0.3, 0.8}, {0.7, 0.8}, {0.7, 0.4}, {0.3, 0.4}}});
  return fp;
}

band::File PlayersBand() {
  band::File f;
  f.Band = "Trio";
  f.Stage = {8, 4};
  // Two names that differ only in case let the lookup show that the first one wins. Only Ana has
  // an input, so she is the one musician that playerSpots can be asked about.
  f.Musicians = {{.Name = "Drums", .Position = {.XM = 0, .YM = 2}},
                 {.Name = "drums", .Position = {.XM = 4, .YM = 4}},
                 {.Name = "Ana", .Position = {.XM = -4, .YM = 0}, .Sources = {{.Name = "Vox"}}}};
  f.Playback = band::Playback{.Position = {.XM = 1, .YM = 1}};
  return f;
}

TEST(Players, LookupAndSpots) {
  const band::File f = PlayersBand();
  EXPECT_EQ(stagePosition(f, "DRUMS")->XM, 0);
  EXPECT_EQ(stagePosition(f, "PLAYBACK")->XM, 1);
  // stagePosition wants the whole word, while Place takes a name that merely starts with it.
  EXPECT_FALSE(stagePosition(f, "playback rig"));
  band::File none = f;
  none.Playback.reset();
  EXPECT_FALSE(stagePosition(none, "playback"));

  Floorplan fp = StagePlan();
  // Drums at 0 m across and 2 m back: half the width, and 0.8 - 2 * 0.1 = 0.6 down.
  EXPECT_EQ(onStageAt(f, fp, "drums"), (Point{0.5, 0.6}));
  EXPECT_EQ(onStageAt(f, fp, "Ana"), (Point{0.3, 0.8}));
  // Cleo isn't in the band file. The point lies outside the stage area, so playerAt returns it
  // before it looks at the plot.
  fp.Places["Trio"]["Cleo"] = {0.9, 0.9};
  EXPECT_EQ(playerAt(f, fp, "Cleo"), (Point{0.9, 0.9}));
  EXPECT_FALSE(playerAt(f, fp, "Dan"));

  // Without a stage area every spot is a direct place.
  Floorplan flat;
  flat.Places["Trio"]["Ana"] = {0.1, 0.2};
  // SourceRefs points into the file it walks and needs one it may change, and f is const.
  band::File copy = f;
  auto spots = playerSpots(f, flat, SourceRefs(copy));
  EXPECT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots["Ana"], (Point{0.1, 0.2}));
  EXPECT_TRUE(plotGearOnPlan(f, flat).empty());
}

TEST(Players, PlotGearDrawnOnThePlan) {
  band::File f = PlayersBand();
  // The riser has no Item, so its Kind picks the drawing. The amp has neither an Item nor a drawn
  // Kind and is left out, yet it still uses up index 1, which makes the wedge plot2.
  f.Equipment = {{.Name = "Riser", .Kind = "riser", .Position = {.Facing = 30}},
                 {.Name = "Amp", .Kind = "amp"},
                 {.Name = "Mon", .Kind = "wedge", .Position = {.XM = 2, .YM = 1, .Facing = -100}, .Item = "wedge-low"}};
  auto items = plotGearOnPlan(f, StagePlan());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, "plot0");
  EXPECT_EQ(items[0].Kind, "drum-riser");
  // The frame isn't turned here: 720 + 0 - 30 = 690, and 690 mod 360 = 330. The 720 keeps the sum
  // positive before fmod.
  EXPECT_DOUBLE_EQ(items[0].Angle, 330);
  EXPECT_EQ(items[1].ID, "plot2");
  EXPECT_EQ(items[1].Kind, "wedge-low");
  EXPECT_DOUBLE_EQ(items[1].Angle, 100);
  EXPECT_EQ(items[1].At, (Point{0.6, 0.7}));

  // Turned a quarter: the stage's depth runs to the photo's right.
  Floorplan side = StagePlan();
  side.Areas[0].Points = {{0.3, 0.4}, {0.3, 0.8}, {0.7, 0.8}, {0.7, 0.4}};
  auto turned = plotGearOnPlan(f, side);
  ASSERT_EQ(turned.size(), 2u);
  // The frame now adds 90 degrees: 720 + 90 - 30 = 780, which leaves 60.
  EXPECT_DOUBLE_EQ(turned[0].Angle, 60);
}

class MigrateTest : public stage_test::ServiceTest {
 protected:
  MigrateTest() : ServiceTest("stage-players") {}
  void SetUp() override {
    // The facing and the assumed mark give the move something to keep and something to clear.
    Use("band: Trio\nstage: {width_m: 8, depth_m: 4}\n"
        "musicians: [{name: Drums, position: {x_m: 0, y_m: 0, facing: 45, assumed: true}}]\n");
    AddHall();
  }
  // A failed ASSERT in here leaves only this helper, so the calling test would run on.
  void Plan(const std::function<void(Floorplan&)>& change) {
    auto [_, err] = venues_->EditFloorplan("", [&](Floorplan& fp) -> base::Error {
      change(fp);
      return {};
    });
    ASSERT_EQ(err, base::Error{});
  }
};

TEST_F(MigrateTest, DirectPlacesMoveOntoThePlotOnce) {
  Plan([](Floorplan& fp) {
    fp.Width = 2000;
    fp.Height = 1000;
    // The lower-case key must still find Drums in the band file. Cleo's point is inside the stage
    // area to come, but no musician has that name, so it has to stay on the room plan.
    fp.Places["Trio"] = {{"drums", {0.65, 0.5}}, {"Cleo", {0.5, 0.5}}};
  });
  // No stage area yet: nothing moves.
  ASSERT_EQ(migratePlaces(svc_), base::Error{});
  EXPECT_EQ(venues_->Current()->Floorplan->Places.at("Trio").size(), 2u);

  Plan([](Floorplan& fp) { fp.Areas = StagePlan().Areas; });
  ASSERT_EQ(migratePlaces(svc_), base::Error{});
  auto f = svc_.Load();
  ASSERT_TRUE(f);
  const auto& p = f->Musicians[0].Position;
  EXPECT_DOUBLE_EQ(p.XM, 3);  // 0.65 across maps to 3 m
  EXPECT_DOUBLE_EQ(p.YM, 3);  // 0.5 down, 1 m from the back edge
  // The move writes only the two coordinates and the marks, so the facing survives.
  EXPECT_DOUBLE_EQ(p.Facing, 45);
  EXPECT_FALSE(p.Assumed);
  const auto places = venues_->Current()->Floorplan->Places;
  ASSERT_EQ(places.at("Trio").size(), 1u);
  EXPECT_TRUE(places.at("Trio").contains("Cleo"));

  // A point outside the stage area stays a direct place.
  auto fp = venues_->Current()->Floorplan;
  EXPECT_EQ(placeOnStage(svc_, *f, *fp, "Drums", Point{0.9, 0.9}).value(), false);
  EXPECT_EQ(placeOnStage(svc_, *f, *fp, "Drums", std::nullopt).value(), false);
  // An unknown name gives false rather than an error, because placeOnStage looks the player up
  // before it calls Place.
  EXPECT_EQ(placeOnStage(svc_, *f, *fp, "Nobody", Point{0.5, 0.6}).value(), false);
  EXPECT_FALSE(offStage(*f, *fp, "Drums"));
  EXPECT_EQ(placeOnStage(svc_, *f, *fp, "drums", Point{0.5, 0.6}).value(), true);
  // The edit goes to the stored file, and f is still the copy read earlier, so the file is loaded
  // again.
  EXPECT_DOUBLE_EQ(svc_.Load()->Musicians[0].Position.XM, 0);
  EXPECT_DOUBLE_EQ(svc_.Load()->Musicians[0].Position.YM, 2);
}

// A direct place off the stage area, just past an edge or far out in the
// room, stays where the person put it: the plot's place is not touched
// and the room plan keeps the point.
TEST_F(MigrateTest, APlaceOffTheStageAreaStaysWhereItIs) {
  const std::string before = Bytes();
  // The first point is 0.1 m behind the back edge, the second 0.2 m past the side, the third
  // metres away from both. Clamping would have put the first at 3 m across and 4 m back.
  for (Point off : {Point{0.65, 0.39}, Point{0.71, 0.6}, Point{0.9, 0.1}}) {
    Plan([&](Floorplan& fp) {
      fp.Width = 2000;
      fp.Height = 1000;
      fp.Areas = StagePlan().Areas;
      fp.Places["Trio"] = {{"Drums", off}};
    });
    ASSERT_EQ(migratePlaces(svc_), base::Error{});
    EXPECT_EQ(Bytes(), before) << off.X << ", " << off.Y << ": the band file as it was";
    const auto places = venues_->Current()->Floorplan->Places;
    ASSERT_TRUE(places.contains("Trio"));
    EXPECT_EQ(places.at("Trio").at("Drums"), off);
    // The room plan draws them there and says they are off the stage.
    const band::File f = Loaded();
    // fp below refers into this venue, so it must stay in scope as long as fp is used.
    const auto venue = venues_->Current();
    ASSERT_TRUE(venue && venue->Floorplan);
    const Floorplan& fp = *venue->Floorplan;
    EXPECT_EQ(playerAt(f, fp, "Drums"), off);
    EXPECT_TRUE(offStage(f, fp, "Drums"));
  }

  // Put on the stage and then off it again, they stand where last put,
  // their place on the plot kept for when they come back.
  ASSERT_EQ(FloorPlace(svc_, "Drums", Point{0.5, 0.6}), base::Error{});
  ASSERT_EQ(FloorPlace(svc_, "Drums", Point{0.9, 0.1}), base::Error{});
  const band::File f = Loaded();
  // The 2 m come from the first placement, as the file began with 0; the second one left the plot
  // alone.
  EXPECT_DOUBLE_EQ(f.Musicians[0].Position.YM, 2);
  const auto venue = venues_->Current();
  ASSERT_TRUE(venue && venue->Floorplan);
  EXPECT_EQ(playerAt(f, *venue->Floorplan, "Drums"), (Point{0.9, 0.1}));
  EXPECT_TRUE(offStage(f, *venue->Floorplan, "Drums"));
}

}  // namespace
}  // namespace tovanel::stage::floor

namespace tovanel::stage::floor {
namespace {

// A range is worded by its two ends, so 1-3 doesn't mention 2, and only upper-case AUX is called
// an aux input.
TEST(Players, ConsoleWords) {
  struct Case {
    std::string_view console, socket, want;
  } cases[] = {
      {"WING", "AUX.3", "the WING, aux input 3"},
      {"WING Rack", "LCL.7-8", "the WING Rack, inputs 7 and 8"},
      {"WING", "LCL.1-3", "the WING, inputs 1 and 3"},
      {"WING", "aux.2", "the WING, input 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(consoleWords(c.console, c.socket), c.want) << c.socket;
}

TEST_F(MigrateTest, WirelessAndFloorPlace) {
  const std::string band = svc_.File();
  // The stream is a temporary, closed at the end of the statement, so the new band is on disk
  // before the service reads it.
  std::ofstream(band, std::ios::trunc) << "band: Trio\nstage: {width_m: 8, depth_m: 4}\n"
                                          "musicians: [{name: Drums, sources: [{name: Kick}, {name: Snare}]},\n"
                                          "  {name: Zoë, sources: [{name: Élan}]}]\n"
                                          "playback: {sources: [{name: Click}]}\n";
  ASSERT_EQ(SetWireless(svc_, "drums", "SNARE", true), base::Error{});
  EXPECT_EQ(svc_.Load()->Musicians[0].Sources[1].Wireless, std::optional<bool>(true));
  ASSERT_EQ(SetWireless(svc_, "Drums", "Snare", std::nullopt), base::Error{});
  EXPECT_FALSE(svc_.Load()->Musicians[0].Sources[1].Wireless);
  EXPECT_EQ(SetWireless(svc_, "Drums", "Tom", false).Message(), "Drums has no input called Tom");
  // Names outside ASCII match in any case too.
  ASSERT_EQ(SetWireless(svc_, "ZOË", "élan", true), base::Error{});
  EXPECT_EQ(svc_.Load()->Musicians[1].Sources[0].Wireless, std::optional<bool>(true));
  ASSERT_EQ(FloorPlace(svc_, "ZOË", Point{0.5, 0.5}), base::Error{});
  // The place is stored under the band file's spelling, not the caller's. directPlace looks keys
  // up exactly, so another spelling would not be found.
  EXPECT_EQ(venues_->Current()->Floorplan->Places.at("Trio").at("Zoë"), (Point{0.5, 0.5}));

  EXPECT_EQ(FloorPlace(svc_, "Dan", Point{0.5, 0.5}).Message(), "no one called \"Dan\" in the band file");
  ASSERT_EQ(FloorPlace(svc_, "PLAYBACK", Point{0.25, 0.25}), base::Error{});
  auto places = venues_->Current()->Floorplan->Places;
  EXPECT_EQ(places.at("Trio").at("Playback"), (Point{0.25, 0.25}));
  Plan([](Floorplan& fp) {
    fp.Width = 2000;
    fp.Height = 1000;
    fp.Areas = StagePlan().Areas;
  });
  // Inside the stage area: onto the plot, and the room-plan place goes.
  ASSERT_EQ(FloorPlace(svc_, "playback", Point{0.6, 0.6}), base::Error{});
  // 0.6 across is 200 pixels from the middle, so 2 m.
  EXPECT_DOUBLE_EQ(svc_.Load()->Playback->Position.XM, 2);
  // Zoë's point is inside the new area too, but FloorPlace moves only the player it is given.
  EXPECT_EQ(venues_->Current()->Floorplan->Places.at("Trio").size(), 1u) << "only Zoë's place on the room plan is left";
}

}  // namespace
}  // namespace tovanel::stage::floor
