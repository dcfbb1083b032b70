/*
 * Checks the plain labels of group names, then the list that SourceGroups builds from console and
 * band file. SetUp puts the console's values in place before each fixture test, while the band
 * file is installed only by the test that needs it, so the other shows the console's part alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/locks/locks.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/sourcegroups.h"

namespace tovanel::stage::roster {
namespace {

// The last case is blank and comes back unchanged, spaces included.
TEST(GroupPlain, TableAndWords) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {" vox.lead ", "Lead vocals"}, {"DRUM.SMASH", "Drums, crushed (parallel)"}, {"organ", "Organ"},
      {"horn_section-2", "Horn section 2"}, {"Horn section", "Horn section"}, {"  ", "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(groupPlain(c.name), c.want) << c.name;
}

// Here "drums" differs from the console's DRUMS only in case, and the blank bus name must not
// become a group.
constexpr const char* kSourceGroupsBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Kick, kind: kick-mic, port: A.1, channel: 1, buses: [drums, "  "]}
      - {name: Horn, kind: sax, port: A.2, channel: 2, buses: [Horn section, VOX.BGV]}
mix:
  buses:
    - {name: BGV, purpose: group, sources: [Horn]}
)";

class SourceGroupsTest : public stage_test::CacheServiceTest {
 protected:
  SourceGroupsTest() : CacheServiceTest("stage-sourcegroups") {}
  void SetUp() override {
    Put("/bus/3/name", std::string("DRUMS"));
    Put("/ch/1/send/3/on", 1.0);
    // A named bus that is no group: it must appear neither in the list nor as the free bus.
    Put("/bus/4/name", std::string("Ana.IEM"));
  }
};

TEST_F(SourceGroupsTest, WithoutABandFile) {
  auto view = SourceGroups(svc_);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->Groups.size(), 1u);
  EXPECT_EQ(view->Groups[0].Name, "DRUMS");
  EXPECT_EQ(view->FreeBus, "/bus/1");
  EXPECT_EQ(view->FreeLabel, "bus 1");
}

TEST_F(SourceGroupsTest, ConsoleFirstThenTheBandFile) {
  Use(kSourceGroupsBand);
  auto store = std::make_shared<locks::Store>();
  // Bus 1 is the free one in the test above, so locking it must move the offer on to bus 2.
  ASSERT_FALSE(store->Add({.Target = "/bus/1", .Reason = "spare"}).second);
  change_->Locks = assistant::LocksOf(store);

  auto view = SourceGroups(svc_);
  ASSERT_TRUE(view);
  // Both "Backing vocals" keep the order they were found in: the mix
  // plan's BGV, then the source's VOX.BGV.
  const base::Json j = *view;
  EXPECT_EQ(j, base::Json::parse(R"({"groups": [
      {"name": "BGV", "label": "Backing vocals"},
      {"name": "VOX.BGV", "label": "Backing vocals"},
      {"name": "DRUMS", "label": "Drums", "on_console": true, "path": "/bus/3"},
      {"name": "Horn section", "label": "Horn section"}],
    "free_bus": "/bus/2", "free_label": "bus 2"})"))
      << j.dump();
}

}  // namespace
}  // namespace tovanel::stage::roster
