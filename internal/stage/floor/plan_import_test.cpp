/*
 * Imports floorplan files into a hall and checks the report of a preview, the stored plan after an
 * import, and the photo after an edit that fails. SetUp gives each test the same hall, with boxes,
 * gear, cables and a wall already in place. The tests fill in a PlanFile and turn it into text
 * with PlanFileJSON, so the parser is exercised on the way in. Results are read back from the
 * venue list, not taken from the import's answer alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/stage/floor/photo_test_pictures.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {
namespace {

namespace fs = std::filesystem;

// The import refuses a kind that isn't a key here, so gear used in a test file needs an entry.
const std::map<std::string, std::string> kLinks = {
    {"wedge", ""}, {"speaker", "room"}, {"sd16", "box"}, {"mic-stand", "source"}, {"wing", "console"}};

// The size matters to the callers: a stored picture sets the plan's width and height, and two
// sizes give two pictures that can be told apart.
std::string Photo(int w, int h) {
  return photo_test::Png(photo_test::Quadrants(Picture::PixelLayout::kRGB, w, h));
}

class PlanImportTest : public stage_test::ServiceTest {
 protected:
  PlanImportTest() : ServiceTest("stage-planimport") {}
  void SetUp() override {
    Use("band: Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana, sources: [{name: Vox}]}]\n");
    ASSERT_NO_FATAL_FAILURE(AddHall());
    auto [_, e2] = venues_->EditFloorplan("", [](Floorplan& fp) -> base::Error {
      fp.Width = 1000;
      fp.Height = 800;
      // The two boxes match each other in label and model except for case. A file asking for A1
      // SD16 can therefore get either, and must get d1 first.
      fp.Drops = std::vector<DropPoint>{
          {.ID = "d1", .Label = "A1", .Port = "A", .Chain = 1, .Model = "SD16", .First = 1, .Last = 16,
           .At = Point{0.2, 0.2}},
          {.ID = "d2", .Label = "a1", .Port = "B", .Chain = 1, .Model = "sd16", .First = 1, .Last = 16,
           .At = Point{0.4, 0.2}}};
      fp.Slack = CableSlack{.Ends = 1, .Stand = 2};
      fp.Places["Trio"]["Ana"] = {0.5, 0.5};
      fp.Areas = {{.ID = "w1", .Kind = "wall", .Points = {{0, 0}, {1, 0}}}};
      return {};
    });
    ASSERT_EQ(e2, base::Error{});
    auto [_3, e3] = venues_->EditFloorplan("", [](Floorplan& fp) -> base::Error {
      // Added to the list and not assigned, so gear already in the plan stays; the report test
      // counts three pieces in all. Of the cables, c1 is a band run that an import must keep, and
      // c2 is a drawn one that it must replace.
      fp.Items.push_back({.ID = "g1", .Kind = "wedge", .At = {0.1, 0.1}});
      fp.Cables = {{.ID = "c1", .Key = "input:Trio/Ana/Vox", .Kind = "xlr"},
                   {.ID = "c2", .Kind = "xlr", .From = "g1", .To = "g1"}};
      return {};
    });
    ASSERT_EQ(e3, base::Error{});
  }

  // Returns a copy, so a plan read before an import can be compared with one read after it. If
  // there is none, the failure is recorded and an empty plan returned, which spares the caller a
  // null check.
  Floorplan Stored() {
    auto v = venues_->Get(hall_);
    EXPECT_TRUE(v && v->Floorplan);
    return v && v->Floorplan ? *v->Floorplan : Floorplan{};
  }
  // Empty when there is no picture or it can't be read, so a test relying on the bytes should
  // first check that there are some.
  std::string StoredPhoto() {
    auto pic = venues_->FloorplanImage(hall_);
    if (!pic) return "";
    auto b = base::ReadFile(pic->Path);
    return b ? *b : "";
  }

};

// The size differs from the hall's 1000 by 800, so an import that takes it over shows. Photo,
// slack, scale and places are left unset, and each test adds what it needs.
PlanFile Base() {
  return PlanFile{.Format = "tovanel-floorplan", .Version = 1, .Room = "Club", .Width = 1200, .Height = 900};
}

TEST_F(PlanImportTest, ReportLines) {
  PlanFile f = Base();
  // The first two pieces take d1 and d2, which leaves no box for Third. Lobby isn't a room here
  // and Cleo isn't in the band, so those two are unlinked as well. "ana/vox" does find Ana's Vox
  // in spite of its case, and a wedge marked as a console brings no line of its own.
  f.Items = {{.ID = "item1", .Kind = " SD16 ", .Box = PlanBoxRef{"a1", "sd16"}},
             {.ID = "item2", .Kind = "sd16", .Box = PlanBoxRef{"A1", "SD16"}},
             {.ID = "item3", .Kind = "sd16", .Label = "Third", .Box = PlanBoxRef{"A1", "SD16"}},
             {.ID = "item4", .Kind = "speaker", .Label = "Fill", .Room = "Lobby"},
             {.ID = "item5", .Kind = "mic-stand", .Source = "Cleo/Vox/2"},
             {.ID = "item6", .Kind = "mic-stand", .Source = "ana/vox"},
             {.ID = "item7", .Kind = "wedge", .Console = true}};
  // Only the first of these counts as coming from the file: the second ends at a piece that
  // doesn't exist, and the third has a band run's key.
  f.Cables = {{.Kind = "xlr", .From = "item1", .To = "item2"}, {.Kind = "xlr", .From = "item1", .To = "nope"},
              {.Key = "pa:left", .Kind = "speaker"}};
  f.Scale = FloorScale{.A = {0, 0}, .B = {1, 0}, .Meters = 12};
  f.Photo = PlanPhoto{.Type = "image/png", .Data = Photo(40, 30)};
  auto p = ImportPlanInto(svc_, "", PlanFileJSON(f), kLinks, false);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE(p->Applied);
  EXPECT_EQ(p->Room, "Club");
  EXPECT_EQ(p->Lines, (std::vector<std::string>{
                          "Gear: 3 pieces now, 7 pieces from the file",
                          "Walls and areas: 1 now, 0 from the file",
                          "Cables drawn: 1 now, 1 from the file",
                          "The file's photo is added",
                          "The scale comes from the file",
                          "3 pieces arrive not linked yet: link them in their details",
                      }));
  EXPECT_EQ(p->Unlinked, (std::vector<std::string>{"Third (stage box A1 SD16)", "Fill (plays Lobby)",
                                                   "mic-stand (input Cleo · Vox/2)"}));

  f.Items.push_back({.ID = "item8", .Kind = " Big Amp"});
  // Asks for the change this time, to show that one unknown piece stops the whole import: the plan
  // still has its three pieces afterwards.
  auto unknown = ImportPlanInto(svc_, "", PlanFileJSON(f), kLinks, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "that floorplan has gear this Tovanel doesn't know (\" Big Amp\"): update Tovanel to open it");
  EXPECT_EQ(Stored().Items.size(), 3u);

  // A single unlinked piece changes the noun, the verb and the pronouns of the closing line.
  PlanFile one = Base();
  one.Items = {{.ID = "i", .Kind = "mic-stand", .Source = "x/y"}};
  auto single = ImportPlanInto(svc_, "", PlanFileJSON(one), kLinks, false);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->Lines.back(), "1 piece arrives not linked yet: link it in its details");
}

TEST_F(PlanImportTest, ApplyReplacesTheDrawing) {
  PlanFile f = Base();
  f.Items = {{.ID = "item1", .Kind = "sd16", .At = {0.2, 0.2}, .Box = PlanBoxRef{"A1", "SD16"}},
             {.ID = "item2", .Kind = "wedge", .At = {0.3, 0.3}}};
  f.Cables = {{.Kind = "xlr", .From = "item1", .To = "item2"}};
  f.Areas = {{.ID = "s", .Kind = "stage", .Points = {{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}}}};
  // The position differs from that of d1 on purpose: the import takes the box's description but
  // must not move it.
  f.Boxes = {{.Label = "a1", .Model = "sd16", .Where = "stage left", .At = Point{0.9, 0.9}}};
  auto p = ImportPlanInto(svc_, hall_, PlanFileJSON(f), kLinks, true);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->Applied);
  const Floorplan fp = Stored();
  EXPECT_EQ(fp.Width, 1200);
  EXPECT_EQ(fp.Height, 900);
  // SetUp stored slack settings and the file has none, so they must be gone.
  EXPECT_FALSE(fp.Slack);
  EXPECT_FALSE(fp.Scale);
  ASSERT_EQ(fp.Areas.size(), 1u);
  EXPECT_EQ(fp.Areas[0].Kind, "stage");
  // Without places in the file, the plan's stay.
  EXPECT_EQ(fp.Places.at("Trio").at("Ana"), (Point{0.5, 0.5}));
  EXPECT_EQ((*fp.Drops)[0].Where, "stage left");
  EXPECT_EQ((*fp.Drops)[0].At, (Point{0.2, 0.2}));
  // Gear is looked up by id, so other pieces in the stored plan don't matter. The pointers lead
  // into fp, which stays unchanged while they are used.
  std::map<std::string, const FloorItem*> byID;
  for (const auto& it : fp.Items) byID[it.ID] = &it;
  ASSERT_TRUE(byID.contains("f1"));
  // Both boxes match, and the first in the plan's order wins.
  EXPECT_EQ(byID["f1"]->Box, "d1");
  ASSERT_TRUE(byID.contains("f2"));
  EXPECT_FALSE(byID.contains("g1"));
  int band = 0, drawn = 0;
  for (const auto& c : fp.Cables) {
    // The band run must be there exactly once, neither lost nor doubled. The drawn cable must join
    // the new ids, which also shows that c2 with its g1 ends is gone.
    if (c.Key == "input:Trio/Ana/Vox") ++band;
    if (c.Key.empty()) {
      ++drawn;
      EXPECT_EQ(c.From, "f1");
      EXPECT_EQ(c.To, "f2");
    }
  }
  EXPECT_EQ(band, 1);
  EXPECT_EQ(drawn, 1);

  // An empty places object clears them.
  std::string text = PlanFileJSON(Base());
  // The import above left the places alone although its struct held an empty map, so an empty
  // object has to be written into the text by hand, just before the last brace.
  text.insert(text.rfind('}'), R"(, "places": {})");
  ASSERT_TRUE(ImportPlanInto(svc_, hall_, text, kLinks, true));
  EXPECT_TRUE(Stored().Places.empty());
}

TEST_F(PlanImportTest, AFailedEditPutsThePreviousPhotoBack) {
  const std::string first = Photo(40, 30);
  auto [v, prepared, err] = venues_->SetFloorplanPicture(hall_, first);
  ASSERT_EQ(err, base::Error{});
  // The stored bytes are kept for the comparison, not the ones handed in, so it holds even if
  // storing a picture changes them.
  const std::string stored = StoredPhoto();
  ASSERT_FALSE(stored.empty());
  const Floorplan before = Stored();

  // The hook runs inside the edit, after the photo has been changed, and stays set for both cases.
  svc_.State<ImportEditHook>().Fail = [] { return base::NewError("the plan changed meanwhile"); };
  // Covers the two ways an import changes a photo: putting another in its place and taking it
  // away.
  struct Case {
    std::string name;
    std::optional<PlanPhoto> photo;
  } cases[] = {
      {"a new photo", PlanPhoto{.Type = "image/png", .Data = Photo(64, 48)}},
      {"no photo in the file", std::nullopt},
  };
  for (const auto& c : cases) {
    PlanFile f = Base();
    f.Photo = c.photo;
    auto got = ImportPlanInto(svc_, hall_, PlanFileJSON(f), kLinks, true);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), "the plan changed meanwhile") << c.name;
    const Floorplan after = Stored();
    EXPECT_EQ(after.Image, before.Image) << c.name;
    EXPECT_EQ(after.Width, before.Width) << c.name;
    EXPECT_EQ(after.Height, before.Height) << c.name;
    EXPECT_EQ(StoredPhoto(), stored) << c.name;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(venues_->FloorplanDir())) files.push_back(e.path().filename());
    // The folder must hold the earlier picture and nothing else, so a new picture left behind by
    // the failed import would show up here.
    EXPECT_EQ(files, std::vector<std::string>{before.Image}) << c.name;
  }

  // Once the edit lands, the file's photo stays.
  svc_.State<ImportEditHook>().Fail = nullptr;
  PlanFile f = Base();
  f.Photo = PlanPhoto{.Type = "image/png", .Data = Photo(64, 48)};
  ASSERT_TRUE(ImportPlanInto(svc_, hall_, PlanFileJSON(f), kLinks, true));
  EXPECT_NE(StoredPhoto(), stored);
  // The width comes from the picture, not from the 1200 in the file.
  EXPECT_EQ(Stored().Width, 64);
}

}  // namespace
}  // namespace tovanel::stage::floor
