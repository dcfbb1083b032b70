/*
 * Runs saving, listing, reading and deleting of plan versions against real files in a temporary
 * folder, and pins the exact wording of refusals. The fixture starts with a band file alone, so
 * versions land beside it; adding a venue list moves them beside venues.json. Some tests write
 * version files by hand, which makes the header's field names and the file naming part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/files.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/saved.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor {
namespace {

namespace fs = std::filesystem;

// Its two gear entries are what a received version's Items must count.
constexpr std::string_view kPlot =
    R"({"format": "tovanel-stageplot", "version": 1, "band": "Trio", "stage": {"width_m": 6, "depth_m": 4},
        "gear": [{"name": "W"}, {"name": "X"}]})";

class SavedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    band_ = (fs::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(band_) << "band: Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana}]\n";
    svc_.SetBandFile(band_);
  }
  // The venue list gets a subfolder of its own, so versions found beside it cannot be confused
  // with ones kept beside the band file.
  void WithVenues() {
    venues_ = std::make_shared<floor::Venues>();
    fs::create_directories(fs::path(tmp_.Dir()) / "v");
    venues_->File = (fs::path(tmp_.Dir()) / "v" / "venues.json").string();
    svc_.Venues = venues_;
  }
  // No error becomes an empty string, so success and refusal can share one expected column.
  std::string Msg(const base::Error& e) { return e ? e.Message() : ""; }

  testkit::TempDir tmp_{"stage-saved"};
  std::string band_;
  std::shared_ptr<floor::Venues> venues_;
  Service svc_;
};

TEST_F(SavedTest, Names) {
  const std::string sixty(60, 'n');
  struct Case {
    std::string name, want, kept;
  } own[] = {
      {"  Sunday layout ", "", "Sunday layout"},
      {sixty, "", sixty},
      {sixty + "é", "name it, in under 60 characters: \"Sunday layout\", \"Christmas\"", ""},
      {"   ", "name it, in under 60 characters: \"Sunday layout\", \"Christmas\"", ""},
  };
  for (const auto& c : own) {
    auto got = SavePlanVersion(svc_, "stageplot", c.name);
    EXPECT_EQ(got ? "" : Msg(got.error()), c.want) << c.name;
    if (got) {
      EXPECT_EQ(got->Name, c.kept);
      EXPECT_EQ(got->Scope, "Trio");
      // The band file has a musician but no gear, so a musician does not count as an item.
      EXPECT_EQ(got->Items, 0);
      EXPECT_TRUE(got->ID.starts_with("stageplot-"));
    }
  }
  // 70 characters, past the limit. A received name is shortened where one's own is refused, and
  // the cut falls between whole letters: 56 a's, one é and the ellipsis remain.
  const std::string seventy = std::string(56, 'a') + "éé" + std::string(12, 'b');
  auto received = SavePlanFileVersion(svc_, "stageplot", seventy, kPlot);
  ASSERT_TRUE(received) << received.error().Message();
  EXPECT_EQ(received->Name, std::string(56, 'a') + "é…");
  EXPECT_EQ(received->Items, 2);
  EXPECT_EQ(Msg(SavePlanFileVersion(svc_, "stageplot", " ", kPlot).error()), "name it");
  EXPECT_EQ(Msg(SavePlanFileVersion(svc_, "plot", "x", kPlot).error()), "keep a floorplan or a stage plot");
  EXPECT_EQ(Msg(SavePlanVersion(svc_, "plot", "x").error()), "save a floorplan or a stage plot");
  // The file's own format is checked against the kind asked for, so a stage plot cannot be kept as
  // a floorplan.
  EXPECT_EQ(Msg(SavePlanFileVersion(svc_, "floorplan", "x", kPlot).error()),
            "that's a stage plot file: import it on the Stage page's stage plot");
}

TEST_F(SavedTest, ListLoadDelete) {
  // This save also creates the saved-plans folder; the streams below could not open their files
  // without it.
  auto a = SavePlanFileVersion(svc_, "stageplot", "A", kPlot);
  ASSERT_TRUE(a);
  const std::string dir = (fs::path(tmp_.Dir()) / "saved-plans").string();
  // Strays never stop a listing; a version's header is all a listing reads.
  std::ofstream(dir + "/stageplot-1.json") << "{not json";
  std::ofstream(dir + "/stageplot-2.json.tmp") << "{}";
  // Cut off inside the embedded file: the header still lists, but reading the version below
  // reports damage.
  std::ofstream(dir + "/stageplot-3.json")
      << R"({"id":"stageplot-3","name":"Old","kind":"stageplot","saved":"2020-01-01T00:00:00Z","items":4,"file":{"x":)";
  // The file name says stageplot and the header says floorplan, so it stays out of the list.
  std::ofstream(dir + "/stageplot-4.json")
      << R"({"id":"stageplot-4","name":"F","kind":"floorplan","saved":"2020-01-01T00:00:00Z","items":4,"file":{}})";
  auto list = PlanVersions(svc_, "stageplot");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The version just saved comes before the one dated 2020.
  EXPECT_EQ((*list)[0].ID, a->ID);
  EXPECT_EQ((*list)[1].Name, "Old");
  EXPECT_EQ((*list)[1].Items, 4);

  auto file = PlanVersionFile(svc_, "stageplot", a->ID);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_TRUE(ParseStagePlot(*file));
  EXPECT_EQ(Msg(PlanVersionFile(svc_, "stageplot", "stageplot-3").error()), "that saved version is damaged");

  // Ids refused by their form: a path, an extension, a capital, 31 digits and another kind's
  // prefix. The message differs from the one for a well-formed id whose file is gone.
  const std::vector<std::string> bad = {"stageplot-../x", "stageplot-1.json", "Stageplot-1",
                                       "stageplot-" + std::string(31, '1'), "floorplan-1"};
  for (const auto& id : bad) {
    EXPECT_EQ(Msg(PlanVersionFile(svc_, "stageplot", id).error()), "there's no saved version like that") << id;
    EXPECT_EQ(Msg(DeletePlanVersion(svc_, "stageplot", id)), "there's no saved version like that") << id;
  }
  EXPECT_EQ(Msg(PlanVersionFile(svc_, "floorplan", a->ID).error()), "there's no saved version like that");
  EXPECT_EQ(Msg(DeletePlanVersion(svc_, "stageplot", a->ID)), "");
  EXPECT_EQ(Msg(DeletePlanVersion(svc_, "stageplot", a->ID)), "that saved version is gone");
  EXPECT_EQ(Msg(PlanVersionFile(svc_, "stageplot", a->ID).error()), "that saved version is gone");
}

// The limit of 50 counts the versions in view, not the files in the folder, which holds 100 here.
TEST_F(SavedTest, FiftyInView) {
  WithVenues();
  auto [hall, e1] = venues_->Add("Hall", "");
  ASSERT_EQ(e1, base::Error{});
  const std::string dir = (fs::path(tmp_.Dir()) / "v" / "saved-plans").string();
  ASSERT_EQ(base::EnsureDir(dir, 0750), base::Error{});
  for (int i = 0; i < 50; ++i) {
    std::ofstream(dir + "/floorplan-" + std::to_string(100 + i) + ".json")
        << R"({"id":"x","name":"n","kind":"floorplan","scope":")" << hall.ID
        << R"(","saved":"2020-01-01T00:00:00Z","items":0,"file":{}})";
    // The scope names another band, yet these count in full: stage plots are not narrowed by
    // scope.
    std::ofstream(dir + "/stageplot-" + std::to_string(100 + i) + ".json")
        << R"({"id":"x","name":"n","kind":"stageplot","scope":"Other","saved":"2020-01-01T00:00:00Z","items":0,"file":{}})";
  }
  EXPECT_EQ(PlanVersions(svc_, "floorplan")->size(), 50u);
  EXPECT_EQ(Msg(SavePlanVersion(svc_, "floorplan", "Sunday").error()),
            "there are 50 saved versions already: delete one first");
  EXPECT_EQ(Msg(SavePlanVersion(svc_, "stageplot", "Sunday").error()),
            "there are 50 saved versions already: delete one first");
  // Adding Bar makes it the current venue, so Hall's fifty floorplans leave the view and there is
  // room to save again.
  auto [bar, e2] = venues_->Add("Bar", "");
  ASSERT_EQ(e2, base::Error{});
  EXPECT_TRUE(PlanVersions(svc_, "floorplan")->empty());
  auto kept = SavePlanVersion(svc_, "floorplan", "Sunday");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Scope, bar.ID);
  EXPECT_EQ(PlanVersions(svc_, "floorplan")->size(), 1u);
  EXPECT_EQ(PlanVersions(svc_, "stageplot")->size(), 50u);
}

// With neither a venue list nor a band file, saving is an error but listing succeeds with nothing
// in it.
TEST_F(SavedTest, Nowhere) {
  Service none;
  EXPECT_EQ(SavePlanFileVersion(none, "stageplot", "A", kPlot).error().Message(),
            "there's nowhere to keep saved versions (no venue list or band file)");
  auto list = PlanVersions(none, "stageplot");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace tovanel::stage::floor
