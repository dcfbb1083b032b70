/*
 * Exercises Floorplan values directly, without a venue list or stage service, and pins down the
 * exact sentences its setters refuse with. Most tests follow one pattern: a table of inputs run
 * against one plan, then a check that refusals left the stored data alone. The Boxes and Gear
 * fixtures give each test a fresh plan, but steps inside a test build on each other, so their
 * order matters. The later Gear tests follow the two-way link between gear items and the boxes,
 * console and rooms they stand for.
 */
#include "internal/stage/floor/floorplan.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/stage/floor/floorplan_test_links.h"
#include "internal/stage/floor/stage_test_fixtures.h"

namespace tovanel::stage::floor {
namespace {

using stage_test::kInf;
using stage_test::kNaN;

// Turns success into an empty string, so accepted and refused calls can share one EXPECT_EQ.
std::string Msg(const base::Error& e) { return e ? e.Message() : ""; }

TEST(FloorplanPoint, ClampPoint) {
  struct {
    double in, want;
  } cases[] = {{kNaN, 0.5},  {1.00004, 1}, {-3, 0},    {0.12345, 0.1235}, {0.00005, 0.0001},
               {0.99995, 1}, {kInf, 1},    {-kInf, 0}, {-0.0, 0},         {0.5, 0.5}};
  for (const auto& c : cases) {
    Point p = clampPoint({c.in, c.in});
    EXPECT_EQ(p.X, c.want) << c.in;
    // Negative zero compares equal to 0, so the check above can't catch it; the sign bit has to be
    // tested by itself.
    EXPECT_FALSE(std::signbit(p.Y)) << c.in;
  }
}

TEST(FloorplanGeometry, DistanceAndMetersPerPixel) {
  Floorplan fp;
  // A tenth of the assumed 1000 pixel width is 100.
  EXPECT_DOUBLE_EQ(fp.distance({0.1, 0.5}, {0.2, 0.5}), 100) << "1000 x 1000 without a size";
  fp.Scale = FloorScale{{0.1, 0.5}, {0.2, 0.5}, 5};
  EXPECT_EQ(fp.MetersPerPixel(), 0) << "no width";
  fp.Width = 2000;
  fp.Height = 1000;
  // The marks are 0.1 apart on a plan 2000 wide, so 200 pixels stand for 5 meters: 0.025 meters
  // per pixel.
  EXPECT_DOUBLE_EQ(fp.MetersPerPixel(), 5.0 / 200);
  // Marks on one point are zero pixels apart, which would mean dividing by zero; 0 stands for no
  // usable scale.
  fp.Scale = FloorScale{{0.3, 0.3}, {0.3, 0.3}, 5};
  EXPECT_EQ(fp.MetersPerPixel(), 0) << "marks on one point";
}

TEST(FloorplanGeometry, SetScale) {
  Floorplan fp;
  // On the 2000 pixel canvas these marks are 0.004 x 2000 = 8 pixels apart, too close to measure
  // from.
  EXPECT_EQ(Msg(fp.SetScale({0.1, 0.1}, {0.104, 0.1}, 5)), "mark two points further apart on the floorplan");
  EXPECT_EQ(fp.Width, 2000) << "the canvas is set before the checks";
  EXPECT_EQ(fp.Height, 1250);
  const std::string range = "the distance is between 0.1 and 500 meters";
  // 0.09 and 500.5 lie just outside the range, while exactly 500 is accepted below. NaN is in the
  // list because ordinary comparisons with it are false, so a careless range check would let it
  // through.
  for (double m : {0.09, 500.5, kNaN, kInf, -kInf}) EXPECT_EQ(Msg(fp.SetScale({0, 0}, {1, 0}, m)), range) << m;
  EXPECT_FALSE(fp.Scale);
  EXPECT_FALSE(fp.SetScale({0, 0}, {1, 0}, 500));
  // The distance is kept to the centimeter: 12.345 is stored as 12.35.
  EXPECT_FALSE(fp.SetScale({0.1, 0.1}, {0.9, 0.1}, 12.345));
  EXPECT_DOUBLE_EQ(fp.Scale->Meters, 12.35);
  // A distance of 0 is outside the range but means removal, so it has to be handled before both
  // the range and the marks are checked.
  EXPECT_FALSE(fp.SetScale({0.5, 0.5}, {0.5, 0.5}, 0)) << "0 removes, marks or not";
  EXPECT_FALSE(fp.Scale);
}

// The color is trimmed and lowercased, and an empty one becomes black. Opacity is kept to two
// decimals, 0.456 as 0.46, and 0.8 is the last value accepted. A refusal leaves Dim unset.
TEST(FloorplanGeometry, SetDim) {
  struct {
    std::string color;
    double opacity;
    std::string err, wantColor;
    double wantOpacity;
  } cases[] = {
      {" White ", 0.5, "", "white", 0.5},
      {"", 0.8, "", "black", 0.8},
      {"black", 0.456, "", "black", 0.46},
      {"black", 0.81, "dim the picture between 0 and 80%", "", 0},
      {"black", -0.1, "dim the picture between 0 and 80%", "", 0},
      {"black", kNaN, "dim the picture between 0 and 80%", "", 0},
      {"grey", 0.2, "the layer over the picture is black or white", "", 0},
  };
  for (const auto& c : cases) {
    Floorplan fp;
    EXPECT_EQ(Msg(fp.SetDim({c.color, c.opacity})), c.err) << c.color << c.opacity;
    if (!c.err.empty()) {
      EXPECT_FALSE(fp.Dim);
      continue;
    }
    EXPECT_EQ(fp.Dim->Color, c.wantColor);
    EXPECT_DOUBLE_EQ(fp.Dim->Opacity, c.wantOpacity);
  }
}

TEST(FloorplanGeometry, PlaceRankAndSockets) {
  Floorplan fp;
  // Places go through the same clamping as other points: 2 becomes 1 and NaN becomes 0.5.
  fp.Place("Band", "Ann", Point{2, kNaN});
  EXPECT_EQ(fp.Places["Band"]["Ann"], (Point{1, 0.5}));
  fp.Place("Band", "Bob", Point{0.1, 0.1});
  // No point removes the person. When the last one goes, the band's own entry goes too, so no
  // empty map is left behind.
  fp.Place("Band", "Ann", std::nullopt);
  EXPECT_EQ(fp.Places["Band"].size(), 1u);
  fp.Place("Band", "Bob", std::nullopt);
  EXPECT_FALSE(fp.Places.contains("Band"));

  band::Source wireless{.Mic = "Wireless handheld"};
  band::Source wired{.Mic = "SM58"};
  // The rank runs from 0 to 2. A wireless source gets 0 at a wireless box, 1 at a box with no set
  // use and 2 at a box not for inputs; a wired source gets 1 at a wireless box. Without a source
  // the rank is 0.
  EXPECT_EQ(useRank(&wireless, {.Use = "none"}), 2);
  EXPECT_EQ(useRank(&wireless, {.Use = "wireless"}), 0);
  EXPECT_EQ(useRank(&wireless, {}), 1);
  EXPECT_EQ(useRank(&wired, {.Use = "wireless"}), 1);
  EXPECT_EQ(useRank(nullptr, {}), 0);

  // The count follows the model whatever its case, and an unknown model counts as 16. The last box
  // has no model and gets 8, matching its channels 1 to 8.
  EXPECT_EQ((DropPoint{.Model = "DL32"}).Sockets(), 32);
  EXPECT_EQ((DropPoint{.Model = "sd8"}).Sockets(), 8);
  EXPECT_EQ((DropPoint{.Model = "X99"}).Sockets(), 16);
  EXPECT_EQ((DropPoint{.Port = "LCL", .First = 1, .Last = 8}).Sockets(), 8);
}

// ---- Stage boxes ----

class Boxes : public ::testing::Test {
 protected:
  // Adds a box that must be accepted. A refusal is recorded as a failure but doesn't stop the
  // test, which goes on with a blank box.
  DropPoint Add(DropPoint d) {
    auto r = fp_.SetDrop(std::move(d));
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r ? *r : DropPoint{};
  }
  Floorplan fp_;
};

TEST_F(Boxes, NewBoxesTakeDefaultsAndChannels) {
  DropPoint a1 = Add({.Label = " A1 ", .Port = "a"});
  EXPECT_EQ(a1.Model, "SD16");
  EXPECT_EQ(a1.Chain, 1);
  EXPECT_EQ(a1.Port, "A");
  EXPECT_EQ(a1.First, 1);
  EXPECT_EQ(a1.Last, 16);
  EXPECT_TRUE(a1.ID.size() > 1 && a1.ID[0] == 'd');
  // The channels follow on from the box before: A1 holds 1 to 16, so an eight-input box gets 17 to
  // 24. The use "Stage" is the default and is stored as empty.
  DropPoint a2 = Add({.Label = "A2", .Port = "A", .Chain = 2, .Model = "sd8", .Use = "Stage"});
  EXPECT_EQ(a2.First, 17);
  EXPECT_EQ(a2.Last, 24);
  EXPECT_EQ(a2.Use, "");
  EXPECT_NE(a1.ID, a2.ID);
}

// The cases share one plan, with A1 first on port A and a 32-input B1 first on port B. Several
// messages depend on those two boxes: a second S32 on B would need 32 + 32 = 64 of 48 inputs, and
// "a1" clashes with A1 because labels are compared without case.
TEST_F(Boxes, Refusals) {
  Add({.Label = "A1", .Port = "A"});
  Add({.Label = "B1", .Port = "B", .Model = "S32"});
  struct {
    DropPoint d;
    std::string err;
  } cases[] = {
      {{.Label = ""}, "give the stage box a short name, like A1 (up to 12 characters)"},
      {{.Label = "ABCDEFGHIJKLM", .Port = "A"}, "give the stage box a short name, like A1 (up to 12 characters)"},
      {{.Label = "X", .Port = "A", .Where = std::string(81, 'w')}, "keep where it is under 80 characters"},
      {{.Label = "X", .Port = "D"}, "the AES50 port is A, B or C"},
      {{.Label = "X", .Port = "C", .Chain = -1}, "its place on the AES50 port is 1 (cabled to the console) or more"},
      {{.Label = "X", .Port = "C", .Model = "X32"}, "the box is one of SD16, SD8, S16, S32, DL16, DL32"},
      {{.Label = "X", .Port = "C", .Use = "fx"},
       "a box is for stage inputs, wireless receivers only, or not for inputs"},
      {{.Label = "A3", .Port = "A", .Chain = 3},
       "AES50 A has A3 as box 3 but no box 2: boxes chain one after another. Make A3 box 2, or add the box that goes "
       "before it"},
      {{.Label = "B2", .Port = "B", .Chain = 2, .Model = "S32"},
       "AES50 B carries 48 inputs; B1 and B2 need 64. Move a box to another port, or remove one"},
      {{.Label = "X", .Port = "C", .Model = "SD8", .First = 1, .Last = 10},
       "an SD8 has 8 inputs, so it carries 8 channels at most (1\u20138)"},
      {{.Label = "X", .Port = "C", .First = 40, .Last = 50}, "the channels it carries are within 1\u201348 on AES50 C"},
      {{.Label = "a1", .Port = "C"}, "there's already a stage box called A1"},
      {{.Label = "X", .Port = "A"}, "A1 is already the first box on AES50 A"},
      {{.ID = "d1", .Label = "X", .Port = "C"}, "no stage box \"d1\" on this floorplan"},
  };
  // A case that was wrongly accepted would add a box and could change the message of the cases
  // after it; the size check at the end catches that.
  const auto before = *fp_.Drops;
  for (const auto& c : cases) {
    auto r = fp_.SetDrop(c.d);
    EXPECT_EQ(r ? "" : r.error().Message(), c.err) << c.d.Label;
  }
  EXPECT_EQ(fp_.Drops->size(), before.size()) << "a refusal keeps the boxes";
}

TEST_F(Boxes, OverlapAndFullPort) {
  // The inputs would fit, 32 + 8 = 40 of 48, so what is refused here is the channel range.
  // Automatic numbering goes on after channel 48 and doesn't look back to the free 1 to 16.
  Add({.Label = "A1", .Port = "A", .Model = "S32", .First = 17, .Last = 48});
  auto r = fp_.SetDrop({.Label = "A2", .Port = "A", .Chain = 2, .Model = "SD8"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the channels it carries are within 1\u201348 on AES50 A") << "first is 49";
  // Channels given by hand are inside 1 to 48, so this call gets past the range check and meets
  // the overlap with A1.
  r = fp_.SetDrop({.Label = "A2", .Port = "A", .Chain = 2, .Model = "SD8", .First = 20, .Last = 27});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "AES50 A channels 17\u201348 are already A1's");
}

TEST_F(Boxes, ChangeKeepsOutFirstAndDropsPlace) {
  DropPoint a1 = Add({.Label = "A1", .Port = "A", .Where = "left", .At = Point{0.2, 0.2}, .OutFirst = 5});
  // Giving an id replaces that box. A place left out is cleared, but the first output channel,
  // also left out, is carried over from the stored box.
  DropPoint changed = Add({.ID = a1.ID, .Label = "A1", .Port = "A", .First = 1, .Last = 16});
  EXPECT_EQ(changed.OutFirst, 5);
  EXPECT_FALSE(changed.At);
  EXPECT_EQ(changed.Where, "");
  EXPECT_EQ(fp_.Drops->size(), 1u);
}

TEST_F(Boxes, SortedAndRemovalMovesAutomaticLabels) {
  // B1 is added first to show that the list is sorted by port and then by place in the chain, not
  // by order of adding. The four boxes on A use 16 + 16 + 8 + 8 = 48 inputs, exactly what the port
  // carries.
  Add({.Label = "B1", .Port = "B"});
  DropPoint a1 = Add({.Label = "A1", .Port = "A"});
  DropPoint a2 = Add({.Label = "A2", .Port = "A", .Chain = 2});
  DropPoint a3 = Add({.Label = "A3", .Port = "A", .Chain = 3, .Model = "SD8"});
  Add({.Label = "Stage Left", .Port = "A", .Chain = 4, .Model = "SD8"});
  std::vector<std::string> order;
  for (const auto& d : *fp_.Drops) order.push_back(d.Label);
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "A3", "Stage Left", "B1"}));
  // The boxes behind the removed one move up a place. A3 was named after its port and place, so it
  // becomes A2; "Stage Left" was not, and keeps its name while its place goes from 4 to 3.
  EXPECT_FALSE(fp_.RemoveDrop(a2.ID));
  order.clear();
  for (const auto& d : *fp_.Drops) order.push_back(d.Label + "@" + std::to_string(d.Chain));
  EXPECT_EQ(order, (std::vector<std::string>{"A1@1", "A2@2", "Stage Left@3", "B1@1"}));
  // The id shows that this is the old A3 under a new label. It keeps channels 33 to 40, so the
  // removal leaves a gap at 17 to 32.
  EXPECT_EQ((*fp_.Drops)[1].ID, a3.ID);
  EXPECT_EQ((*fp_.Drops)[1].First, a3.First) << "channels stay";
  EXPECT_EQ(Msg(fp_.RemoveDrop("d0")), "no stage box \"d0\" on this floorplan");
  (void)a1;
}

// ---- Walls, areas, room size ----

std::vector<Point> Rect(double y0, double y1, double y2, double y3) {
  // Four corners in drawing order: left, right, right, left, with x fixed at 0.1 and 0.9. The
  // arguments are the y of each corner in turn, so the result need not be a rectangle.
  return {{0.1, y0}, {0.9, y1}, {0.9, y2}, {0.1, y3}};
}

TEST(FloorplanAreas, ChecksAndIds) {
  Floorplan fp;
  EXPECT_FALSE(fp.SetAreas({}));
  EXPECT_EQ(fp.Width, 2000) << "the canvas, even for an empty list";
  // Exactly 100 areas are accepted. The 101st has an unknown kind as well, and the message shows
  // that the count is checked before the kinds.
  std::vector<FloorArea> hundred(100, FloorArea{.Kind = "wall", .Points = {{0, 0}, {1, 1}}});
  EXPECT_FALSE(fp.SetAreas(hundred));
  hundred.push_back({.Kind = "nonsense"});
  EXPECT_EQ(Msg(fp.SetAreas(hundred)), "a plan holds 100 walls and areas at most");
  struct {
    std::vector<FloorArea> list;
    std::string err;
  } cases[] = {
      {{{.Kind = "roof", .Points = Rect(0, 0, 1, 1)}}, "draw a wall, an area or the stage area"},
      {{{.Kind = "area", .Points = Rect(0, 0, 1, 1), .Label = std::string(41, 'x')}},
       "keep an area's name under 40 characters"},
      {{{.Kind = "area", .Points = std::vector<Point>(201)}}, "an area has 200 points at most"},
      {{{.Kind = "wall", .Points = {{0, 0}}}}, "a wall goes between two points at least"},
      {{{.Kind = "area", .Points = {{0, 0}, {1, 1}}}}, "an area has three corners at least"},
      {{{.Kind = "stage", .Points = Rect(0, 0, 1, 1)}, {.Kind = "stage", .Points = Rect(0, 0, 1, 1)}},
       "a room has one stage area, and one more at most"},
  };
  // These refusals run against the plan still holding its hundred walls, which the size check
  // below relies on.
  for (const auto& c : cases) EXPECT_EQ(Msg(fp.SetAreas(c.list)), c.err) << c.err;
  EXPECT_EQ(fp.Areas.size(), 100u) << "a refusal keeps the list";

  // Fronts -1 and 4 are no valid side of a four-cornered stage and are replaced. In both stages
  // the new value is the first of the two neighboring corners with the largest y: corners 2 and 3
  // in the first, 1 and 2 in the second. A plain area has no front, so its 2 becomes 0.
  ASSERT_FALSE(fp.SetAreas({
      {.ID = "a3", .Kind = " Stage ", .Points = Rect(0.2, 0.2, 0.6, 0.6), .Label = " Main ", .Front = -1},
      {.ID = "a3", .Kind = "stage2", .Points = Rect(0.2, 0.6, 0.6, 0.2), .Front = 4},
      {.Kind = "area", .Points = {{kNaN, 0}, {1, 0}, {1, 1}}, .Front = 2},
  }));
  EXPECT_EQ(fp.Areas[0].Kind, "stage");
  EXPECT_EQ(fp.Areas[0].Label, "Main");
  EXPECT_EQ(fp.Areas[0].Front, 2);
  // The repeated a3 and the area without an id go above every number
  // given: the hundred areas before were a1 to a100.
  EXPECT_EQ(fp.Areas[1].ID, "a101");
  EXPECT_EQ(fp.Areas[1].Front, 1);
  EXPECT_EQ(fp.Areas[2].ID, "a102");
  EXPECT_EQ(fp.Areas[2].Front, 0);
  EXPECT_EQ(fp.Areas[2].Points[0].X, 0.5);
  ASSERT_FALSE(fp.SetAreas({{.Kind = "stage", .Points = Rect(0.2, 0.2, 0.6, 0.6), .Front = 3}}));
  EXPECT_EQ(fp.Areas[0].Front, 3) << "a valid front stays";
}

TEST(FloorplanAreas, RoomSize) {
  // The canvas gets 50 pixels per meter, so 20 x 10 meters is 1000 x 500. The longer side stops at
  // 4000: a 300 x 100 room becomes 4000 x 1333, keeping its proportions.
  struct {
    double w, d;
    int64_t width, height;
    std::string err;
  } cases[] = {
      {20, 10, 1000, 500, ""},
      {80, 80, 4000, 4000, ""},
      {300, 100, 4000, 1333, ""},
      {1.9, 10, 0, 0, "a room is between 2 and 300 meters each way"},
      {10, 300.5, 0, 0, "a room is between 2 and 300 meters each way"},
      {kNaN, 10, 0, 0, "a room is between 2 and 300 meters each way"},
  };
  for (const auto& c : cases) {
    Floorplan fp;
    EXPECT_EQ(Msg(fp.SetRoomSize(c.w, c.d)), c.err) << c.w;
    // A refused size leaves the canvas at 0 x 0, unlike SetScale, which sets it before its checks.
    EXPECT_EQ(fp.Width, c.width);
    EXPECT_EQ(fp.Height, c.height);
    if (c.err.empty()) {
      EXPECT_EQ(fp.Scale->Meters, std::round(c.w * 100) / 100);
      // The scale must agree with the canvas, also when the cap applies: 300 meters over 4000
      // pixels is 0.075.
      EXPECT_NEAR(fp.MetersPerPixel(), c.w / static_cast<double>(c.width), 1e-12);
    }
  }
  // With a picture on the plan, typed-in measurements could contradict the picture's own
  // proportions.
  Floorplan photo;
  photo.Image = "hall.jpg";
  EXPECT_EQ(Msg(photo.SetRoomSize(20, 10)),
            "the plan's size comes from its photo: set the scale with one measurement instead");
}

// ---- The console ----

TEST(FloorplanConsole, ModelsAndChecks) {
  Floorplan fp;
  // The model is trimmed and lowercased, the name trimmed, and the point clamped from 2 to 1.
  EXPECT_FALSE(fp.SetConsole({.Model = " WING-Compact ", .Name = " FOH ", .At = Point{2, 0.5}}));
  EXPECT_EQ(fp.Console->Model, "wing-compact");
  EXPECT_EQ(fp.Console->Name, "FOH");
  EXPECT_EQ(*fp.Console->At, (Point{1, 0.5}));
  // Other hardware words resolve to the same model, here with 8 local and 8 aux inputs. Case
  // doesn't matter.
  for (const char* w : {"wing-bk", "NGC-Full"}) {
    auto m = consoleModel(w);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ID, "wing");
    EXPECT_EQ(m->Local, 8);
    EXPECT_EQ(m->Aux, 8);
  }
  // Looking a model up doesn't rewrite it: the plan keeps "wing-bk", so code that needs the
  // model's own id has to go through consoleModel.
  EXPECT_FALSE(fp.SetConsole({.Model = "wing-bk"}));
  EXPECT_EQ(fp.Console->Model, "wing-bk") << "stored as written";
  EXPECT_EQ(Msg(fp.SetConsole({.Model = "x32"})), "the console is one of WING Rack, WING Compact, WING");
  // Both lengths are exactly at their limits, 40 and 80; the next two calls go one character over.
  EXPECT_FALSE(fp.SetConsole({.Model = "wing", .Name = std::string(40, 'n'), .Where = std::string(80, 'w')}));
  EXPECT_EQ(Msg(fp.SetConsole({.Model = "wing", .Name = std::string(41, 'n')})),
            "keep the console's name under 40 characters");
  EXPECT_EQ(Msg(fp.SetConsole({.Model = "wing", .Where = std::string(81, 'w')})),
            "keep where it is under 80 characters");
}

// ---- Gear ----

class Gear : public ::testing::Test {
 protected:
  // Passes the catalogue and a single known room, /mtx/1, to SetItems. A link to another room is
  // therefore refused unless a test sets up more.
  base::Result<bool> Set(std::vector<FloorItem> items) { return fp_.SetItems(std::move(items), links_, names_); }
  std::string Err(std::vector<FloorItem> items) {
    auto r = Set(std::move(items));
    return r ? "" : r.error().Message();
  }
  Floorplan fp_;
  std::map<std::string, std::string> links_ = testing::GearLinks();
  std::map<std::string, std::string> names_ = {{"/mtx/1", "Hall"}};
};

// A kind added to or lost from the table the fixture uses shows up here first, before it confuses
// the link checks below.
TEST_F(Gear, TheCatalogueHas107Kinds) { EXPECT_EQ(links_.size(), 107u); }

TEST_F(Gear, Refusals) {
  // The one box lets the table tell a link to a missing box, d9, from a second link to d1.
  // Likewise /mtx/1 is a known room, so the amp-rack case fails on its kind and not on the room.
  fp_.Drops = std::vector<DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD16"}};
  band::Rig light{.Fixture = "led-par", .Count = 4};
  // Limits are tried one step over: 401 pieces, a 41 character name, 25 fixtures, 0.04 meters.
  // Width and depth are checked as a pair, so a depth of 0 beside a width of 1 is refused, though
  // leaving out both is fine. The two console kinds count as the same console.
  struct {
    std::vector<FloorItem> items;
    std::string err;
  } cases[] = {
      {std::vector<FloorItem>(401, FloorItem{.Kind = "chair"}), "a floorplan holds 400 pieces of gear at most"},
      {{{.Kind = "spaceship"}}, "there's no \"spaceship\" in the gear list"},
      {{{.Kind = "-chair"}}, "there's no \"-chair\" in the gear list"},
      {{{.Kind = "chair", .Label = std::string(41, 'x')}}, "keep a name on the plan under 40 characters"},
      {{{.Kind = "rx", .Source = std::string(121, 's')}}, "that link is too long"},
      {{{.Kind = "sub", .Room = std::string(21, 'r')}}, "that link is too long"},
      {{{.Kind = "chair", .Angle = kNaN}}, "the angle isn't a number"},
      {{{.Kind = "chair", .Rig = light}}, "a chair isn't a lighting rig"},
      {{{.Kind = "tbar-stand", .Rig = band::Rig{.Fixture = "wedge", .Count = 1}}}, "\"wedge\" isn't a light"},
      {{{.Kind = "tbar-stand", .Rig = band::Rig{.Fixture = "led-par", .Count = 25}}}, "a rig holds up to 24 fixtures"},
      {{{.Kind = "chair", .Power = band::Power{.Watts = 20001}}}, "a piece of gear draws between 0 and 20,000 W"},
      {{{.Kind = "chair", .Power = band::Power{.From = "guess"}}},
       "how was it found: label, amps, meter, typical, maker or none"},
      {{{.Kind = "chair", .W = 0.04, .D = 1}}, "a piece of gear is between 5 cm and 60 m each way"},
      {{{.Kind = "chair", .W = 1, .D = 0}}, "a piece of gear is between 5 cm and 60 m each way"},
      {{{.Kind = "chair", .W = 61, .D = 1}}, "a piece of gear is between 5 cm and 60 m each way"},
      {{{.Kind = "chair", .W = kNaN, .D = 1}}, "a piece of gear is between 5 cm and 60 m each way"},
      {{{.Kind = "chair", .W = 1, .D = kNaN}}, "a piece of gear is between 5 cm and 60 m each way"},
      {{{.Kind = "sub", .Room = "/mtx/1", .Output = "LCL.1"}}, "a piece of gear is linked to one thing at most"},
      {{{.Kind = "chair", .Box = "d1"}}, "a chair can't be linked that way"},
      {{{.Kind = "amp-rack", .Room = "/mtx/1"}}, "a amp-rack can't be linked that way"},
      {{{.Kind = "sd16", .Box = "d9"}}, "that stage box isn't in the room any more"},
      {{{.Kind = "sd16", .Box = "d1"}, {.Kind = "sd16", .Box = "d1"}}, "a stage box is on the plan once"},
      {{{.Kind = "wing"}, {.Kind = "wing-rack"}}, "the WING is on the plan once"},
      {{{.Kind = "sub", .Room = "/mtx/9"}}, "that room isn't one the console feeds any more"},
      {std::vector<FloorItem>(17, FloorItem{.Kind = "sub", .Room = "/mtx/1"}),
       "a room has 16 speakers on the plan at most"},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(c.items), c.err) << c.err;
  // One plan took the whole table, so an item stored by a refused call would still be here.
  EXPECT_TRUE(fp_.Items.empty());
  // The other side of the limits: 400 pieces and a 40 character name are accepted, and a stand
  // takes the same rig a chair was refused.
  EXPECT_EQ(Err(std::vector<FloorItem>(400, FloorItem{.Kind = "chair"})), "");
  EXPECT_EQ(Err({{.Kind = "sub", .Output = "LCL.1"}}), "");
  EXPECT_EQ(Err({{.Kind = "tbar-stand", .Rig = light}}), "");
  EXPECT_EQ(Err({{.Kind = "chair", .Label = std::string(40, 'x')}}), "");
}

// The rig and power checks ask the gear power library itself.
TEST(GearChecks, AgainstTheLibrary) {
  // A light such as led-par can be a fixture but not the rig that holds it. The speaker-12 case
  // shows that being in the power library, as the table below has it, doesn't make something a
  // light. A count of 0 is accepted and -1 isn't.
  struct {
    std::string kind;
    band::Rig rig;
    std::string err;
  } rigs[] = {
      {"tbar-stand", {.Fixture = "led-par", .Count = 24, .Controller = true}, ""},
      {"front-truss", {.Fixture = "chauvet-slimpar-pro-h", .Count = 0}, ""},
      {"uplight-row", {.Fixture = "moving-wash", .Count = 2}, ""},
      {"led-par", {.Fixture = "led-par", .Count = 4}, "a led-par isn't a lighting rig"},
      {"tripod-pair", {.Fixture = "par", .Count = 4}, "\"par\" isn't a light"},
      {"tripod-pair", {.Fixture = "speaker-12", .Count = 1}, "\"speaker-12\" isn't a light"},
      {"tripod-pair", {.Fixture = "led-bar", .Count = -1}, "a rig holds up to 24 fixtures"},
  };
  for (const auto& c : rigs) {
    base::Error err = checkRig(c.kind, c.rig);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.kind << " " << c.rig.Fixture;
  }
  // The watts are checked before the kind, so 25000 with an unknown kind reports the range. Peak
  // has the same range as Watts. A kind from the gear list, like main-pole, may be absent from the
  // power library, and the source word must match in case.
  struct {
    band::Power power;
    std::string err;
  } powers[] = {
      {{.Watts = 20000, .Kind = "speaker-12", .Peak = 20000, .From = "label"}, ""},
      {{.Kind = "anleon-s3", .From = "none"}, ""},
      {{.Watts = 25000, .Kind = "no-such-gear"}, "a piece of gear draws between 0 and 20,000 W"},
      {{.Peak = -1}, "a piece of gear draws between 0 and 20,000 W"},
      {{.Kind = "main-pole"}, "there's no \"main-pole\" in the gear power library"},
      {{.From = "Label"}, "how was it found: label, amps, meter, typical, maker or none"},
  };
  for (const auto& c : powers) {
    base::Error err = checkPower(c.power);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.power.Kind << " " << c.power.From;
  }
}

TEST_F(Gear, Normalised) {
  // The first item keeps the repeated id and the second gets a new one starting with g. Angles
  // wrap into one turn: -30 becomes 330 and 725 becomes 5. They keep one decimal and sizes three,
  // so 1.23456 is stored as 1.235.
  ASSERT_EQ(Err({{.ID = "same", .Kind = "SD16 ", .At = {kNaN, 0.3}},
                 {.ID = "same", .Kind = "chair", .Angle = -30},
                 {.Kind = "chair", .Angle = 725},
                 {.Kind = "chair", .Angle = 12.345, .W = 1.23456, .D = 2}}),
            "");
  const auto& it = fp_.Items;
  EXPECT_EQ(it[0].Kind, "sd16");
  EXPECT_EQ(it[0].ID, "same");
  EXPECT_EQ(it[0].At.X, 0.5);
  EXPECT_NE(it[1].ID, "same");
  EXPECT_EQ(it[1].ID[0], 'g');
  EXPECT_EQ(it[1].Angle, 330);
  EXPECT_EQ(it[2].Angle, 5);
  EXPECT_EQ(it[3].Angle, 12.3);
  EXPECT_EQ(it[3].W, 1.235);
  EXPECT_NE(it[1].ID, it[2].ID);
  EXPECT_NE(it[2].ID, it[3].ID);
  EXPECT_EQ(fp_.Width, 2000);
}

TEST_F(Gear, LinkedThingsFollowTheirItems) {
  fp_.Drops = std::vector<DropPoint>{
      {.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD16", .At = Point{0.1, 0.1}}};
  fp_.Console = ConsolePoint{.Model = "wing-rack", .Name = "FOH", .At = Point{0.5, 0.9}};
  // The console item moves from 0.5, 0.9 to 0.4, 0.8 while the box item stays where the box was,
  // so the console alone makes this a move. The item's kind also replaces the stored model; the
  // name isn't part of the item and stays.
  auto moved = Set({{.Kind = "wing", .At = {0.4, 0.8}}, {.Kind = "sd16", .At = {0.1, 0.1}, .Box = "d1"}});
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
  EXPECT_TRUE(fp_.Items[0].Console) << "a console kind is the console";
  EXPECT_EQ(fp_.Console->Model, "wing");
  EXPECT_EQ(fp_.Console->Name, "FOH");
  EXPECT_EQ(*fp_.Console->At, (Point{0.4, 0.8}));

  moved = Set({{.Kind = "wing", .At = {0.4, 0.8}}, {.Kind = "sd16", .At = {0.1, 0.1}, .Box = "d1"}});
  EXPECT_FALSE(*moved) << "nothing moved";

  fp_.Rooms = {{.Mix = "/mtx/2", .Name = "Foyer", .Speakers = {{0.1, 0.1}}}};
  // An empty list takes the markers off the plan, and that counts as moving. The box, console and
  // room records themselves remain, without places or speakers.
  moved = Set({});
  EXPECT_TRUE(*moved);
  EXPECT_FALSE((*fp_.Drops)[0].At);
  EXPECT_FALSE(fp_.Console->At);
  EXPECT_EQ(fp_.Console->Model, "wing") << "the record stays";
  EXPECT_TRUE(fp_.Rooms[0].Speakers.empty());
  // syncItems makes items for things that have a place. If a marker had been left behind, the
  // removed gear would reappear here.
  fp_.syncItems();
  EXPECT_TRUE(fp_.Items.empty());

  // Linking a speaker to a room without a record adds one after Foyer, named from the console's
  // list. The item's position becomes a speaker, while the room's own marker stays unset.
  ASSERT_TRUE(Set({{.Kind = "sub", .At = {0.3, 0.3}, .Room = "/mtx/1"}}));
  ASSERT_EQ(fp_.Rooms.size(), 2u);
  EXPECT_EQ(fp_.Rooms[1].Mix, "/mtx/1");
  EXPECT_EQ(fp_.Rooms[1].Name, "Hall");
  EXPECT_FALSE(fp_.Rooms[1].At);
  EXPECT_EQ(fp_.Rooms[1].Speakers, (std::vector<Point>{{0.3, 0.3}}));
}

// Compares whole plans through their JSON, so a difference in a written field shows up without
// listing the fields.
std::string Dump(const Floorplan& fp) { return *base::MarshalJSON(base::Json(fp)); }

TEST_F(Gear, SyncFollowsAndIsIdempotent) {
  // The records and items disagree on purpose: d1 has a place but no item, d2 has an item but no
  // place, the room has three speakers for one item, and g4 points to a room the plan doesn't
  // know. The console's model is unknown too.
  fp_.Drops = std::vector<DropPoint>{
      {.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD8", .At = Point{0.2, 0.2}},
      {.ID = "d2", .Label = "A2", .Port = "A", .Chain = 2, .Model = "SD8"}};
  fp_.Console = ConsolePoint{.Model = "x32", .At = Point{0.5, 0.9}};
  fp_.Rooms = {{.Mix = "/mtx/1", .Speakers = {{0.1, 0.1}, {0.2, 0.1}, {0.3, 0.1}}}};
  fp_.Items = {{.ID = "g1", .Kind = "sub", .At = {0.9, 0.9}, .Room = "/mtx/1"},
               {.ID = "g2", .Kind = "sd16", .At = {0.9, 0.9}, .Box = "d2"},
               {.ID = "g3", .Kind = "chair"},
               {.ID = "g4", .Kind = "sub", .Room = "/mtx/7"}};
  // One cable ends at an item the sync drops, one joins two that stay, and one has a key and an
  // end that is no item at all.
  fp_.Cables = {{.ID = "c1", .From = "g3", .To = "g2"},
                {.ID = "c2", .From = "g3", .To = "g1"},
                {.ID = "c3", .Key = "run", .From = "gone", .To = "g1"}};
  fp_.syncItems();
  std::vector<std::string> got;
  for (const auto& it : fp_.Items) {
    // The first three characters of the x value are enough here: 0.100000 is compared as 0.1.
    got.push_back(it.Kind + (it.Box.empty() ? "" : ":" + it.Box) + (it.Room.empty() ? "" : ":" + it.Room) + "@" +
                  std::to_string(it.At.X).substr(0, 3));
  }
  // The records win over the items. g1 jumps from 0.9 to the first speaker, g2 and g4 go, and new
  // items follow for d1, the console and the two speakers left over. The box item takes its kind
  // from the model SD8, and the unknown console shows as a wing-rack.
  EXPECT_EQ(got, (std::vector<std::string>{"sub:/mtx/1@0.1", "chair@0.0", "sd8:d1@0.2", "wing-rack@0.5",
                                           "main-pole:/mtx/1@0.2", "main-pole:/mtx/1@0.3"}));
  EXPECT_TRUE(fp_.Items[3].Console);
  std::vector<std::string> cables;
  for (const auto& c : fp_.Cables) cables.push_back(c.ID);
  // c1 goes with its end g2. c3 stays although "gone" matches no item; unlike the others it has a
  // key.
  EXPECT_EQ(cables, (std::vector<std::string>{"c2", "c3"}));
  std::set<std::string> ids;
  for (const auto& it : fp_.Items) ids.insert(it.ID);
  EXPECT_EQ(ids.size(), fp_.Items.size());
  // Reusing the id would make anything that still names g2 point to a different piece of gear.
  EXPECT_FALSE(ids.contains("g2")) << "a dropped item's id is not reused in the same run";

  // floorplanOf syncs a copy on each read, so a second run must change nothing, or a plan would
  // differ between readings with no edit made.
  const std::string once = Dump(fp_);
  fp_.syncItems();
  EXPECT_EQ(Dump(fp_), once);
}

TEST(FloorplanJSON, DropsNullOrEmptyAndOmits) {
  Floorplan fp;
  // Unset drops are written as null and an empty list as []; other unset fields are left out.
  EXPECT_EQ(Dump(fp), R"({"drops":null})");
  fp.Drops.emplace();
  EXPECT_EQ(Dump(fp), R"({"drops":[]})");
  fp.Drops->push_back({.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16});
  fp.Console = ConsolePoint{.Model = "wing"};
  // The box has no place, use or output channel, and the console no name, so their keys must be
  // missing here. The text is compared exactly, which also fixes the order of the keys.
  EXPECT_EQ(Dump(fp), R"({"drops":[{"id":"d1","label":"A1","port":"A","chain":1,"model":"SD16","first":1,"last":16}],)"
                      R"("console":{"model":"wing"}})");
  // Reading the text back and writing it again must give the same text, so nothing written here is
  // lost in decoding.
  auto back = base::DecodeJSON<Floorplan>(Dump(fp));
  ASSERT_TRUE(back);
  EXPECT_EQ(Dump(*back), Dump(fp));
}

}  // namespace
}  // namespace tovanel::stage::floor
