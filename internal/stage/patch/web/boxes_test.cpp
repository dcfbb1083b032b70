// The stage-box routes on a route table of their own: a band file and a
// venue list in a temporary folder, and a state cache that reports an SD16
// on AES50 A where the plan has a DL16.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch::web {
namespace {

using stage::web::ExpectEachNeedsTheStage;

// Built on a disagreement: the cache reports an SD16 on A while the band file has a DL16 there, so
// taking the console's boxes always has something to change at the start of a test.
class BoxRoutes : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    // All three ports are first set to "-", so that B and C have been read and show no box. The
    // SD16 must be set after this loop, or A would be overwritten.
    for (const char* p : {"A", "B", "C"}) cache_->Set(std::string("/$stat/") + p + "/dev", std::string("-"), "", "dump");
    cache_->Set("/$stat/A/dev", std::string("SD16"), "", "dump");
    change_->Cache = cache_;
    svc_->Assistant = change_;
    UseVenues(R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall"}]})");
    UseBand("band: Test\nstage: {width_m: 6, depth_m: 4}\nstage_boxes:\n  - {name: Left, port: A, chain: 1, model: DL16}\n");
    svc_->RackLocked = [this] { return locked_; };
    KeepLog();
    Build();
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(BoxRoutes, PreviewApplyAndUndoOnce) {
  // Loads the band first, so that a mistake in the test's own band file shows up as such and not
  // as a failed route.
  auto loaded = svc_->Load();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  auto preview = PostText("/api/stage/boxes/console?preview=1", "{}");
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json["ok"], true);
  EXPECT_EQ(preview.json["boxes"]["words"], "The console sees an SD16 on A. Your plan has a DL16 on A and no SD16.");
  // Nothing was written, so there is no token to put anything back with.
  EXPECT_FALSE(preview.json["boxes"].contains("undo"));
  EXPECT_EQ(preview.json["boxes"]["lines"].back(), "Nothing changes on the console.");
  EXPECT_TRUE(Lines().empty()) << "a preview logs nothing";

  auto applied = PostText("/api/stage/boxes/console", "{}");
  ASSERT_EQ(applied.code, 200) << applied.body;
  const std::string token = applied.json["boxes"]["undo"].get<std::string>();
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: stage boxes set to what the console sees"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("changes=4"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("remote=127.0.0.1:40000"), std::string::npos) << Lines()[0];

  // With the plan now matching the console, a second run is an error and not an empty success as
  // with the socket assignment; the handler relies on this to log real changes only.
  auto again = PostText("/api/stage/boxes/console", "{}");
  EXPECT_EQ(again.code, 422);
  EXPECT_EQ(again.json["error"], "the boxes already match what the console sees");

  auto undo = PostText("/api/stage/boxes/console/undo", base::Json{{"undo", token}}.dump());
  ASSERT_EQ(undo.code, 200) << undo.body;
  EXPECT_EQ(undo.json, (base::Json{{"ok", true}}));
  EXPECT_NE(Lines().back().find("admin: stage boxes put back"), std::string::npos);
  // The first undo used the token up, so the same one must now be refused.
  auto twice = PostText("/api/stage/boxes/console/undo", base::Json{{"undo", token}}.dump());
  EXPECT_EQ(twice.code, 422);
  EXPECT_EQ(twice.json["error"],
            "there's nothing to put back: the change was made before Tovanel last started, or it was already put back");
}

TEST_F(BoxRoutes, StageConnectSwitch) {
  auto ok = PostText("/api/stage/sc/switches", R"({"place": 1, "key": "sync", "value": "MASTER"})");
  ASSERT_EQ(ok.code, 200) << ok.body;
  EXPECT_EQ(ok.json, (base::Json{{"ok", true}, {"where", "Main Hall"}}));
  // The place is sent as the number 1 but kept under the text key "1".
  EXPECT_EQ(svc_->Venues->get("hall")->Floorplan->SCSwitches.at("1").at("sync"), "MASTER");
  // Values are compared exactly: "slave" is refused although SLAVE is one of the choices.
  auto bad = PostText("/api/stage/sc/switches", R"({"place": 1, "key": "sync", "value": "slave"})");
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "its sync switch is one of SLAVE, ULTRANET, MASTER");
}

// Holds the three routes to the same refusals, in the order the prelude makes them: no body is
// 400, a locked rack is 409, and no stage is 404.
TEST_F(BoxRoutes, Guards) {
  for (std::string_view path : {"/api/stage/boxes/console", "/api/stage/boxes/console/undo", "/api/stage/sc/switches"}) {
    auto empty = PostText(path, "");
    EXPECT_EQ(empty.code, 400) << path;
    EXPECT_TRUE(admin::kit::RefusedBody(empty.body)) << empty.body;
  }
  locked_ = true;
  for (std::string_view path : {"/api/stage/boxes/console", "/api/stage/boxes/console/undo", "/api/stage/sc/switches"}) {
    // For the switch route {} also lacks the needed key, so a 409 here shows that the lock is
    // checked before the fields.
    auto a = PostText(path, "{}");
    EXPECT_EQ(a.code, 409) << path;
    EXPECT_EQ(a.json["show_mode"], true);
  }
  locked_ = false;
  ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/boxes/console"},
                           {"POST", "/api/stage/boxes/console/undo"},
                           {"POST", "/api/stage/sc/switches"}});
  // Covers the whole test: a refused request must leave no trace in the log as a change.
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace tovanel::stage::patch::web
