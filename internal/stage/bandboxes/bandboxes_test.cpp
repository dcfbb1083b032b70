/*
 * Runs the band's stage box functions against a real band file and a real venue file, and reads
 * both back to see what was saved. The fixture starts from a band with one box of its own, and
 * Plan() writes a venue whose floorplan has six drops, with or without a stage area. Tests then
 * mark boxes as brought, which changes the band file, and place them, which changes the floorplan;
 * placing needs the box marked first. Refusals are checked by comparing the files' bytes before
 * and after. The last tests follow the result into the floorplan page, the cables page and the
 * printed sheet, which is read back with pdftotext.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/band/cards.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/stage/bandboxes/bandboxes.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/views/floorview.h"

namespace tovanel::stage::bandboxes {
namespace {

using J = base::Json;

// A band with its own SD8 on A1, cabled to Ana's vocal; the box stays at
// home until a test says otherwise.
constexpr const char* kBroughtBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: keys
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1}
stage_boxes:
  - {name: Ours, port: A, chain: 1, model: SD8}
)";

// The venue's plan: A1 drawn where the band's box would stand, three of
// the venue's boxes on B, one on C, the console and Ana placed.
constexpr const char* kBroughtDrops = R"(
  {"id": "a1", "label": "Front", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
   "at": {"x": 0.4, "y": 0.4}},
  {"id": "b1", "label": "Left", "port": "B", "chain": 1, "model": "SD16", "first": 1, "last": 16,
   "where": "stage left", "at": {"x": 0.1, "y": 0.2}},
  {"id": "b2", "label": "Right", "port": "B", "chain": 2, "model": "SD8", "first": 17, "last": 24, "out_first": 9},
  {"id": "b3", "label": "Rear", "port": "B", "chain": 3, "model": "SD8", "first": 25, "last": 32},
  {"id": "b4", "label": "Far", "port": "B", "chain": 4, "model": "SD8", "first": 33, "last": 40},
  {"id": "c1", "label": "Booth", "port": "C", "chain": 1, "model": "SD8", "first": 1, "last": 8})";

// The stage area: its front edge from (0.2, 0.3) to (0.8, 0.3), so the
// plot's origin is (0.5, 0.3), 6 m across is 1200 px to the left and
// 4 m in is 375 px down.
constexpr const char* kBroughtStage = R"(
  "areas": [{"id": "s", "kind": "stage", "label": "Main stage",
             "points": [{"x": 0.2, "y": 0.3}, {"x": 0.8, "y": 0.3}, {"x": 0.8, "y": 0.6}, {"x": 0.2, "y": 0.6}]}],)";

// Holds the band file and venue list that the tests change through svc_. SetUp loads only the
// band; a test that needs the floorplan calls Plan() itself, so each one chooses whether there is
// a stage area.
class BandBoxes : public stage_test::ServiceTest {
 protected:
  BandBoxes() : ServiceTest("stage-bandboxes") {}
  void SetUp() override { Use(kBroughtBand); }

  // The current venue "Main Hall" with the drops, with or without the
  // stage area.
  void Plan(bool stage, const std::string& seen = "") {
    UseVenues();
    // The stage area and seen are pasted in as text just before "drops", so each has to end with
    // its own comma. Without the stage area there is nothing to take a stage frame from, which is
    // how the refusal to place a box is reached.
    const std::string text = std::string(R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall",
      "floorplan": {"width": 2000, "height": 1250, "units": "m",
      "scale": {"a": {"x": 0, "y": 0.5}, "b": {"x": 1, "y": 0.5}, "meters": 200},
      "console": {"model": "wing", "at": {"x": 0.5, "y": 0.9}},
      "places": {"Trio": {"Ana": {"x": 0.45, "y": 0.4}}},)") +
                             (stage ? kBroughtStage : "") + seen + R"( "drops": [)" + kBroughtDrops + "]}}]}";
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, text, 0640));
  }
  // Answers a copy of what is stored now. A missing floorplan is reported as a failure and gives
  // an empty plan, so the test doesn't read through an empty optional.
  floor::Floorplan Stored() {
    auto v = venues_->Current();
    EXPECT_TRUE(v && v->Floorplan);
    return v && v->Floorplan ? *v->Floorplan : floor::Floorplan{};
  }
  // The venue file as it is on disk, to show that a refused change wrote nothing.
  std::string VenueBytes() {
    auto r = base::ReadFile(venues_->File);
    return r ? *r : "";
  }
  // Points into fp, so the caller keeps the floorplan in a local variable and asks again after
  // replacing it. The plan must have drops. Null means no drop stands there.
  const floor::DropPoint* DropOn(const floor::Floorplan& fp, const std::string& port, int64_t place) {
    for (const auto& d : *fp.Drops) {
      if (d.Port == port && d.Chain == place) return &d;
    }
    return nullptr;
  }
};

TEST_F(BandBoxes, BroughtTakesThePortAnyWayWritten) {
  Plan(false);
  // A lower case port with spaces around it and place 0 have to find the box stored as A at place
  // 1.
  auto box = SetBrought(svc_, " a ", 0, true);
  ASSERT_TRUE(box) << box.error().Message();
  EXPECT_EQ(box->Name, "Ours");
  EXPECT_EQ(box->Port, "A");
  EXPECT_EQ(box->Chain, 1);
  EXPECT_TRUE(box->Brought);
  // The box was in the band file already, so it is changed in place and nothing is copied from the
  // plan's A1, whose label is Front.
  ASSERT_EQ(Loaded().StageBoxes.size(), 1u);
  EXPECT_TRUE(Loaded().StageBoxes[0].Brought);
  EXPECT_EQ(Loaded().StageBoxes[0].First, 1) << "the box list is stored as the band file reads it";

  // Taking the mark off leaves the box in the band file; only the flag changes.
  box = SetBrought(svc_, "A", 1, false);
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->Brought);
  EXPECT_FALSE(Loaded().StageBoxes[0].Brought);
}

TEST_F(BandBoxes, ABoxOnlyThePlanHasJoinsTheBandFile) {
  Plan(false);
  // The band file has nothing on B, so B1 and B2 come along with B3. Copying B3 alone would leave
  // a chain that starts at its third box.
  auto box = SetBrought(svc_, "B", 3, true);
  ASSERT_TRUE(box) << box.error().Message();
  EXPECT_EQ(box->Name, "Rear");
  EXPECT_TRUE(box->Brought);
  const band::File f = Loaded();
  struct Want {
    std::string name, port, model, where;
    int64_t chain, first, last, outFirst;
    bool brought;
  };
  // Sorted by port and then place, with the plan's fields carried over, such as B2's out_first 9.
  // Only the box asked for is marked as brought.
  const std::vector<Want> want = {
      {"Ours", "A", "SD8", "", 1, 1, 8, 0, false},
      {"Left", "B", "SD16", "stage left", 1, 1, 16, 0, false},
      {"Right", "B", "SD8", "", 2, 17, 24, 9, false},
      {"Rear", "B", "SD8", "", 3, 25, 32, 0, true},
  };
  ASSERT_EQ(f.StageBoxes.size(), want.size()) << "B4 lies past the place asked for, C is another port";
  for (size_t i = 0; i < want.size(); ++i) {
    const band::StageBox& b = f.StageBoxes[i];
    const Want& w = want[i];
    EXPECT_EQ(b.Name, w.name) << i;
    EXPECT_EQ(b.Port, w.port) << i;
    EXPECT_EQ(b.Chain, w.chain) << i;
    EXPECT_EQ(b.Model, w.model) << i;
    EXPECT_EQ(b.Where, w.where) << i;
    EXPECT_EQ(b.First, w.first) << i;
    EXPECT_EQ(b.Last, w.last) << i;
    EXPECT_EQ(b.OutFirst, w.outFirst) << i;
    EXPECT_EQ(b.Brought, w.brought) << i;
  }

  // Now in the band file, B2 is marked without copying anything again.
  box = SetBrought(svc_, "b", 2, true);
  ASSERT_TRUE(box);
  // Still four boxes: a second copy of B1 and B2 would make it six.
  EXPECT_EQ(Loaded().StageBoxes.size(), want.size());
  EXPECT_TRUE(Loaded().StageBoxes[2].Brought);
}

TEST_F(BandBoxes, BroughtRefusals) {
  // Keeps the bytes of the saved band file, so each refusal below can be checked against the file
  // itself.
  const std::string bytes = UseSaved(kBroughtBand);
  Plan(false);
  struct Case {
    std::string port;
    int64_t place;
    std::string error;
  } cases[] = {
      {"C", 2, "there's no stage box on AES50 C at place 2"},
      {"b", 5, "there's no stage box on AES50 B at place 5"},
      {"D", -1, "there's no stage box on AES50 D at place 1"},
  };
  // B at 5 is the telling case: B1 to B4 all lie before it, and none of them may be saved when the
  // box itself doesn't exist. For D at -1 the message says place 1, because the place is raised
  // before the search.
  for (const auto& c : cases) {
    auto box = SetBrought(svc_, c.port, c.place, true);
    ASSERT_FALSE(box) << c.port;
    EXPECT_EQ(box.error().Message(), c.error);
    EXPECT_EQ(Bytes(), bytes) << "nothing saved";
  }
  // B1 is only on the plan, so without the venue list it can't be found and gets the same words as
  // a box that never existed.
  svc_.Venues.reset();
  auto box = SetBrought(svc_, "B", 1, true);
  ASSERT_FALSE(box) << "no venue list: only the band file's boxes";
  EXPECT_EQ(box.error().Message(), "there's no stage box on AES50 B at place 1");
}

TEST_F(BandBoxes, PlacingOnThePlot) {
  Plan(true);
  ASSERT_TRUE(SetBrought(svc_, "A", 1, true));
  ASSERT_TRUE(SetBrought(svc_, "B", 2, true));
  // Marking a box that is brought already is no error.
  ASSERT_TRUE(SetBrought(svc_, "A", 1, true));

  // A1's drop moves, keeping its id and label; at 0, 0 it stands at the
  // origin on the stage area's front edge.
  ASSERT_EQ(PlaceBandBox(svc_, "a", 1, 0, 0), base::Error{});
  floor::Floorplan fp = Stored();
  const floor::DropPoint* a1 = DropOn(fp, "A", 1);
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->ID, "a1");
  EXPECT_EQ(a1->Label, "Front");
  EXPECT_EQ(a1->At, (floor::Point{0.5, 0.3}));

  // x runs from the middle of the front edge: 3 m is the stage's side,
  // 2 m in is halfway back.
  ASSERT_EQ(PlaceBandBox(svc_, "B", 2, 3, 2), base::Error{});
  fp = Stored();
  const floor::DropPoint* b2 = DropOn(fp, "B", 2);
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->ID, "b2");
  // Traced through the stage area: 3 m at 200 px per metre is 600 px, or 0.3 of the 2000 px width,
  // so x is 0.5 - 0.3 = 0.2. 2 m at 93.75 px per metre is 187.5 px, or 0.15 of the 1250 px height,
  // so y is 0.3 + 0.15 = 0.45.
  EXPECT_EQ(b2->At, (floor::Point{0.2, 0.45}));
  // Still the plan's six drops: both boxes were moved, and none was added.
  EXPECT_EQ(fp.Drops->size(), 6u);

  // The page reads the places back on the plot.
  auto page = views::BandCablesPage(svc_);
  ASSERT_TRUE(page) << page.error().Message();
  // The way back from the floorplan to the plot: the stored 0.2, 0.45 has to come out as the 3 m
  // and 2 m that were sent.
  for (const views::BandCabBox& b : page->Boxes) {
    if (b.Port == "A" && b.Chain == 1) {
      EXPECT_EQ(b.At, (floor::PlotPoint{0, 0}));
    }
    if (b.Port == "B" && b.Chain == 2) {
      EXPECT_EQ(b.At, (floor::PlotPoint{3, 2}));
    }
  }
}

TEST_F(BandBoxes, PlacingABoxThePlanLacksDrawsIt) {
  // The band's C2 has no drop on the plan, so placing it makes a new one. Its name is left open,
  // to try one that is taken and one that is free.
  const auto band = [](const std::string& name) {
    return R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians: [{name: Ana, role: keys}]
stage_boxes:
  - {name: Mine, port: C, chain: 1, model: SD8}
  - {name: )" +
           name + R"(, port: C, chain: 2, model: SD16, where: riser, brought: true}
)";
  };
  // The new drop passes the plan's box checks: the venue's C1 is already
  // called Booth.
  Use(band("booth"));
  Plan(true);
  const std::string before = VenueBytes();
  // "booth" clashes with the venue's "Booth", so labels are compared without regard to case. The
  // drop is refused and the venue file keeps its bytes.
  EXPECT_EQ(PlaceBandBox(svc_, "C", 2, 0, 0).Message(), "there's already a stage box called Booth");
  EXPECT_EQ(VenueBytes(), before);

  // Only the band changes; the venue is the same as in the refused try, so the name alone makes
  // the difference.
  Use(band("Rack"));
  ASSERT_EQ(PlaceBandBox(svc_, "C", 2, -3, 4), base::Error{});
  const floor::Floorplan fp = Stored();
  const floor::DropPoint* c2 = DropOn(fp, "C", 2);
  ASSERT_TRUE(c2);
  EXPECT_FALSE(c2->ID.empty()) << "a new drop gets an id";
  EXPECT_EQ(c2->Label, "Rack");
  EXPECT_EQ(c2->Model, "SD16");
  EXPECT_EQ(c2->Where, "riser");
  // C1 is an SD8 and takes inputs 1 to 8, so the 16 inputs of the SD16 behind it run from 9 to 24.
  EXPECT_EQ(c2->First, 9) << "after the band's C1, as the band file packs them";
  EXPECT_EQ(c2->Last, 24);
  EXPECT_EQ(c2->Use, "");
  // -3 m adds 0.3 to the middle at 0.5, and the full depth of 4 m adds 375 of 1250 px, or 0.3, to
  // the front edge at 0.3.
  EXPECT_EQ(c2->At, (floor::Point{0.8, 0.6})) << "3 m the other way from the middle, at the back";
}

TEST_F(BandBoxes, PlacingRefusals) {
  const std::string kNotBrought =
      "only a box the band brings is placed on the stage plot: the venue's are placed on the floorplan";
  Plan(false);
  // A1 is marked so that the last case gets past the check for a brought box and reaches the one
  // for the stage area.
  ASSERT_TRUE(SetBrought(svc_, "A", 1, true));
  // Taken after SetBrought and before the first refusal; marking a box writes the band file, not
  // this one.
  const std::string before = VenueBytes();
  struct Case {
    std::string name, port;
    int64_t place;
    std::string error;
  } cases[] = {
      {"the venue's box", "B", 1, kNotBrought},
      {"no box there at all", "C", 3, kNotBrought},
      {"place 0 is no place", "A", 0, kNotBrought},
      {"no stage area", "A", 1,
       "draw the stage area in Edit floorplan first, so the plot knows where the stage is in the room"},
  };
  // The venue's B1 is drawn on the plan but isn't in the band file, so it gets the same refusal as
  // C3, which is in neither.
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceBandBox(svc_, c.port, c.place, 1, 1).Message(), c.error) << c.name;
    EXPECT_EQ(VenueBytes(), before) << c.name << ": nothing saved";
  }
  // The venue list is asked for before the box is looked up, so this message comes first.
  svc_.Venues.reset();
  EXPECT_EQ(PlaceBandBox(svc_, "A", 1, 1, 1).Message(),
            "the room's floorplan needs the venue list (assistant.journal)");
}

TEST_F(BandBoxes, TheNoticeOnceSeen) {
  Plan(false);
  ASSERT_TRUE(SetBrought(svc_, "A", 1, true));
  auto view = views::FloorplanPage(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ((*view)["band_notice"], true) << "the band's box is cabled to Ana's vocal";

  // An unknown name is refused with the name in quotes, and the plan's list of seen notices stays
  // empty.
  EXPECT_EQ(SeenNotice(svc_, "tips").Message(), R"(no notice "tips")");
  EXPECT_TRUE(Stored().Seen.empty());
  ASSERT_EQ(SeenNotice(svc_, "band-cables"), base::Error{});
  // Seeing the notice again is no error and adds no second entry.
  ASSERT_EQ(SeenNotice(svc_, "band-cables"), base::Error{});
  EXPECT_EQ(Stored().Seen, std::vector<std::string>{"band-cables"}) << "noted once";
  view = views::FloorplanPage(svc_);
  ASSERT_TRUE(view);
  // Once seen, the key is left out of the page's view altogether, not set to false.
  EXPECT_FALSE(view->contains("band_notice"));
  EXPECT_EQ((*view)["band_runs"], 2) << "the runs are still the band's";

  svc_.Venues.reset();
  EXPECT_EQ(SeenNotice(svc_, "band-cables"), base::Error{}) << "nowhere to note it";
  // A wrong name is still refused without a venue list, although a right one is quietly accepted.
  EXPECT_EQ(SeenNotice(svc_, "tips").Message(), R"(no notice "tips")");
}

// The printed sheet, read back the way a person reads it.
std::string BandSheetText(const std::string& dir, const std::string& pdf) {
  const std::string path = (std::filesystem::path(dir) / "cables.pdf").string();
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before pdftotext opens it. A second call in the same test overwrites the first sheet.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << pdf;
  std::string out;
  // Needs pdftotext on the machine. Without it the shell starts but prints nothing to the pipe,
  // the text comes back empty, and the searches in it fail. -layout keeps words of one row on one
  // line, and the final dash sends the text to the pipe.
  FILE* p = popen(("pdftotext -layout '" + path + "' -").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  // Reads until fread returns 0 and appends only the n bytes just read, as the last block is
  // usually shorter than the buffer.
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  pclose(p);
  return out;
}

TEST_F(BandBoxes, TheBandsSheetPrinted) {
  Plan(true);
  // The sheet lists the band's cables, so the box has to be brought before it has rows to print.
  ASSERT_TRUE(SetBrought(svc_, "A", 1, true));
  auto sheet = views::BandCableSheet(svc_);
  ASSERT_TRUE(sheet) << sheet.error().Message();
  EXPECT_EQ(sheet->Title, "Stage plot · cables to pull");
  EXPECT_EQ(sheet->Band, "Trio");
  EXPECT_EQ(sheet->Room, "Main Hall");
  // ASSERT, because the searches in the printed text below look for these two cables: Cat 5e for
  // the link and XLR for the vocal.
  ASSERT_EQ(sheet->Rows.size(), 2u) << "the AES50 link to the band's box and Ana's vocal";
  auto pdf = band::PrintCables(*sheet, {.Paper = "a4"});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string text = BandSheetText(tmp_.Dir(), *pdf);
  EXPECT_NE(text.find("Stage plot · cables to pull"), std::string::npos) << text;
  EXPECT_NE(text.find("Trio · Lengths along each cable's route"), std::string::npos) << text;
  EXPECT_NE(text.find("AES50 Cat 5e"), std::string::npos) << text;
  EXPECT_NE(text.find("XLR"), std::string::npos) << text;

  // A venue without a floorplan: the empty text and the note.
  ASSERT_FALSE(
      base::WriteFileAtomic(venues_->File, R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall"}]})", 0640));
  // The box is still brought, but without a floorplan its cables have no route to measure. The
  // sheet is made all the same and prints a hint in place of the rows.
  sheet = views::BandCableSheet(svc_);
  ASSERT_TRUE(sheet);
  pdf = band::PrintCables(*sheet, {.Paper = "a4"});
  ASSERT_TRUE(pdf);
  const std::string empty = BandSheetText(tmp_.Dir(), *pdf);
  EXPECT_NE(empty.find("Trio · Place the stage boxes on the floorplan to see the lengths"), std::string::npos) << empty;
  EXPECT_NE(empty.find("No band cables yet"), std::string::npos) << empty;

  svc_.SetBandFile("");
  EXPECT_FALSE(views::BandCableSheet(svc_)) << "no band file, no band's sheet";
}

}  // namespace
}  // namespace tovanel::stage::bandboxes
