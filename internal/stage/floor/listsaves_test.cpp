// The floorplan's areas and cables saved whole at the version the page read
// them at; venues.json shows whether a save was written.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"

namespace tovanel::stage::floor {
namespace {

// Four corners of an axis-aligned square of side 0.1, in order around it: Square(0.5) spans 0.5 to
// 0.6 both ways.
std::vector<Point> Square(double at) { return {{at, at}, {at + 0.1, at}, {at + 0.1, at + 0.1}, {at, at + 0.1}}; }

// File() reads the disk on every call, so two results that differ show that something was written
// between them.
class FloorListSaves : public stage_test::ServiceTest {
 protected:
  FloorListSaves() : ServiceTest("stage-listsaves") {}
  void SetUp() override { AddHall(); }
  std::string File() const { return *base::ReadFile(venues_->File); }
  std::string AreasVersion() { return FloorListVersions(svc_)["areas"]; }
};

// A cable needs gear at both ends: only its refusal is in the table, which
// comes before the cables are checked.
TEST_F(FloorListSaves, AreasAndCablesAtTheVersionRead) {
  struct Case {
    std::string name;
    // none overrides current; with both false a version that does not match the list is sent.
    // written is the expected outcome.
    bool cables, current, none, written;
  };
  for (const Case& c : std::vector<Case>{{"areas, version read", false, true, false, true},
                                         {"areas, no version", false, false, true, true},
                                         {"areas, older read", false, false, false, false},
                                         {"cables, older read", true, false, false, false}}) {
    // Both lists are put back without a version before each case, because an earlier case may have
    // stored its wall. It also makes the wall saved below a real change, which the file comparison
    // needs.
    ASSERT_FALSE(SetFloorAreasAt(svc_, {{.Kind = "area", .Points = Square(0.1)}}, std::nullopt).second) << c.name;
    ASSERT_FALSE(SetFloorCablesAt(svc_, {}, std::nullopt).second) << c.name;
    const std::string list = c.cables ? "cables" : "areas";
    // Read after the resets, which may themselves change the version.
    const std::string now = FloorListVersions(svc_)[list];
    // The version of a list holding just the number 1, which neither floorplan list is here, plays
    // the older read.
    std::optional<std::string> version = c.current ? now : base::ListVersion(base::Json::array({1}));
    if (c.none) version.reset();
    const std::string was = File();
    base::Error err = c.cables ? SetFloorCablesAt(svc_, {{.Kind = "XLR", .From = "a", .To = "b"}}, version).second
                               : SetFloorAreasAt(svc_, {{.Kind = "wall", .Points = Square(0.5)}}, version).second;
    if (c.written) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_NE(File(), was) << c.name;
      continue;
    }
    EXPECT_TRUE(base::Is(err, ErrFloorplanStale)) << c.name << ": " << err.Message();
    // The refusal also carries the version now in force, and it has to be the one read just before
    // the save.
    const base::StaleSave* stale = base::As<base::StaleSave>(err);
    ASSERT_NE(stale, nullptr) << c.name;
    EXPECT_EQ(stale->Now, now) << c.name;
    EXPECT_EQ(File(), was) << c.name;
  }
}

TEST_F(FloorListSaves, TwoSavesAtOneVersionOneLands) {
  const std::string read = AreasVersion();
  // Sized before the threads start, so each writes its own element and no lock is needed.
  std::vector<base::Error> errs(2);
  {
    // Neither thread saves until both have arrived, which brings the two saves as close together
    // as possible.
    std::latch start(2);
    // The threads join when this vector is destroyed at the end of the block, before the latch
    // goes and before errs is read below.
    std::vector<std::jthread> saves;
    for (size_t i = 0; i < errs.size(); ++i) {
      saves.emplace_back([&, i] {
        start.arrive_and_wait();
        errs[i] = SetFloorAreasAt(svc_, {{.Kind = "area", .Points = Square(0.1 * static_cast<double>(i + 1)),
                                          .Label = "area " + std::to_string(i)}},
                                  read)
                      .second;
      });
    }
  }
  // Exactly one of the two may hold an error; both landing or both refused fails here.
  ASSERT_NE(static_cast<bool>(errs[0]), static_cast<bool>(errs[1])) << errs[0].Message() << errs[1].Message();
  const size_t won = errs[0] ? 1 : 0;
  EXPECT_TRUE(base::Is(errs[1 - won], ErrFloorplanStale));
  EXPECT_NE(File().find("area " + std::to_string(won)), std::string::npos);
  EXPECT_EQ(File().find("area " + std::to_string(1 - won)), std::string::npos);
}

}  // namespace
}  // namespace tovanel::stage::floor
