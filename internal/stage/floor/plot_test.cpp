#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "internal/base/files.h"
#include "internal/base/ids.h"
#include "internal/base/json.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {
namespace {

constexpr std::string_view kPlotBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox}, {name: "Gtr/DI"}]
  - name: Ben
    position: {x_m: -2, y_m: 3}
    sources: [{name: Kick}]
  - name: ana
    position: {x_m: 0, y_m: 2}
playback:
  position: {x_m: 3, y_m: 5}
  sources: [{name: Click}]
)";

class PlotTest : public stage_test::ServiceTest {
 protected:
  PlotTest() : ServiceTest("stage-plot") {}
  void SetUp() override { Use(kPlotBand); }
  std::string Msg(const base::Error& e) { return e ? e.Message() : ""; }

  const std::map<std::string, std::string> catalogue_ = {
      {"wedge", "Wedge"}, {"front-truss", "Front truss"}, {"sd16", "SD16"}, {"blank", ""}};
};

TEST(PlotWords, FacingSideKindTrim) {
  struct Facing {
    double in, want;
  } facings[] = {{200, -160}, {-190, 170}, {180, -180}, {-180, -180}, {0, 0}, {540, -180}, {719.5, -0.5}, {-360, 0}};
  for (const auto& c : facings) EXPECT_DOUBLE_EQ(normalFacing(c.in), c.want) << c.in;

  EXPECT_EQ(side(2.5), "2.5 m stage left");
  EXPECT_EQ(side(-1), "1.0 m stage right");
  EXPECT_EQ(side(0), "center");

  struct Kind {
    std::string_view item, want;
  } kinds[] = {
      {"wedge-low", "wedge"},  {"side-fill", "wedge"},     {"drum-fill", "wedge"},          {"sd16", "stage-box"},
      {"dl32", "stage-box"},   {"s16", "stage-box"},       {"s32", "stage-box"},            {"drum-riser", "riser"},
      {"wing-rack", "console"}, {"amp", "amp"},            {"amp-rack", "amp"},             {"sub-pole", "speaker"},
      {"powered-speaker", "speaker"}, {"main-pole", "speaker"}, {"column-pa", "speaker"},  {"kit-5", "kit-5"},
      {"sd-wedge", "wedge"},   {"amp-sub", "speaker"},     {"s8", "s8"},
  };
  for (const auto& c : kinds) EXPECT_EQ(equipmentKind(c.item), c.want) << c.item;

  EXPECT_EQ(trimFloat(7.5), "7.5");
  EXPECT_EQ(trimFloat(10), "10");
  EXPECT_EQ(trimFloat(7.96), "8");
}

TEST_F(PlotTest, PlaceRoundsThenHolds) {
  struct Case {
    std::string name;
    double x, y;
    std::optional<double> facing;
    double wantX, wantY, wantFacing;
    int who;  // 0: Ana (the later, lower-case one), 1: Ben, 2: playback
  } cases[] = {
      {"ANA", 1.25, 2.34, std::nullopt, 1.3, 2.3, 0, 0},
      {"ben", -1.25, 0.05, 200, -1.3, 0.1, -160, 1},
      {"Ben", -9, 7, -190, -4, 6, 170, 1},
      {"Ben", 3.96, -0.04, 180, 4, 0, -180, 1},
      {"Playback rig", 0.04, 5.96, std::nullopt, 0, 6, 0, 2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Msg(Place(svc_, c.name, c.x, c.y, c.facing)), "") << c.name;
    auto f = Loaded();
    const band::Position& p = c.who == 0   ? f.Musicians[2].Position
                              : c.who == 1 ? f.Musicians[1].Position
                                           : f.Playback->Position;
    EXPECT_DOUBLE_EQ(p.XM, c.wantX) << c.name << " " << c.x;
    EXPECT_DOUBLE_EQ(p.YM, c.wantY) << c.name << " " << c.y;
    EXPECT_DOUBLE_EQ(p.Facing, c.wantFacing) << c.name;
    EXPECT_FALSE(p.Assumed);
  }
  // The earlier "Ana" never moved.
  EXPECT_DOUBLE_EQ(Loaded().Musicians[0].Position.XM, 1);
  EXPECT_EQ(Msg(Place(svc_, "Cleo", 0, 0, std::nullopt)), "no musician named \"Cleo\" in the band file");
}

// A player without a place who is put at the front centre keeps that
// place in the file; the one still without a place stays without.
TEST_F(PlotTest, PlacingAPlayerWithoutAPlaceWritesIt) {
  Use("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana}, {name: Bo}]\n");
  ASSERT_EQ(Place(svc_, "Ana", 0, 0, std::nullopt), base::Error{});
  const band::File f = Loaded();
  EXPECT_TRUE(f.Musicians[0].Position.Given);
  EXPECT_FALSE(f.Musicians[1].Position.Given);
  const std::string bytes = Bytes();
  size_t n = 0;
  for (size_t at = bytes.find("position:"); at != std::string::npos; at = bytes.find("position:", at + 1)) ++n;
  EXPECT_EQ(n, 1u) << bytes;
}

TEST_F(PlotTest, PlaybackNameWithoutRigIsNobody) {
  Use("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana}]\n");
  EXPECT_EQ(Msg(Place(svc_, "playback", 0, 0, std::nullopt)), "no musician named \"playback\" in the band file");
}

// On a rig in feet the refusals say the stage and its places in feet.
TEST_F(PlotTest, SetSizeRefusalsInFeet) {
  ASSERT_EQ(SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = "wedge", .XM = 3.5, .YM = 0}).second, base::Error{});
  const std::string before = Bytes();
  svc_.Units = [] { return "ft"; };
  struct Case {
    double w, d;
    std::string want;
  } cases[] = {
      {1.944, 10, "a stage is 6.6 to 131.2 ft wide and 6.6 to 98.4 ft deep, not 6.4 x 32.8 ft"},
      {5.954, 4.5,
       "a 19.5 x 14.8 ft stage leaves playback (9.8 ft stage left, 16.4 ft back), Wedge (11.5 ft stage left, 0 ft "
       "back) off it: move them in first"},
  };
  for (const Case& c : cases) EXPECT_EQ(Msg(SetSize(svc_, c.w, c.d).Err), c.want) << c.w << " x " << c.d;
  EXPECT_EQ(Bytes(), before);
}

TEST_F(PlotTest, SetSize) {
  ASSERT_EQ(SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = "wedge", .XM = 3.5, .YM = 0}).second, base::Error{});
  const std::string before = Bytes();

  // Rounded to the centimetre, so a size typed in feet reads back as typed.
  auto range = SetSize(svc_, 1.944, 10);
  EXPECT_EQ(Msg(range.Err), "a stage is 2 to 40 m wide and 2 to 30 m deep, not 1.94 x 10");
  EXPECT_EQ(range.Was, band::Stage{});
  EXPECT_EQ(range.Now, band::Stage{});
  EXPECT_EQ(Msg(SetSize(svc_, 40.064, 30).Err), "a stage is 2 to 40 m wide and 2 to 30 m deep, not 40.06 x 30");

  // Ana (1, 1) and ana (0, 2) fit; Ben at -2, 3; playback at 3, 5; the wedge at 3.5, 0.
  auto off = SetSize(svc_, 5.954, 4.5);
  EXPECT_EQ(Msg(off.Err),
            "a 5.95 x 4.5 m stage leaves playback (3.0 m stage left, 5.0 m back), Wedge (3.5 m stage left, 0.0 m "
            "back) off it: move them in first");
  EXPECT_EQ(off.Was, (band::Stage{8, 6}));
  EXPECT_EQ(off.Now, (band::Stage{5.95, 4.5}));
  EXPECT_EQ(Bytes(), before);

  // Within a centimetre of the edge is on it: playback stands 5 m back.
  auto ok = SetSize(svc_, 7, 4.99);
  EXPECT_EQ(Msg(ok.Err), "");
  EXPECT_EQ(ok.Now, (band::Stage{7, 4.99}));
  EXPECT_EQ(Loaded().Stage, (band::Stage{7, 4.99}));
}

TEST_F(PlotTest, GearAddSetRemove) {
  using R = PlotGearRequest;
  auto [i, err] =
      SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = " Front-Truss ", .XM = 9.999, .YM = 2.344, .Facing = 190});
  ASSERT_EQ(Msg(err), "");
  EXPECT_EQ(i, 0);
  auto f = Loaded();
  ASSERT_EQ(f.Equipment.size(), 1u);
  const auto& truss = f.Equipment[0];
  EXPECT_EQ(truss.ID, "e1");
  EXPECT_EQ(truss.Name, "Front truss");
  EXPECT_EQ(truss.Kind, "front-truss");
  EXPECT_EQ(truss.Item, "front-truss");
  EXPECT_DOUBLE_EQ(truss.Position.XM, 4);
  EXPECT_DOUBLE_EQ(truss.Position.YM, 2.34);
  EXPECT_DOUBLE_EQ(truss.Position.Facing, -170);
  ASSERT_TRUE(truss.Rig);
  EXPECT_EQ(*truss.Rig, (band::Rig{"led-par", 6, false}));

  auto [w, werr] = SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = "wedge"});
  ASSERT_EQ(Msg(werr), "");
  EXPECT_EQ(w, 1);
  EXPECT_FALSE(Loaded().Equipment[1].Rig);
  EXPECT_EQ(Loaded().Equipment[1].Kind, "wedge");

  const std::string forty(40, 'n');
  struct Case {
    std::string name;
    R req;
    std::string want;
  } refusals[] = {
      {"unknown", {.Op = "add", .Item = "Tuba"}, "there's no \"Tuba\" in the gear list"},
      {"nameless in the catalogue", {.Op = "add", .Item = "blank"}, "there's no \"blank\" in the gear list"},
      {"malformed", {.Op = "add", .Item = "-wedge"}, "there's no \"-wedge\" in the gear list"},
      {"index", {.Op = "set", .Index = 2}, "that gear isn't on the plot any more"},
      {"negative", {.Op = "remove", .Index = -1}, "that gear isn't on the plot any more"},
      {"op", {.Op = "Add", .Item = "wedge"}, "add, set or remove gear"},
      {"angle", {.Op = "set", .Index = 1, .Facing = std::numeric_limits<double>::quiet_NaN()},
       "the angle isn't a number"},
      {"long name", {.Op = "set", .Index = 1, .Name = forty + "é"}, "keep its name under 40 characters"},
      {"input", {.Op = "set", .Index = 1, .Input = "Cleo/Vox"}, "there's no input \"Cleo/Vox\" in the band"},
      {"rig on a wedge", {.Op = "set", .Index = 1, .Rig = band::Rig{"led-par", 4, false}},
       "a wedge isn't a lighting rig"},
  };
  const std::string before = Bytes();
  for (const auto& c : refusals) {
    auto [idx, e] = SetPlotGear(svc_, catalogue_, c.req);
    EXPECT_EQ(idx, -1) << c.name;
    EXPECT_EQ(Msg(e), c.want) << c.name;
  }
  EXPECT_EQ(Bytes(), before);

  struct Set {
    R req;
    std::string name, input;
  } sets[] = {
      {{.Op = "set", .Index = 1, .Name = " " + forty + " ", .Input = " ana/gtr/di "}, forty, "ana/gtr/di"},
      {{.Op = "set", .Index = 1, .Input = "PLAYBACK/click"}, forty, "PLAYBACK/click"},
      {{.Op = "set", .Index = 1, .Name = "   ", .Input = "  "}, "", ""},
  };
  for (const auto& c : sets) {
    auto [idx, e] = SetPlotGear(svc_, catalogue_, c.req);
    ASSERT_EQ(Msg(e), "") << c.req.Name;
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(Loaded().Equipment[1].Name, c.name);
    EXPECT_EQ(Loaded().Equipment[1].Input, c.input);
  }

  auto [r, rerr] = SetPlotGear(svc_, catalogue_, {.Op = "remove", .Index = 0});
  EXPECT_EQ(r, -1);
  EXPECT_EQ(Msg(rerr), "");
  f = Loaded();
  ASSERT_EQ(f.Equipment.size(), 1u);
  EXPECT_EQ(f.Equipment[0].Kind, "wedge");
  EXPECT_EQ(SetPlotGear(svc_, catalogue_, {.Op = "remove", .Index = 0}).first, -1);
  EXPECT_TRUE(Loaded().Equipment.empty());
  EXPECT_EQ(Msg(SetPlotGear(svc_, catalogue_, {.Op = "set", .Index = 0}).second),
            "that gear isn't on the plot any more");
}

TEST_F(PlotTest, GearLimitAndIDs) {
  band::File f = Loaded();
  for (int i = 0; i < 200; ++i) f.Equipment.push_back({.Name = "W", .Kind = "wedge", .Item = "wedge"});
  f.Equipment[3].ID = "e2";
  f.Equipment[4].ID = "e2";
  // The repeat of e2 gets a number above the highest held: a number below
  // may be a removed piece's. The pieces written without an id, all alike,
  // get one each, none a number a piece added later would take.
  EXPECT_TRUE(ensureIDs(f));
  EXPECT_EQ(f.Equipment[3].ID, "e2");
  EXPECT_EQ(f.Equipment[4].ID, "e3");
  std::set<std::string> ids;
  for (const auto& e : f.Equipment) {
    ids.insert(e.ID);
    if (&e != &f.Equipment[3] && &e != &f.Equipment[4]) {
      EXPECT_EQ(base::IDNumber("e", e.ID), 0) << e.ID;
    }
  }
  EXPECT_EQ(ids.size(), 200u) << "every id once";
  EXPECT_FALSE(ensureIDs(f));
  ASSERT_EQ(svc_.Write(f), base::Error{});
  EXPECT_EQ(Msg(SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = "wedge"}).second),
            "a stage plot holds 200 pieces of gear at most");
  auto [i, err] = SetPlotGear(svc_, catalogue_, {.Op = "remove", .Index = 199});
  EXPECT_EQ(Msg(err), "");
  EXPECT_EQ(SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = "wedge"}).first, 199);
}

TEST_F(PlotTest, PlotFileGivesAnIDOnce) {
  auto a = PlotFile(svc_);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->PlotID.size(), 20u);
  EXPECT_EQ(Loaded().PlotID, a->PlotID);
  auto b = PlotFile(svc_);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PlotID, a->PlotID);
  // The copy printed has every source coloured.
  for (const auto& m : b->Musicians) {
    for (const auto& s : m.Sources) EXPECT_TRUE(s.ConsoleColor && s.ConsoleColor->Valid()) << s.Name;
  }
}

}  // namespace
}  // namespace tovanel::stage::floor

namespace tovanel::stage::floor {
namespace {

// Page A takes Wedge Ana off and adds Side fill SR; page B, which still
// shows Wedge Ana, sends its edit of her again on the list just shown.
TEST_F(PlotTest, AnEditOfARemovedPieceNeverLandsOnTheNextOne) {
  auto add = [&](const char* name, double x) {
    auto [i, err] = SetPlotGear(svc_, catalogue_, {.Op = "add", .Item = "wedge", .Name = name, .XM = x, .YM = 1});
    EXPECT_EQ(Msg(err), "") << name;
    return Loaded().Equipment[static_cast<size_t>(i)];
  };
  const band::Equipment drums = add("Drum fill", -1);
  const band::Equipment ana = add("Wedge Ana", 1);
  ASSERT_EQ(Msg(SetPlotGear(svc_, catalogue_, {.Op = "remove", .ID = ana.ID}).second), "");
  EXPECT_NE(Bytes().find("equipment_last_id: " + ana.ID.substr(1)), std::string::npos)
      << "the mark is kept once the highest piece is gone:\n"
      << Bytes();
  const band::Equipment side = add("Side fill SR", 3);
  EXPECT_NE(side.ID, ana.ID);
  EXPECT_NE(side.ID, drums.ID);

  const std::string before = Bytes();
  for (const char* op : {"set", "remove"}) {
    auto [i, err] = SetPlotGear(svc_, catalogue_, {.Op = op, .Index = 1, .ID = ana.ID, .Name = "Ana's wedge", .XM = 2});
    EXPECT_EQ(i, -1) << op;
    EXPECT_EQ(Msg(err), "that gear isn't on the plot any more: it was taken off since you opened it") << op;
  }
  EXPECT_EQ(Bytes(), before) << "the side fill untouched";

  // Sent with its id, an edit reaches its piece wherever the list moved it.
  auto [i, err] = SetPlotGear(svc_, catalogue_, {.Op = "set", .Index = 0, .ID = side.ID, .Name = "Side fill SL"});
  EXPECT_EQ(Msg(err), "");
  EXPECT_EQ(i, 1);
  EXPECT_EQ(Loaded().Equipment[1].Name, "Side fill SL");
  EXPECT_EQ(Loaded().Equipment[0].Name, "Drum fill");
}

}  // namespace
}  // namespace tovanel::stage::floor

namespace tovanel::stage::floor {
namespace {

// Gear written by hand, without ids.
constexpr std::string_view kHandGear = R"(equipment:
  - {name: Wedge Ana, kind: wedge, item: wedge, position: {x_m: 1, y_m: 1}}
  - {name: Hand amp, kind: amp, item: amp, position: {x_m: -2, y_m: 4}}
)";

// A page shows hand-written gear under the ids a read gives it; the band
// file is then edited by hand, and the page's edit of Wedge Ana is sent
// again on the list read since. It reaches her wherever she now stands,
// or is refused once she is no longer there as the page showed her: never
// made to another piece.
TEST_F(PlotTest, AHandEditNeverMovesAnEditToAnotherPiece) {
  const std::string original = std::string(kPlotBand) + std::string(kHandGear);
  struct Case {
    std::string name, gear;  // the equipment as the hand edit leaves it
    bool lands;
  } cases[] = {
      {"a piece written above her",
       "equipment:\n  - {name: Drum fill, kind: wedge, item: drum-fill, position: {x_m: -1, y_m: 3}}\n" +
           std::string(kHandGear.substr(kHandGear.find('\n') + 1)),
       true},
      {"her lines taken out",
       "equipment:\n  - {name: Hand amp, kind: amp, item: amp, position: {x_m: -2, y_m: 4}}\n", false},
      {"her place changed by hand",
       "equipment:\n  - {name: Wedge Ana, kind: wedge, item: wedge, position: {x_m: 2, y_m: 1}}\n"
       "  - {name: Hand amp, kind: amp, item: amp, position: {x_m: -2, y_m: 4}}\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(original);
    band::File shown = Loaded();
    ensureIDs(shown);
    ASSERT_EQ(shown.Equipment.size(), 2u);
    const band::Equipment ana = shown.Equipment[0], amp = shown.Equipment[1];
    ASSERT_FALSE(ana.ID.empty());
    EXPECT_EQ(Loaded().Equipment[0].ID, "") << "a read stores nothing";

    ASSERT_FALSE(base::WriteFileAtomic(svc_.File(), std::string(kPlotBand) + c.gear, 0644));
    const std::string edited = Bytes();
    auto [at, err] = SetPlotGear(svc_, catalogue_, {.Op = "set", .Index = 0, .ID = ana.ID, .Name = "Ana's wedge"});
    if (!c.lands) {
      EXPECT_EQ(at, -1);
      EXPECT_EQ(Msg(err), Msg(ErrPlotGearChanged));
      EXPECT_EQ(Bytes(), edited);
      continue;
    }
    ASSERT_EQ(Msg(err), "");
    const band::File f = Loaded();
    ASSERT_EQ(f.Equipment.size(), 3u);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(f.Equipment[0].Name, "Drum fill");
    EXPECT_EQ(f.Equipment[1].Name, "Ana's wedge");
    // The ids shown are the ones stored, and the new piece's is its own.
    EXPECT_EQ(f.Equipment[1].ID, ana.ID);
    EXPECT_EQ(f.Equipment[2].ID, amp.ID);
    EXPECT_FALSE(f.Equipment[0].ID.empty());
    EXPECT_NE(f.Equipment[0].ID, ana.ID);
    EXPECT_NE(f.Equipment[0].ID, amp.ID);
  }
}


// Stored under the id a page was shown for it, then taken off through the
// page, a piece written again the same way by hand is named anew: the edit
// a page sends for the one taken off is refused, not made to this one.
TEST_F(PlotTest, AHandWrittenPieceWrittenAgainIsNamedAnew) {
  Use(std::string(kPlotBand) + std::string(kHandGear));
  band::File shown = Loaded();
  ensureIDs(shown);
  const band::Equipment ana = shown.Equipment[0];
  ASSERT_EQ(Msg(SetPlotGear(svc_, catalogue_, {.Op = "remove", .ID = ana.ID}).second), "");

  band::File f = Loaded();
  band::Equipment again = ana;
  again.ID.clear();
  f.Equipment.insert(f.Equipment.begin(), again);
  ASSERT_EQ(svc_.Write(f), base::Error{});
  const std::string before = Bytes();
  auto [at, err] = SetPlotGear(svc_, catalogue_, {.Op = "set", .Index = 0, .ID = ana.ID, .Name = "Ana's wedge"});
  EXPECT_EQ(at, -1);
  EXPECT_EQ(Msg(err), Msg(ErrPlotGearChanged));
  EXPECT_EQ(Bytes(), before);
}

}  // namespace
}  // namespace tovanel::stage::floor
