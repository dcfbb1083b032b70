/*
 * Checks the store's edit path on venues.json: a refused edit changes nothing, a good one is
 * saved, and lookups, first reads and copies already handed out are not disturbed by it. The tests
 * write the list as text, edit through a function that receives the plan, and then compare the
 * returned error with the file or with the list in memory.
 */
#include "internal/stage/floor/venues.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/stage/floor/floorplan_test_links.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor {
namespace {

using stage_test::kNaN;

class VenueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    venues_.File = dir_ + "/venues.json";
  }
  // A failed ASSERT leaves only this function, so the test is marked as failed but still runs on.
  void Write(const std::string& text) { ASSERT_FALSE(base::WriteFileAtomic(venues_.File, text, 0640)); }
  std::string Read() { return base::ReadFile(venues_.File).value_or("<missing>"); }

  testkit::TempDir tmp_{"venues"};
  std::string dir_ = tmp_.Dir();
  Venues venues_;
};

// Hall is current and has no plan; annex has one, with null drops and a band with a single place.
// The tests below depend on these differences.
constexpr const char* kTwo = R"({
  "current": "hall",
  "venues": [
    {"id": "hall", "name": "Main Hall", "tunings": [{"x": 1}]},
    {"id": "annex", "name": "Annex", "floorplan": {"image": "annex.jpg", "drops": null, "places": {"Band": {"Ann": {"x": 0.5, "y": 0.5}}}}}
  ],
  "trash": [{"id": "old"}]
})";

TEST_F(VenueFile, FirstEditStoresEmptyDropsAndKeepsUnknownMembers) {
  Write(kTwo);
  // Even an edit that does nothing gives hall a plan, with drops as an empty list, while annex,
  // which is not edited, keeps its null.
  auto [venue, err] = venues_.EditFloorplan("", [](Floorplan&) { return base::Error{}; });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(venue.ID, "hall");
  const std::string text = Read();
  EXPECT_NE(text.find("\"drops\": []"), std::string::npos) << text;
  EXPECT_NE(text.find("\"drops\": null"), std::string::npos) << "an absent list stays absent: " << text;
  EXPECT_NE(text.find("\"tunings\""), std::string::npos);
  EXPECT_NE(text.find("\"trash\""), std::string::npos);
  EXPECT_NE(text.find("\n  \"current\": \"hall\""), std::string::npos) << "two-space indent";
  struct stat st {};
  ASSERT_EQ(::stat(venues_.File.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
  EXPECT_FALSE(std::filesystem::exists(venues_.File + ".tmp"));
}

TEST_F(VenueFile, FailedEditKeepsFileAndMemory) {
  Write(kTwo);
  ASSERT_FALSE(venues_.EditFloorplan("annex", [](Floorplan& fp) { return fp.SetScale({0, 0}, {1, 0}, 10); }).second);
  const std::string file = Read();
  // Memory is compared as well as the file, since a change kept only there would be written by the
  // next good save.
  const std::string memory = *base::MarshalJSON(base::Json(*venues_.List()));
  // The first three changes succeed on the working copy and only the colour is refused. The
  // message therefore proves that they ran, and the comparisons after it that they were thrown
  // away.
  auto [venue, err] = venues_.EditFloorplan("annex", [](Floorplan& fp) {
    fp.Drops.emplace().push_back({.ID = "d1"});
    fp.Place("Band", "Bob", Point{0.1, 0.1});
    if (auto e = fp.SetScale({0, 0}, {1, 0}, 5)) return e;
    return fp.SetDim({"purple", 0.2});
  });
  EXPECT_EQ(err.Message(), "the layer over the picture is black or white");
  EXPECT_TRUE(venue.ID.empty());
  EXPECT_EQ(Read(), file);
  EXPECT_EQ(*base::MarshalJSON(base::Json(*venues_.List())), memory);
}

TEST_F(VenueFile, NaNNeverReachesTheList) {
  Write(kTwo);
  const std::map<std::string, std::string> links = testing::GearLinks();
  auto tries = std::vector<std::function<base::Error(Floorplan&)>>{
      [](Floorplan& fp) {
        return fp.SetScale({0, 0}, {1, 0}, kNaN);
      },
      [&](Floorplan& fp) {
        auto r = fp.SetItems({{.Kind = "chair", .W = kNaN, .D = 1}}, links, {});
        return r ? base::Error{} : r.error();
      },
  };
  for (auto& fn : tries) EXPECT_TRUE(venues_.EditFloorplan("hall", fn).second);
  // A save writes the whole list, so a NaN left behind by a refused edit would make this valid
  // edit fail.
  auto [venue, err] = venues_.EditFloorplan("hall", [](Floorplan& fp) { return fp.SetRoomSize(12, 8); });
  EXPECT_FALSE(err) << "the list still saves: " << err.Message();
}

TEST_F(VenueFile, ResolveAndLoad) {
  auto [v0, missing] = venues_.EditFloorplan("", [](Floorplan&) { return base::Error{}; });
  EXPECT_EQ(missing.Message(), "choose or add the venue first") << "a missing file is an empty list";
  Write(kTwo);
  Venues fresh;
  fresh.File = venues_.File;
  // Ids match exactly, letter case included: the list has "hall", so "Hall" is unknown.
  EXPECT_EQ(fresh.EditFloorplan("Hall", [](Floorplan&) { return base::Error{}; }).second.Message(),
            "no venue \"Hall\"");
  EXPECT_EQ(fresh.get("").value().Name, "Main Hall");
  EXPECT_EQ(fresh.Current()->ID, "hall");

  Venues broken;
  broken.File = dir_ + "/broken.json";
  ASSERT_FALSE(base::WriteFileAtomic(broken.File, "{", 0640));
  EXPECT_FALSE(broken.get("hall"));
  ASSERT_FALSE(base::WriteFileAtomic(broken.File, kTwo, 0640));
  EXPECT_TRUE(broken.get("hall")) << "a failed read is tried again";
}

TEST_F(VenueFile, AHeldCopyDoesNotChange) {
  Write(kTwo);
  auto before = venues_.get("annex").value();
  ASSERT_FALSE(venues_
                   .EditFloorplan("annex",
                                  [](Floorplan& fp) {
                                    // Ann is the band's only place, so taking her away removes the
                                    // band from the plan too, while the copy taken before still
                                    // has it.
                                    fp.Place("Band", "Ann", std::nullopt);
                                    return base::Error{};
                                  })
                   .second);
  EXPECT_TRUE(before.Floorplan->Places.contains("Band"));
  EXPECT_FALSE(venues_.get("annex")->Floorplan->Places.contains("Band"));
}

}  // namespace
}  // namespace tovanel::stage::floor
