// Keeping a gone box in the plan: the refit written to the band file and
// the floorplan, the event closed, and the undo through the negative key.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs KeepInPlan against a band file and a venues file in a temporary folder, with the port
// reading, the open event and the gone record set by hand in place of a real unplug. Both texts
// describe the same three boxes on port A: 16 inputs from 1, 8 from 17 and 16 from 25, with one
// musician's source on A.25. The tests then read both files back, so they check what was saved and
// not just what was returned.
constexpr const char* kKeepBand =
    "band: Keep\nstage: {width_m: 6, depth_m: 4}\nstage_boxes:\n"
    "  - {name: Stage, port: A, chain: 1, model: SD16}\n"
    "  - {name: Drums, port: A, chain: 2, model: SD8}\n"
    "  - {name: Keys, port: A, chain: 3, model: SD16}\n"
    "musicians:\n  - {name: Dee, sources: [{name: Pad, port: A.25}]}\n";

constexpr const char* kKeepVenues =
    R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {"width": 1000, "height": 800,
  "drops": [{"id": "d1", "label": "Stage", "port": "A", "chain": 1, "model": "SD16", "first": 1, "last": 16},
            {"id": "d2", "label": "Drums", "port": "A", "chain": 2, "model": "SD8", "first": 17, "last": 24},
            {"id": "d3", "label": "Keys", "port": "A", "chain": 3, "model": "SD16", "first": 25, "last": 40}]}}]})";

class KeepInPlanTest : public ::testing::Test {
 protected:
  // Port A reports two SD16 boxes where the plan has SD16, SD8, SD16, so the SD8 in the middle is
  // the one with no match.
  void SetUp() override {
    tmp_.Write("band.yaml", kKeepBand);
    svc_.SetBandFile(tmp_.Path("band.yaml"));
    // The watch's reading is what the port shows now.
    observePorts(svc_, {{"A", PortSeen{.Models = now_}}});
    DeviceStoreOf(svc_).setEvent("A", DeviceEvent{.Port = "A", .Boxes = {"Drums (SD8)"}, .Step = "ask"});
    DeviceStoreOf(svc_).keepRecords({{.Port = "A", .Label = "Drums", .Model = "SD8"}});
  }

  // The tests that check drop points call this first; without it the refit works from the band
  // file's boxes.
  void useVenues() {
    svc_.Venues = std::make_shared<floor::Venues>();
    svc_.Venues->File = tmp_.Path("venues.json");
    ASSERT_FALSE(base::WriteFileAtomic(svc_.Venues->File, kKeepVenues, 0640));
  }
  std::vector<std::string> bandBoxes() {
    std::vector<std::string> out;
    auto f = svc_.Load();
    // An ASSERT can't be used in a function that returns a value, so a failed load is recorded
    // with EXPECT and an empty list is returned.
    EXPECT_TRUE(f) << f.error().Message();
    if (!f) return out;
    for (const band::StageBox& b : f->StageBoxes) out.push_back(fmt::format("{}@{}", b.Name, b.Chain));
    return out;
  }
  std::vector<std::string> drops() {
    std::vector<std::string> out;
    auto v = svc_.Venues->get("");
    EXPECT_TRUE(v && v->Floorplan);
    if (!v || !v->Floorplan) return out;
    for (const floor::DropPoint& d : v->Floorplan->Drops.value_or(std::vector<floor::DropPoint>{})) {
      out.push_back(fmt::format("{}@{}:{}", d.Label, d.Chain, d.First));
    }
    return out;
  }

  testkit::TempDir tmp_{"keep-in-plan"};
  std::vector<std::string> now_ = {"SD16", "SD16"};
  Service svc_;
};

// The first SD16 reported takes Stage and the second passes over Drums, whose model differs, to
// take Keys. Keys therefore starts at 17 and ends at 32, Drums is parked behind it on 33 to 40,
// and the source on A.25 follows Keys to A.17.
TEST_F(KeepInPlanTest, AMiddleBoxIsParkedAndUndone) {
  useVenues();
  // The spaces and the small letter check that the port text is trimmed and upper-cased.
  auto kept = KeepInPlan(svc_, " a ");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Words,
            "Drums (SD8) stays in your plan, shown as not connected. Plug it back in and Tovanel offers to put its "
            "routing back.");
  EXPECT_THAT(kept->Lines, ElementsAre("Keys (SD16) moves to channels 17\u201332.",
                                       "Drums (SD8) moves to channels 33\u201340."));
  EXPECT_EQ(kept->Undo, -1);
  EXPECT_THAT(bandBoxes(), ElementsAre("Stage@1", "Keys@2", "Drums@3"));
  EXPECT_EQ(svc_.Load()->Musicians[0].Sources[0].Port, "A.17");
  // Drop points keep the order they have in the file, while the band file's boxes are sorted again
  // by chain.
  EXPECT_THAT(drops(), ElementsAre("Stage@1:1", "Drums@3:33", "Keys@2:17"));
  EXPECT_FALSE(DeviceStoreOf(svc_).deviceEvent("A"));
  EXPECT_EQ(DeviceStoreOf(svc_).recordsFor("A").size(), 1u) << "kept for a later restore";

  ASSERT_FALSE(UndoDevice(svc_, {}, kept->Undo));
  EXPECT_THAT(bandBoxes(), ElementsAre("Stage@1", "Drums@2", "Keys@3"));
  EXPECT_EQ(svc_.Load()->Musicians[0].Sources[0].Port, "A.25");
  EXPECT_THAT(drops(), ElementsAre("Stage@1:1", "Drums@2:17", "Keys@3:25"));
  EXPECT_EQ(DeviceStoreOf(svc_).deviceEvent("A")->Step, "ask");
  // The first undo took the memo out of the memory, so the same key finds nothing the second time.
  EXPECT_EQ(UndoDevice(svc_, {}, kept->Undo), ErrNothingToPutBack);
}

TEST_F(KeepInPlanTest, AFailedSavePutsTheFloorplanBack) {
  useVenues();
  // The hook runs inside the band file edit, after the floorplan has already been written, so the
  // old drop points below prove that they were restored.
  svc_.State<UnplugSaveHook>().Fail = [] { return base::NewError("disk full"); };
  auto kept = KeepInPlan(svc_, "A");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().Message(), "disk full");
  EXPECT_THAT(drops(), ElementsAre("Stage@1:1", "Drums@2:17", "Keys@3:25"));
  EXPECT_THAT(bandBoxes(), ElementsAre("Stage@1", "Drums@2", "Keys@3"));
  EXPECT_EQ(DeviceStoreOf(svc_).deviceEvent("A")->Step, "ask") << "the event stays open";
}

TEST_F(KeepInPlanTest, TheLastBoxChangesNothing) {
  // Keys, the last box, left: the refit parks it where it was.
  DeviceStoreOf(svc_).Locked([](DeviceState& st) {
    // Stage and Drums now match in place and end at channel 24, so Keys is parked from 25 as the
    // third box, exactly where it was planned.
    st.stable["A"] = PortSeen{.Models = {"SD16", "SD8"}};
    return false;
  });
  auto kept = KeepInPlan(svc_, "A");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_THAT(kept->Lines, IsEmpty());
  EXPECT_EQ(kept->Undo, 0);
  // An Undo of 0 is left out of the JSON altogether.
  EXPECT_EQ(base::Json(*kept).dump().find("undo"), std::string::npos);
  EXPECT_FALSE(DeviceStoreOf(svc_).deviceEvent("A"));
}

// Port B has no event, and "sc" is accepted in small letters. Once StageConnect has an event it is
// closed without an undo key, and an event whose step isn't "ask" is refused like a missing one.
TEST_F(KeepInPlanTest, WhatIsntWaiting) {
  EXPECT_EQ(KeepInPlan(svc_, "B").error().Message(), "nothing on AES50 B is waiting for the plan");
  EXPECT_EQ(KeepInPlan(svc_, "sc").error().Message(), "nothing on StageConnect is waiting for the plan");
  DeviceStoreOf(svc_).setEvent("SC", DeviceEvent{.Port = "SC", .Boxes = {"the DN4816-O"}, .Step = "ask"});
  auto kept = KeepInPlan(svc_, "sc");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Undo, 0);
  EXPECT_FALSE(DeviceStoreOf(svc_).deviceEvent("SC"));
  DeviceStoreOf(svc_).setEvent("A", DeviceEvent{.Port = "A", .Step = "clean"});
  EXPECT_EQ(KeepInPlan(svc_, "A").error().Message(), "nothing on AES50 A is waiting for the plan");
}

}  // namespace
}  // namespace tovanel::stage::devices
