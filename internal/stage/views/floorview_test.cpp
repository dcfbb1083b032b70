/*
 * Checks the floorplan page's JSON built from a small band file, a venue file and a fake console
 * cache. Every test starts from the same band; Plan then writes a venue with or without a
 * floorplan, Console connects the cache, and Put fills in what the console reports. View builds
 * the page afresh from that state, so changes must be made before it is called. The cases cover a
 * missing venue, floorplan or band file, and how sockets and reported devices are matched to the
 * planned boxes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/views/cables.h"
#include "internal/stage/views/floorview.h"
#include "internal/state/cache.h"

namespace tovanel::stage::views {
namespace {

using std::string;
using J = nlohmann::ordered_json;

// Ana's sources take A.1, A.3, A.4, A.5 and LCL.2, while Radio has no port; the expected socket
// counts below depend on these numbers. Bo has no sources on purpose, to show that such a player
// still gets an empty input list.
constexpr const char* kFloorViewBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: keys
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1}
      - {name: Keys, kind: keyboard, port: A.3-4, stereo: true}
      - {name: Gtr, kind: di, port: A.5}
      - {name: Pad, kind: keyboard, port: LCL.2}
      - {name: Radio, kind: vocal-mic, mic: wireless handheld}
  - name: Bo
    role: drums
)";

string FloorViewVenues(const string& floorplan) {
  // The floorplan is pasted in as raw JSON, so it must be a complete object; an empty one leaves
  // the key out altogether.
  return R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall")" +
         (floorplan.empty() ? string() : R"(, "floorplan": )" + floorplan) + "}]}";
}

class FloorView : public stage_test::ServiceTest {
 protected:
  FloorView() : ServiceTest("stage-floorview") {}
  void SetUp() override { Use(kFloorViewBand); }
  void Plan(const string& floorplan) {
    UseVenues();
    // The assertion passes when no error comes back. On failure it leaves only this helper, and
    // the calling test runs on.
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, FloorViewVenues(floorplan), 0640));
  }
  void Console() {
    // The service reads the same cache that Put writes, so values put after this call still reach
    // the next view.
    change_->Cache = cache_;
    svc_.Assistant = change_;
  }
  void Put(const string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  J View() {
    auto v = FloorplanPage(svc_);
    EXPECT_TRUE(v) << v.error().Message();
    return v ? *v : J();
  }
  // Looks only at the first player, Ana, and gives null for an unknown name.
  J Input(const J& view, const string& name) {
    for (const auto& in : view["players"][0]["inputs"]) {
      if (in["name"] == name) return in;
    }
    return J();
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(FloorView, NoVenueAndNoFloorplan) {
  UseVenues();
  J v = View();
  for (const char* key : {"venue", "floorplan", "meters_per_px", "console", "sync", "mismatch", "band_runs",
                          "band_notice"}) {
    // Single values are left out when there is nothing to show, while the lists below stay present
    // as empty arrays.
    EXPECT_FALSE(v.contains(key)) << key;
  }
  EXPECT_EQ(v["cables"]["runs"], J::array());
  EXPECT_EQ(v["cables"]["totals"], J::array());
  EXPECT_EQ(v["drops"], J::array());
  EXPECT_EQ(v["rooms"], J::array());
  EXPECT_EQ(v["ports"], J::object());
  EXPECT_EQ(v["stage_connect"], J::array());
  EXPECT_EQ(v["models"], (J{"SD16", "SD8", "S16", "S32", "DL16", "DL32"}));
  EXPECT_EQ(v["players"].size(), 2u);
  EXPECT_EQ(v["players"][1]["inputs"], J::array()) << "a player without sources";

  Plan("");
  v = View();
  EXPECT_EQ(v["venue"]["name"], "Main Hall");
  EXPECT_FALSE(v.contains("floorplan"));
  EXPECT_FALSE(v.contains("meters_per_px"));
  // The console entry needs a venue but no floorplan: it was absent from the first view.
  EXPECT_TRUE(v.contains("console"));
}

TEST_F(FloorView, DropsInputsAndTheConsole) {
  Plan(R"({"width": 1000, "height": 800,
    "drops": [{"id": "d1", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
               "at": {"x": 0.2, "y": 0.3}},
              {"id": "d2", "label": "Right", "port": "B", "chain": 1, "model": "SD8", "first": 1, "last": 8}]})");
  Console();
  Put("/$stat/A/dev", string("SD8"));
  Put("/$stat/B/dev", string("SD16"));
  Put("/$stat/C/dev", string("-"));
  J v = View();
  EXPECT_EQ(v["ports"], (J{{"A", "SD8"}, {"B", "SD16"}})) << "the console's \"-\" is nothing";
  EXPECT_EQ(v["drops"][0]["used"], 4) << "A.1, both of A.3-4, A.5";
  EXPECT_EQ(v["drops"][0]["device"], "SD8");
  EXPECT_EQ(v["drops"][0]["state"], "on");
  EXPECT_FALSE(v["drops"][0].contains("mismatch"));
  // Port B reports an SD16 where the plan has an SD8, so the box counts as missing although a
  // device is there.
  EXPECT_EQ(v["drops"][1]["state"], "missing");
  EXPECT_EQ(v["drops"][1]["mismatch"], v["drops"][1]["words"]);
  EXPECT_TRUE(v.contains("mismatch"));

  const J gtr = Input(v, "Gtr");
  EXPECT_EQ(gtr["cabled"], "drop");
  EXPECT_EQ(gtr["drop"], "d1");
  EXPECT_EQ(gtr["socket"], 5);
  EXPECT_FALSE(gtr.contains("suggest"));
  EXPECT_EQ(gtr["wireless"], false);
  EXPECT_EQ(Input(v, "Pad")["cabled"], "place-wing") << "the console is not on the plan";
  EXPECT_FALSE(Input(v, "Pad").contains("suggest"));
  EXPECT_EQ(Input(v, "Radio")["wireless"], true);
  EXPECT_EQ(v["console"]["groups"][0]["id"], "wing");
  // The one used socket is Pad's LCL.2.
  EXPECT_EQ(v["console"]["groups"][0]["used"], 1);
  EXPECT_EQ(v["conflicts"], J::array());
  EXPECT_EQ(v["hand"], 0);
  EXPECT_TRUE(v.contains("sync"));
}

TEST_F(FloorView, SocketPlaceOnItsDrop) {
  Plan(R"({"width": 1000, "height": 800,
    "drops": [{"id": "d1", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 5, "last": 12}]})");
  J gtr = Input(View(), "Gtr");
  // The place counts from the box's first socket: A.5 on a box starting at 5 is 5 - 5 + 1 = 1.
  EXPECT_EQ(gtr["socket"], 1);
  // A.1 and A.3-4 lie below the box's range of 5 to 12, leaving only A.5.
  EXPECT_EQ(View()["drops"][0]["used"], 1);
}

TEST_F(FloorView, WithoutABandFile) {
  Plan(R"({"width": 1000, "height": 800, "drops": []})");
  svc_.SetBandFile("");
  J v = View();
  EXPECT_FALSE(v.contains("band"));
  EXPECT_EQ(v["players"], J::array());
  EXPECT_EQ(v["hand"], 0);
  EXPECT_EQ(v["conflicts"], J::array());
  auto [view, bandRuns, err] = floorplanViews(svc_, false);
  // Having no band file is no error; only the cable runs are absent.
  EXPECT_EQ(err, base::Error{});
  EXPECT_FALSE(bandRuns);
}

}  // namespace
}  // namespace tovanel::stage::views
