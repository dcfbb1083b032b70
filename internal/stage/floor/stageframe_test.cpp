#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "internal/stage/floor/stageframe.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor {
namespace {

namespace fs = std::filesystem;

// An 800 x 400 pixel stage on a 2000 x 1000 photo at 0.01 m a pixel, the
// audience at the bottom: front edge from (600, 800) to (1400, 800).
Floorplan FramePlan(std::vector<Point> points, int64_t front, int64_t width = 2000, int64_t height = 1000) {
  Floorplan fp;
  fp.Width = width;
  fp.Height = height;
  fp.Scale = FloorScale{.A = {0, 0.5}, .B = {0.5, 0.5}, .Meters = 10};
  fp.Areas.push_back({.ID = "a1", .Kind = "wall", .Points = {{0, 0}, {1, 0}}});
  fp.Areas.push_back({.ID = "a2", .Kind = "stage", .Points = std::move(points), .Label = "Main", .Front = front});
  return fp;
}
const std::vector<Point> kClockwise = {{0.3, 0.8}, {0.7, 0.8}, {0.7, 0.4}, {0.3, 0.4}};
const std::vector<Point> kOther = {{0.3, 0.4}, {0.7, 0.4}, {0.7, 0.8}, {0.3, 0.8}};

TEST(StageFrame, EitherVertexOrderGivesOneFrame) {
  struct Case {
    std::string name;
    Floorplan fp;
  } cases[] = {
      {"front 0", FramePlan(kClockwise, 0)},
      {"reversed, the same edge", FramePlan(kOther, 2)},
      {"front past the end counts as 0", FramePlan(kClockwise, 7)},
      {"negative front counts as 0", FramePlan(kClockwise, -1)},
  };
  for (const auto& c : cases) {
    auto f = stageFrame(c.fp, 8, 4);
    ASSERT_TRUE(f) << c.name;
    EXPECT_NEAR(f->OriginX, 1000, 1e-9) << c.name;
    EXPECT_NEAR(f->OriginY, 800, 1e-9) << c.name;
    EXPECT_NEAR(f->AcrossX, 1, 1e-12) << c.name;
    EXPECT_NEAR(f->AcrossY, 0, 1e-12) << c.name;
    EXPECT_NEAR(f->DepthX, 0, 1e-12) << c.name;
    EXPECT_NEAR(f->DepthY, -1, 1e-12) << c.name;
    EXPECT_NEAR(f->Width, 800, 1e-9) << c.name;
    EXPECT_NEAR(f->Depth, 400, 1e-9) << c.name;
    EXPECT_NEAR(f->rotation(), 0, 1e-9) << c.name;
    EXPECT_EQ(f->Label, "Main");
    EXPECT_TRUE(f->Scaled);
    EXPECT_EQ(f->realSize(), (std::pair<double, double>{8, 4})) << c.name;
  }
}

TEST(StageFrame, NoFrame) {
  Floorplan none;
  EXPECT_FALSE(stageFrame(none, 8, 4));
  EXPECT_FALSE(stageFrame(FramePlan({{0.3, 0.8}, {0.7, 0.8}}, 0), 8, 4));
  // The front vertex and the next one on the same spot.
  EXPECT_FALSE(stageFrame(FramePlan({{0.3, 0.8}, {0.3, 0.8}, {0.7, 0.4}, {0.3, 0.4}}, 0), 8, 4));
  // All in a line: no depth.
  EXPECT_FALSE(stageFrame(FramePlan({{0.3, 0.8}, {0.5, 0.8}, {0.7, 0.8}}, 0), 8, 4));
  // "stage2" is a second stage and makes no frame.
  Floorplan second = FramePlan(kClockwise, 0);
  second.Areas[1].Kind = "stage2";
  EXPECT_FALSE(stageFrame(second, 8, 4));
}

TEST(StageFrame, MapsBothWays) {
  const Floorplan fp = FramePlan(kClockwise, 0);
  auto f = stageFrame(fp, 6, 3);
  ASSERT_TRUE(f);
  struct Case {
    Point floor;
    double x, y;
  } cases[] = {
      {{0.5, 0.8}, 0, 0},   // the origin
      {{0.3, 0.8}, -3, 0},  // across extent's ends
      {{0.7, 0.8}, 3, 0},
      {{0.5, 0.4}, 0, 3},  // the farthest vertex's depth
      {{0.6, 0.6}, 1.5, 1.5},
      {{0.5, 0.9}, 0, -0.75},  // in front of the stage
  };
  for (const auto& c : cases) {
    auto [x, y] = f->toPlot(c.floor);
    EXPECT_NEAR(x, c.x, 1e-9) << c.floor.X << "," << c.floor.Y;
    EXPECT_NEAR(y, c.y, 1e-9) << c.floor.X << "," << c.floor.Y;
    const Point back = f->toFloor(x, y);
    EXPECT_NEAR(back.X, c.floor.X, 1e-4);
    EXPECT_NEAR(back.Y, c.floor.Y, 1e-4);
  }
  // Points off the photo are held to it.
  EXPECT_EQ(f->toFloor(0, -40), (Point{0.5, 1}));
}

TEST(StageFrame, RotationFollowsTheDepthAxis) {
  struct Case {
    std::vector<Point> points;
    double rot;
  } cases[] = {
      {kClockwise, 0},                                                   // depth up the photo
      {{{0.3, 0.4}, {0.3, 0.8}, {0.7, 0.8}, {0.7, 0.4}}, 90},             // front on the left, depth to the right
      {{{0.7, 0.8}, {0.7, 0.4}, {0.3, 0.4}, {0.3, 0.8}}, -90},            // front on the right
      {{{0.7, 0.4}, {0.3, 0.4}, {0.3, 0.8}, {0.7, 0.8}}, 180},            // front at the top
  };
  for (const auto& c : cases) {
    auto f = stageFrame(FramePlan(c.points, 0), 8, 4);
    ASSERT_TRUE(f);
    EXPECT_NEAR(std::abs(f->rotation()) == 180 ? 180 : f->rotation(), c.rot, 1e-9);
  }
}

TEST(StageFrame, InsideAndUnscaled) {
  // An L shape: the notch at the top right is outside.
  auto f = stageFrame(FramePlan({{0.3, 0.8}, {0.7, 0.8}, {0.7, 0.6}, {0.5, 0.6}, {0.5, 0.4}, {0.3, 0.4}}, 0), 8, 4);
  ASSERT_TRUE(f);
  struct Case {
    Point p;
    bool in;
  } cases[] = {{{0.4, 0.5}, true}, {{0.6, 0.7}, true}, {{0.6, 0.5}, false}, {{0.2, 0.5}, false}, {{0.4, 0.9}, false}};
  for (const auto& c : cases) EXPECT_EQ(f->inside(c.p), c.in) << c.p.X << "," << c.p.Y;

  // A photo without a size is read at 2000 x 1250 and has no scale.
  auto bare = stageFrame(FramePlan(kClockwise, 0, 0, 0), 0, 0);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->PhotoWidth, 2000);
  EXPECT_EQ(bare->PhotoHeight, 1250);
  EXPECT_FALSE(bare->Scaled);
  EXPECT_EQ(bare->realSize(), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(bare->BandWidth, 16);
  EXPECT_EQ(bare->BandDepth, 9);
}

class StretchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (fs::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path) << "band: Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                           "  - {name: Ana, position: {x_m: 3, y_m: 2, facing: 45}}\n"
                           "  - {name: Ben, position: {x_m: -1, y_m: 1}}\n";
    svc_.SetBandFile(path);
  }
  testkit::TempDir tmp_{"stage-stretch"};
  Service svc_;
};

TEST_F(StretchTest, SizesAreHeldAndPlacesScale) {
  auto r = StretchStage(svc_, 50, 1);
  ASSERT_EQ(r.Err, base::Error{});
  EXPECT_EQ(r.Was, (band::Stage{6, 4}));
  EXPECT_EQ(r.Now, (band::Stage{40, 2}));
  auto f = svc_.Load();
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->Musicians[0].Position.XM, 20);
  EXPECT_DOUBLE_EQ(f->Musicians[0].Position.YM, 1);
  EXPECT_DOUBLE_EQ(f->Musicians[0].Position.Facing, 45);
  EXPECT_DOUBLE_EQ(f->Musicians[1].Position.XM, -6.67);
  EXPECT_DOUBLE_EQ(f->Musicians[1].Position.YM, 0.5);
}

TEST_F(StretchTest, FitToTheRoom) {
  EXPECT_EQ(FitStage(svc_).Err.Message(), "the room's floorplan needs the venue list (assistant.journal)");
  svc_.Venues = std::make_shared<floor::Venues>();
  svc_.Venues->File = (fs::path(tmp_.Dir()) / "venues.json").string();
  EXPECT_EQ(FitStage(svc_).Err.Message(),
            "say which place this is first: what a socket goes to is kept with the place");
  auto [v, err] = svc_.Venues->Add("Hall", "");
  ASSERT_EQ(err, base::Error{});
  auto [_, e1] = svc_.Venues->EditFloorplan("", [](Floorplan& fp) -> base::Error {
    fp.Width = 2000;
    fp.Height = 1000;
    return {};
  });
  ASSERT_EQ(e1, base::Error{});
  EXPECT_EQ(FitStage(svc_).Err.Message(), "draw the stage area on the Floorplan first");
  auto [_2, e2] = svc_.Venues->EditFloorplan("", [](Floorplan& fp) -> base::Error {
    fp.Areas = FramePlan(kClockwise, 0).Areas;
    return {};
  });
  ASSERT_EQ(e2, base::Error{});
  EXPECT_EQ(FitStage(svc_).Err.Message(), "set the room's scale on the Floorplan first, so the stage area has a size");
  auto [_3, e3] = svc_.Venues->EditFloorplan("", [](Floorplan& fp) -> base::Error {
    fp.Scale = FramePlan(kClockwise, 0).Scale;
    fp.Places["Trio"] = {{"Ana", {0.5, 0.6}}, {"Ben", {0.5, 0.95}}};
    fp.Places["Other"] = {{"Cy", {0.5, 0.6}}};
    return {};
  });
  ASSERT_EQ(e3, base::Error{});

  auto r = FitStage(svc_);
  ASSERT_EQ(r.Err, base::Error{});
  EXPECT_EQ(r.Was, (band::Stage{6, 4}));
  EXPECT_EQ(r.Now, (band::Stage{8, 4}));
  auto places = svc_.Venues->Current()->Floorplan->Places;
  EXPECT_EQ(places["Trio"].size(), 1u);
  EXPECT_TRUE(places["Trio"].contains("Ben"));
  EXPECT_EQ(places["Other"].size(), 1u);
}

}  // namespace
}  // namespace tovanel::stage::floor

namespace tovanel::stage::floor {
namespace {

class RoomStageTest : public StretchTest {};

TEST_F(RoomStageTest, TheRoomSeenFromThePlot) {
  EXPECT_FALSE(roomStage(svc_, 8, 4, {}));
  svc_.Venues = std::make_shared<floor::Venues>();
  svc_.Venues->File = (fs::path(tmp_.Dir()) / "venues.json").string();
  auto [v, err] = svc_.Venues->Add("Hall", "");
  ASSERT_EQ(err, base::Error{});
  EXPECT_FALSE(roomStage(svc_, 8, 4, {}));
  Floorplan fp = FramePlan(kClockwise, 0);
  fp.Drops = std::vector<DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD16",
                                     .First = 1, .Last = 16, .At = Point{0.5, 0.5}}};
  // 4 m beside the 8 m plot's edge is 400 px right of x = 1400; 0.9005 is past it.
  fp.Items = {{.ID = "i1", .Kind = "sub", .At = {0.9, 0.8}, .Angle = 10},
              {.ID = "i2", .Kind = "sub", .At = {0.9005, 0.8}},
              {.ID = "i3", .Kind = "wedge", .At = {0.5, 0.7}, .W = 0.6, .D = 0.4, .Label = "Mon"}};
  auto [_, e2] = svc_.Venues->EditFloorplan("", [&fp](Floorplan& f) -> base::Error {
    f = fp;
    return {};
  });
  ASSERT_EQ(e2, base::Error{});
  ASSERT_TRUE(roomStage(svc_, 8, 4, {})) << "the venue in use's floorplan";
  // The stored plan, with the box item it made for d1.
  auto cur = svc_.Venues->Current();
  ASSERT_TRUE(cur && cur->Floorplan);
  fp = *cur->Floorplan;

  const band::GearSizeTable sizes = {{"sub", {1, 0.5}}};
  struct Case {
    double w, d;
    bool fitted;
  } cases[] = {{8, 4, true}, {8.1, 4.1, true}, {8.2, 4, false}};
  for (const auto& c : cases) {
    auto rs = RoomStageOf(fp, c.w, c.d, {}, sizes);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->Fitted, c.fitted) << c.w << " x " << c.d;
    EXPECT_EQ(rs->WidthM, 8);
    EXPECT_EQ(rs->DepthM, 4);
  }
  auto rs = RoomStageOf(fp, 8, 4, {}, sizes);
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->Name, "Main");
  EXPECT_EQ(rs->Outline, (std::vector<PlotPoint>{{-4, 0}, {4, 0}, {4, 4}, {-4, 4}}));
  EXPECT_EQ(rs->Walls.size(), 1u);
  std::vector<std::string> kinds;
  for (const auto& g : rs->Gear) kinds.push_back(g.Kind + (g.Label.empty() ? "" : "/" + g.Label));
  // The box item the plan made for d1, the near sub and the wedge.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"sd16", "sub", "wedge/Mon"}));
  for (const auto& g : rs->Gear) {
    if (g.Kind == "sub") {
      EXPECT_DOUBLE_EQ(g.XM, 8);
      EXPECT_DOUBLE_EQ(g.Angle, 10);
      EXPECT_DOUBLE_EQ(g.W, 1);  // real metres on a plot of the real size
      EXPECT_DOUBLE_EQ(g.D, 0.5);
    }
  }
  // A band that brings the box on A1 leaves its item out; a band box
  // there that stays at home leaves the venue's box on the plot.
  auto brought = RoomStageOf(fp, 8, 4, {band::StageBox{.Port = "a", .Chain = 0, .Brought = true}}, sizes);
  ASSERT_TRUE(brought);
  EXPECT_EQ(brought->Gear.size(), rs->Gear.size() - 1);
  auto home = RoomStageOf(fp, 8, 4, {band::StageBox{.Port = "a", .Chain = 0}}, sizes);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->Gear.size(), rs->Gear.size());
}

// Which drops are the band's: the band's box on the drop's port and place
// decides, by its brought flag.
TEST(BroughtDrops, TheFlagOfTheBoxOnThatPlace) {
  const std::vector<DropPoint> drops = {{.ID = "d1", .Port = "A", .Chain = 1},
                                        {.ID = "d2", .Port = "A", .Chain = 2},
                                        {.ID = "d3", .Port = "B", .Chain = 0},
                                        {.ID = "d4", .Port = "C", .Chain = 1}};
  const std::vector<band::StageBox> boxes = {{.Port = " a ", .Chain = 1, .Brought = true},
                                             {.Port = "A", .Chain = 2, .Brought = false},
                                             {.Port = "b", .Chain = 0, .Brought = true}};
  EXPECT_EQ(broughtDrops(boxes, drops), (std::set<std::string>{"d1", "d3"}));
  EXPECT_TRUE(broughtDrops({}, drops).empty());
}

}  // namespace
}  // namespace tovanel::stage::floor
