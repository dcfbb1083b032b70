/*
 * Sets up a service with a band file and a filled console cache, and leaves the venue out until a
 * test calls Floorplan(). The cache is shared between the fixture and the assistant, so a Put in a
 * test changes what the next Bay() call or box edit sees. The three texts and values are matched
 * to each other, and changing one shifts counts and messages in the tests that use them.
 */
#pragma once
// What the patch bay's tests and the tests of the pages built on it share:
// a band on three AES50 ports with a sound tech, its venue's floorplan and
// a console state that has boxes on port A and strips of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::stage_test {

// Vox and Gtr share A.3 to force a conflict, Far sits on C.2 where no box is planned, and Tracks
// asks for phantom although it is playback. Left gives no channel range, so defaults have to fill
// it.
inline constexpr const char* kPatchBayServiceBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
tech: {name: Mixer, hears: mix}
musicians:
  - name: Ana
    role: keys
    monitor: {type: iem, path: /mtx/3}
    sources:
      - {name: Keys L/R, kind: keyboard, port: A.5-6, channel: 7, stereo: true}
      - {name: Vox, kind: vocal-mic, port: A.3, channel: 1, phantom: true}
  - name: Bo
    role: guitar
    sources:
      - {name: Gtr, kind: di, port: A.3}
      - {name: Far, kind: di, port: C.2}
playback:
  position: {x_m: 1, y_m: 1}
  sources:
    - {name: Tracks, kind: playback, port: LCL.1, channel: 30, phantom: true}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD16, cable_m: 15}
)";

// A1 and A2 both start their outputs at 1 and so share a bank. Their inputs cover A 1–32. Right
// has no out_first because a DL32's outputs are fixed.
inline constexpr const char* kPatchBayServiceVenues =
    R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall", "floorplan": {
  "width": 1000, "height": 800,
  "drops": [{"id": "d1", "label": "A1", "port": "A", "chain": 1, "model": "SD16", "first": 1, "last": 16,
             "where": "Stage left", "out_first": 1, "at": {"x": 0.2, "y": 0.3}},
            {"id": "d2", "label": "A2", "port": "A", "chain": 2, "model": "S16", "first": 17, "last": 32,
             "out_first": 1},
            {"id": "d3", "label": "Right", "port": "B", "chain": 1, "model": "DL32", "first": 1, "last": 32}],
  "outputs": {"LCL.4": {"goes_to": "Lobby"}}
}}]})";

class PatchBayService : public ServiceTest {
 protected:
  PatchBayService() : ServiceTest("stage-patchbay") {}
  void SetUp() override {
    Use(kPatchBayServiceBand);
    // The service reads through this same cache object, so values put after SetUp still count.
    change_->Cache = cache_;
    svc_.Assistant = change_;
    // Boxes are listed in chain order, separated by commas. "-" on port B means that nothing is
    // connected, while the empty text on port C means that the port reports nothing.
    Put("/$stat/A/dev", std::string("SD16,S16"));
    Put("/$stat/B/dev", std::string("-"));
    Put("/$stat/C/dev", std::string(""));
    Put("/$stat/sc_devices", std::string("-"));
    Put("/io/out/LCL/1/grp", std::string("MTX"));
    Put("/io/out/LCL/1/in", 5.0);
    Put("/io/out/LCL/4/grp", std::string("MAIN"));
    Put("/io/out/LCL/4/in", 1.0);
    for (int n = 1; n <= 8; ++n) {
      Put("/io/out/A/" + std::to_string(n) + "/grp", std::string("BUS"));
      Put("/io/out/A/" + std::to_string(n) + "/in", 1.0);
    }
    // The console's own strips: one on a socket the band uses, two on
    // local sockets it does not, one on a stage box.
    Put("/ch/30/name", std::string("Tracks"));
    Put("/ch/30/in/conn/grp", std::string("LCL"));
    Put("/ch/30/in/conn/in", 1.0);
    Put("/ch/31/name", std::string("Spare mic"));
    Put("/ch/31/in/conn/grp", std::string("LCL"));
    Put("/ch/31/in/conn/in", 10.0);
    Put("/ch/32/name", std::string("Talk"));
    Put("/ch/32/in/conn/grp", std::string("LCL"));
    Put("/ch/32/in/conn/in", 2.0);
    Put("/ch/33/name", std::string("Amb"));
    Put("/ch/33/in/conn/grp", std::string("A"));
    // A.40 is beyond the 32 inputs the two boxes on port A carry.
    Put("/ch/33/in/conn/in", 40.0);
  }
  // UseVenues has to come first, since it provides the venues_ whose file is written here. A
  // failed ASSERT leaves just this helper, and the calling test carries on.
  void Floorplan() {
    UseVenues();
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kPatchBayServiceVenues, 0640));
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // On an error the test is marked as failed and gets an empty bay, so the later checks run
  // without dereferencing a missing value.
  patch::PatchBay Bay() {
    auto bay = patch::PatchBayOf(svc_);
    EXPECT_TRUE(bay) << bay.error().Message();
    return bay ? *bay : patch::PatchBay{};
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

}  // namespace tovanel::stage::stage_test
