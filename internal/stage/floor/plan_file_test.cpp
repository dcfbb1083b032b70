/*
 * Checks the floorplan file from both ends: which bytes ParsePlan refuses and in what words,
 * whether the text PlanFileJSON writes reads back unchanged, and what ExportPlanOf takes out of a
 * stored floorplan. The parser tests work on text alone. The export test goes through a service
 * with a venue list, stores a plan in two edits and then compares the exported copy with it.
 * Refusals are compared by their full message, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {
namespace {

// The body is spliced in after the size, so it has to begin with its own comma, as in `, "items":
// {}`. An empty body gives a plan that parses.
std::string PlanText(std::string_view body) {
  return stage_test::FileText("tovanel-floorplan", R"("width": 2000, "height": 1250)", body);
}

TEST(ParsePlan, Refusals) {
  // The two lists sit on either side of the limit on gear: 400 pieces must parse and 401 must not.
  // The comma goes before each piece but the first, which keeps the list valid JSON.
  std::string items400;
  for (int i = 0; i < 400; ++i) items400 += std::string(i ? "," : "") + R"({"kind": "wedge"})";
  const std::string items401 = items400 + R"(, {"kind": "wedge"})";
  // Several rows fix the order of the checks. A stage plot of version 7 is told where it belongs,
  // not that it is too new, so the format is judged before the version; a version 2 file without a
  // size is called newer, so the version is judged before the size. Paths in the messages carry no
  // list index: the bad x is in the second item, yet reads items.at.x. The offset in the base64
  // message counts from zero, so the $ in "ab$d" is byte 2.
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"good", PlanText(""), ""},
      {"not JSON", "{", "that file isn't a floorplan: it isn't JSON Tovanel can read"},
      {"a number", "12", "that file isn't a floorplan: it isn't JSON Tovanel can read"},
      {"version as text", R"({"format": "tovanel-floorplan", "version": "1"})",
       "that file isn't a floorplan: it isn't JSON Tovanel can read"},
      {"version 1.5", R"({"format": "tovanel-floorplan", "version": 1.5})",
       "that file isn't a floorplan: it isn't JSON Tovanel can read"},
      {"stage plot", R"({"format": "tovanel-stageplot", "version": 7})",
       "that's a stage plot file: import it on the Stage page's stage plot"},
      {"other case", R"({"format": "Tovanel-Floorplan", "version": 1})",
       "that file isn't a floorplan exported from Tovanel"},
      {"null", "null", "that file isn't a floorplan exported from Tovanel"},
      {"newer", R"({"format": "tovanel-floorplan", "version": 2})",
       "that floorplan was made by a newer Tovanel (format version 2): update Tovanel to open it"},
      {"no version", R"({"format": "tovanel-floorplan"})",
       "that floorplan file has no version: it wasn't exported from Tovanel"},
      {"negative version", R"({"format": "tovanel-floorplan", "version": -1})",
       "that floorplan file has no version: it wasn't exported from Tovanel"},
      {"width as text", R"({"format": "tovanel-floorplan", "version": 1, "width": "2000"})",
       "that floorplan file is damaged: width should be a int"},
      {"width 1.5", R"({"format": "tovanel-floorplan", "version": 1, "width": 1.5})",
       "that floorplan file is damaged: width should be a int"},
      {"x as text", PlanText(R"(, "items": [{"at": {"x": 0.5}}, {"at": {"x": "0.5"}}])"),
       "that floorplan file is damaged: items.at.x should be a float64"},
      {"items an object", PlanText(R"(, "items": {})"),
       "that floorplan file is damaged: items should be a []stage.PlanItem"},
      {"data a number", PlanText(R"(, "photo": {"type": "image/png", "data": 5})"),
       "that floorplan file is damaged: photo.data should be a []uint8"},
      {"places a list", PlanText(R"(, "places": [])"),
       "that floorplan file is damaged: places should be a map[string]map[string]stage.Point"},
      {"a person's point", PlanText(R"(, "places": {"Trio": {"Ana": [1]}})"),
       "that floorplan file is damaged: places.Trio.Ana should be a stage.Point"},
      {"a box's label", PlanText(R"(, "items": [{"box": {"label": 1}}])"),
       "that floorplan file is damaged: items.box.label should be a string"},
      {"bad base64", PlanText(R"(, "photo": {"type": "image/png", "data": "ab$d"})"),
       "that floorplan file is damaged: illegal base64 data at input byte 2"},
      {"width 20000", R"({"format": "tovanel-floorplan", "version": 1, "width": 20000, "height": 1})", ""},
      {"width 20001", R"({"format": "tovanel-floorplan", "version": 1, "width": 20001, "height": 1})",
       "that floorplan file has no size"},
      {"width 0", R"({"format": "tovanel-floorplan", "version": 1, "width": 0, "height": 1})",
       "that floorplan file has no size"},
      {"400 items", PlanText(R"(, "items": [)" + items400 + "]"), ""},
      {"401 items", PlanText(R"(, "items": [)" + items401 + "]"), "that floorplan has more than 400 pieces of gear"},
      {"empty photo", PlanText(R"(, "photo": {"type": "image/png", "data": ""})"),
       "that floorplan file's photo is damaged"},
      {"document photo", PlanText(R"(, "photo": {"type": "application/pdf", "data": "AAAA"})"),
       "that floorplan file's photo is damaged"},
      {"null photo", PlanText(R"(, "photo": null, "unknown": [1, 2])"), ""},
  };
  for (const auto& c : cases) {
    auto got = ParsePlan(c.bytes);
    // A parsed file counts as the empty message, so the rows with an empty want are the ones that
    // must succeed, and one comparison serves both outcomes.
    EXPECT_EQ(got ? "" : got.error().Message(), c.want) << c.name;
  }
}

TEST(ParsePlan, SizeEdge) {
  // The limit is a little over 55 × 1,048,576 = 57,671,680 bytes, so the 55 MB in the message is a
  // rounded figure. Changing the constant means looking at that wording as well.
  EXPECT_EQ(kMaxPlanFileBytes, 58'021'205u);
  stage_test::ExpectSizeEdge(PlanText(""), kMaxPlanFileBytes, ParsePlan,
                             "that file is too big for a floorplan: the most is 55 MB");
}

TEST(ParsePlan, WrittenFileReadsBack) {
  PlanFile f{.Format = "tovanel-floorplan", .Version = 1, .Exported = "2026-12-17T10:00:00Z", .Room = "Hall",
             .Units = "m", .Width = 1600, .Height = 900};
  f.Scale = FloorScale{.A = {0.1, 0.2}, .B = {0.3, 0.4}, .Meters = 5};
  f.Areas.push_back({.ID = "a1", .Kind = "stage", .Points = {{0, 0}, {1, 0}, {1, 1}}, .Front = 2});
  f.Items.push_back({.ID = "item1", .Kind = "sd16", .At = {0.5, 0.5}, .Angle = 90, .Box = PlanBoxRef{"A1", "SD16"}});
  f.Cables.push_back({.Kind = "xlr", .From = "item1", .To = "item1", .Bends = {{0.2, 0.2}}});
  f.Boxes.push_back({.Label = "A1", .Model = "SD16", .At = Point{0.5, 0.5}});
  f.Rooms.push_back({.Name = "Lobby"});
  f.Places["Trio"]["Ana"] = {0.25, 0.75};
  std::string photo;
  // Each byte value from 0 to 255 appears once, so zero bytes, quotes and bytes above 127 have to
  // survive the trip through JSON text.
  for (int i = 0; i < 256; ++i) photo.push_back(static_cast<char>(i));
  // The lengths 254, 255 and 256 leave 2, 0 and 1 bytes over after groups of three, which covers
  // the three ways base64 can end: one padding sign, none, and two.
  for (size_t n : {0u, 1u, 2u}) {
    f.Photo = PlanPhoto{.Type = "image/png", .Data = photo.substr(0, 254 + n)};
    auto back = ParsePlan(PlanFileJSON(f));
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Photo->Data, f.Photo->Data) << n;
    EXPECT_EQ(back->Items[0].Box->Model, "SD16");
    EXPECT_EQ(back->Areas[0].Front, 2);
    EXPECT_EQ(back->Cables[0].Bends.size(), 1u);
    EXPECT_EQ(back->Places["Trio"]["Ana"], (Point{0.25, 0.75}));
    // The lobby was written without a position and must come back without one, not as a point at
    // 0, 0.
    EXPECT_FALSE(back->Rooms[0].At);
  }
  // f still holds the last photo of the loop, so the text has a photo key to look for. The order
  // of the keys is part of what is checked.
  const std::string text = PlanFileJSON(f);
  EXPECT_LT(text.find("\"format\""), text.find("\"version\""));
  EXPECT_LT(text.find("\"rooms\""), text.find("\"photo\""));
}

// The import uses this test of a key to leave such cables in the file behind and to keep the
// plan's own. An input key normally counts, but not one under "Venue mics", and a cable without a
// key never does.
TEST(PlanFile, BandRunKeys) {
  struct Case {
    std::string_view key;
    bool want;
  } cases[] = {{"input:Trio/Ana/Vox", true}, {"receiver:1", true}, {"pa:left", true}, {"pa-power:1", true},
               {"input:Trio/Venue mics/Room", false}, {"", false}, {"power:1", false}};
  for (const auto& c : cases) EXPECT_EQ(bandRunKey(c.key), c.want) << c.key;
}

// SetUp only brings in the venue list and adds no venue, because the test first needs the refusals
// given while there is none.
class PlanExportTest : public stage_test::ServiceTest {
 protected:
  PlanExportTest() : ServiceTest("stage-planfile") {}
  void SetUp() override { UseVenues(); }
};

TEST_F(PlanExportTest, ItemsCablesBoxesAndRooms) {
  // The three refusals come from different states: a service without a venue list, a list with no
  // venue to fall back on, and an id that matches nothing.
  Service bare;
  EXPECT_EQ(ExportPlanOf(bare, "").error().Message(), "the floorplan needs the venue list (assistant.journal)");
  EXPECT_EQ(ExportPlanOf(svc_, "").error().Message(),
            "say which place this is first: what a socket goes to is kept with the place");
  EXPECT_EQ(ExportPlanOf(svc_, "nowhere").error().Message(), "that floorplan isn't here any more");

  auto [v, err] = venues_->Add("Hall", "");
  ASSERT_EQ(err, base::Error{});
  // With Hall added, the empty id finds it. A venue nobody has drawn yet still exports, with the
  // default size and units checked here.
  auto empty = ExportPlanOf(svc_, "");
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(empty->Room, "Hall");
  EXPECT_EQ(empty->Width, 2000);
  EXPECT_EQ(empty->Height, 1250);
  EXPECT_EQ(empty->Units, "ft");
  EXPECT_FALSE(empty->Photo);

  // The first edit stores what the gear of the second one refers to: box d1, which g9 is tied to,
  // and the room on /bus/3, which g4 plays.
  auto [_, e2] = venues_->EditFloorplan("", [](Floorplan& fp) -> base::Error {
    fp.Width = 1000;
    fp.Height = 800;
    fp.Units = "m";
    fp.Drops = std::vector<DropPoint>{{.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD16",
                                       .First = 1, .Last = 16, .At = Point{0.2, 0.2}}};
    fp.Rooms = {{.Mix = "/bus/3", .Name = "Lobby", .At = Point{0.9, 0.9}, .Speakers = {{0.3, 0.3}}},
                {.Mix = "/bus/4", .Name = "Bar"}};
    fp.Places["Trio"]["Ana"] = {0.5, 0.5};
    return {};
  });
  ASSERT_EQ(e2, base::Error{});
  auto [_3, e3] = venues_->EditFloorplan("", [](Floorplan& fp) -> base::Error {
    // Ids of the plan's own kind, set after the gear sync has run once.
    fp.Items = {{.ID = "g7", .Kind = "wedge", .At = {0.1, 0.1}},
                {.ID = "g9", .Kind = "sd16", .At = {0.2, 0.2}, .Box = "d1"},
                {.ID = "g4", .Kind = "speaker", .At = {0.3, 0.3}, .Room = "/bus/3"}};
    // One cable for each outcome: c1 joins two pieces and is exported, c2 ends at a piece that
    // isn't in the plan and is dropped, c3 is a band run and is dropped, and c4 has a key, so its
    // ends are passed on as they stand.
    fp.Cables = {{.ID = "c1", .Kind = "xlr", .From = "g9", .To = "g4"},
                 {.ID = "c2", .Kind = "xlr", .From = "g9", .To = "gone"},
                 {.ID = "c3", .Key = "input:Trio/Ana/Vox", .Kind = "xlr"},
                 {.ID = "c4", .Key = "power:1", .Kind = "power", .From = "x", .To = "y"}};
    return {};
  });
  ASSERT_EQ(e3, base::Error{});

  auto f = ExportPlanOf(svc_, v.ID);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Units, "m");
  EXPECT_EQ(f->Width, 1000);
  // Ana's position was stored above, so an empty map shows that the export leaves people's places
  // out.
  EXPECT_TRUE(f->Places.empty());
  // The count is a minimum and the pieces are looked up by kind, so gear beyond the three set
  // above doesn't break the test.
  ASSERT_GE(f->Items.size(), 3u);
  std::map<std::string, const PlanItem*> byKind;
  for (size_t i = 0; i < f->Items.size(); ++i) {
    // Ids are given afresh by position in the file, so the stored g7, g9 and g4 don't appear in
    // it.
    EXPECT_EQ(f->Items[i].ID, "item" + std::to_string(i + 1));
    byKind[f->Items[i].Kind] = &f->Items[i];
  }
  ASSERT_TRUE(byKind["sd16"]->Box);
  // The box travels by label and model and the room by name, since d1 and /bus/3 mean something
  // only in this venue.
  EXPECT_EQ(byKind["sd16"]->Box->Label, "A1");
  EXPECT_EQ(byKind["speaker"]->Room, "Lobby");
  ASSERT_EQ(f->Cables.size(), 2u);
  EXPECT_EQ(f->Cables[0].ID, "");
  // The cable's ends follow the gear to its new ids; without that, g9 and g4 would point at
  // nothing in the file.
  EXPECT_EQ(f->Cables[0].From, byKind["sd16"]->ID);
  EXPECT_EQ(f->Cables[0].To, byKind["speaker"]->ID);
  EXPECT_EQ(f->Cables[1].Key, "power:1");
  EXPECT_EQ(f->Cables[1].From, "x");
  ASSERT_EQ(f->Boxes.size(), 1u);
  EXPECT_EQ(f->Boxes[0].Model, "SD16");
  // Bar has no position on the plan, so only Lobby is exported.
  ASSERT_EQ(f->Rooms.size(), 1u);
  EXPECT_EQ(f->Rooms[0].Name, "Lobby");
}

}  // namespace
}  // namespace tovanel::stage::floor
