// The socket routes on a route table of their own: a band on one stage box
// of its own, a venue with that box on its floorplan, and a state cache that
// has the channels' inputs read.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/service.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch::web {
namespace {

using stage::web::ExpectEachNeedsTheStage;

// Vox has no socket and Gtr sits on LCL.2, so an assignment to the box has to move both, and an
// undo must both clear a socket and restore one.
constexpr const char* kAssignBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
      - {name: Gtr, kind: di, channel: 2, port: LCL.2}
stage_boxes:
  - {name: Left, port: A, chain: 1, model: SD8}
)";

// The drop has the port, chain and model of the band's own box, and Ana stands right beside it.
// That is why the assignment reports the floorplan as its basis and fills A.1 and A.2.
constexpr const char* kVenues = R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
  "width": 1000, "height": 1000,
  "drops": [{"id": "left", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.2, "y": 0.2}}],
  "places": {"Trio": {"Ana": {"x": 0.2, "y": 0.25}}}
}}]})";

class AssignRoutes : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  // The cached inputs agree with the band file: channel 1 is OFF like Vox without a socket, and
  // channel 2 is on LCL 2 like Gtr. Each test thus starts with nothing to re-patch, and a change
  // on either side would upset the expected counts.
  void SetUp() override {
    Put("/ch/1/in/conn/grp", std::string("OFF"));
    Put("/ch/1/in/conn/in", 1.0);
    Put("/ch/2/in/conn/grp", std::string("LCL"));
    Put("/ch/2/in/conn/in", 2.0);
    change_->Cache = cache_;
    svc_->Assistant = change_;
    UseVenues(kVenues);
    UseBand(kAssignBand);
    // Reads locked_ at each call, so a test can lock and unlock the rack halfway through.
    svc_->RackLocked = [this] { return locked_; };
    KeepLog();
    Build();
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Loads the band anew at each call, so a check sees what was kept and not what an answer
  // claimed. Source 0 is Vox and source 1 is Gtr.
  std::string Port(size_t s) { return svc_->Load()->Musicians[0].Sources[s].Port; }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(AssignRoutes, AssignPreviewApplyAndUndo) {
  auto preview = PostText("/api/stage/assign?preview=1", R"({"hand": true})");
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json["assigned"]["basis"], "floorplan");
  ASSERT_EQ(preview.json["assigned"]["moves"].size(), 2u);
  // A re-patch is offered only once the sockets are written.
  EXPECT_FALSE(preview.json["assigned"].contains("repatch"));
  EXPECT_EQ(Port(0), "");
  EXPECT_TRUE(Lines().empty()) << "a preview logs nothing";

  EXPECT_EQ(PostText("/api/stage/assign", "{}").code, 400) << "the pages always say whether inputs set by hand move";
  EXPECT_EQ(Port(0), "");
  // Gtr moves although hand is false: having a socket in the band file does not by itself make an
  // input one set by hand.
  auto applied = PostText("/api/stage/assign", R"({"hand": false})");
  ASSERT_EQ(applied.code, 200) << applied.body;
  EXPECT_EQ(Port(0), "A.1");
  EXPECT_EQ(Port(1), "A.2");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: every input assigned to the nearest box"), std::string::npos) << Lines()[0];
  EXPECT_NE(Lines()[0].find("moves=2"), std::string::npos) << Lines()[0];
  const base::Json repatch = applied.json["assigned"]["repatch"];
  ASSERT_TRUE(repatch.is_object()) << applied.body;
  // Two changes for each of the two channels, in line with the group and input number that SetUp
  // caches per channel.
  EXPECT_EQ(repatch["changes"].size(), 4u);
  EXPECT_EQ(repatch["steps"][0]["summary"], "Patch 2 channels to their new inputs");

  // Assigning again must be harmless: same sockets, no moves, and still the one log line from
  // before.
  auto again = PostText("/api/stage/assign", R"({"hand": false})");
  ASSERT_EQ(again.code, 200);
  EXPECT_TRUE(again.json["assigned"]["moves"].empty());
  EXPECT_EQ(Lines().size(), 1u) << "nothing moved: nothing logged";

  // The undo is sent back just as it was received. Vox returns to no socket at all, which the
  // table holds as an empty string.
  auto undo = PostText("/api/stage/assign/undo", base::Json{{"undo", applied.json["assigned"]["undo"]}}.dump());
  ASSERT_EQ(undo.code, 200) << undo.body;
  EXPECT_TRUE(undo.json["repatch"].is_object());
  EXPECT_EQ(Port(0), "");
  EXPECT_EQ(Port(1), "LCL.2");
  // Cleo is not in the band, so no entry of the table fits and the undo is refused instead of
  // passing as an empty success.
  auto stale = PostText("/api/stage/assign/undo", R"({"undo": {"Cleo": {"Vox": "A.1"}}})");
  EXPECT_EQ(stale.code, 422);
  EXPECT_EQ(stale.json["error"], "nothing to put back: the band file has changed");
  EXPECT_EQ(PostText("/api/stage/assign", "").code, 400);
  // A body that is not an object, or says nothing, is refused as the other
  // routes refuse it, preview or not.
  for (const char* body : {"[1,2,3]", "\"hand\"", "7", "null", "{}"}) {
    EXPECT_EQ(PostText("/api/stage/assign?preview=1", body).code, 400) << body;
    EXPECT_EQ(PostText("/api/stage/assign", body).code, 400) << body;
  }
  locked_ = true;
  // The same body gave 400 above with the rack unlocked. A 409 now shows that the lock is checked
  // before the body's fields, and that it holds for previews of this route as well.
  EXPECT_EQ(PostText("/api/stage/assign?preview=1", "{}").code, 409);
}

TEST_F(AssignRoutes, MoveSocketsPreviewWhileLockedAndUndo) {
  locked_ = true;
  auto preview = PostText("/api/stage/sockets?preview=1", R"({"moves": {"Ana": {"Vox": "A.5"}}})");
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json["moved"]["moves"][0]["to"], "A.5");
  EXPECT_EQ(Port(0), "");
  // Only "1" is a preview on this route, so "true" counts as a real move and meets the lock.
  EXPECT_EQ(PostText("/api/stage/sockets?preview=true", R"({"moves": {"Ana": {"Vox": "A.5"}}})").code, 409);
  locked_ = false;

  // Now unlocked, the same preview=true does move. "A.5" and "a.5" are taken as one socket, which
  // makes the single conflict.
  auto moved = PostText("/api/stage/sockets?preview=true", R"({"moves": {"Ana": {"Vox": "A.5", "Gtr": "a.5"}}})");
  ASSERT_EQ(moved.code, 200) << moved.body;
  EXPECT_EQ(moved.json["moved"]["conflicts"].size(), 1u) << "a shared socket still moves";
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: sources moved to other sockets"), std::string::npos);
  EXPECT_NE(Lines()[0].find("conflicts=1"), std::string::npos) << Lines()[0];

  // There is no undo route for sockets: the undo table goes back in as ordinary moves, and is
  // therefore logged as a second change.
  auto back = PostText("/api/stage/sockets", base::Json{{"moves", moved.json["moved"]["undo"]}}.dump());
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_EQ(Port(0), "");
  EXPECT_EQ(Port(1), "LCL.2");
  EXPECT_EQ(Lines().size(), 2u);

  auto none = PostText("/api/stage/sockets", R"({"moves": {}})");
  ASSERT_EQ(none.code, 200);
  EXPECT_TRUE(none.json["moved"]["moves"].empty());
  EXPECT_EQ(Lines().size(), 2u);
  // Sockets 5 and 7 are not neighbours, so they cannot carry a stereo pair.
  auto bad = PostText("/api/stage/sockets", R"({"moves": {"Ana": {"Vox": "A.5-7"}}})");
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "Vox: a stereo pair is two sockets side by side, like 5 and 6");
}

TEST_F(AssignRoutes, CableAndRepatch) {
  // Player and input are given in lower case on purpose: they must still find Ana and Vox.
  auto cabled = PostText("/api/stage/floorplan/cable?preview=", R"({"player": "ana", "inputs": ["vox"]})");
  ASSERT_EQ(cabled.code, 200) << cabled.body;
  EXPECT_EQ(cabled.json["cabled"]["moves"][0]["to"], "A.1");
  EXPECT_EQ(cabled.json["cabled"]["undo"]["ports"], (base::Json{{"Vox", ""}}));
  EXPECT_TRUE(cabled.json["cabled"]["undo"]["inputs"].is_null());
  EXPECT_EQ(Port(0), "A.1") << "an empty preview value cables for real";
  ASSERT_TRUE(cabled.json["repatch"].is_object());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: inputs cabled on the floorplan"), std::string::npos);

  // The plan while the rack is locked; its apply is refused.
  locked_ = true;
  // Reaches the handler as a map from A.1 to LCL.9. Only Vox has moved, so the plan holds two
  // changes rather than the four of a full assignment.
  auto plan = Do("GET", "/api/stage/floorplan/repatch?follow=A.1:LCL.9", "");
  ASSERT_EQ(plan.code, 200) << plan.body;
  EXPECT_EQ(plan.json["changes"].size(), 2u);
  EXPECT_EQ(PostText("/api/stage/floorplan/repatch", "{}").code, 409);
  locked_ = false;

  // Another plan than the one reviewed: refused, whether the count or the
  // token tells.
  auto count = PostText("/api/stage/floorplan/repatch", R"({"expect": 5})");
  EXPECT_EQ(count.code, 409);
  EXPECT_EQ(count.json["error"], "the console or band file changed since you looked: review the changes again");
  // The count of 2 is right this time, so it is the token alone that refuses the plan.
  auto token = PostText("/api/stage/floorplan/repatch", R"({"expect": 2, "token": "0123456789ab"})");
  EXPECT_EQ(token.code, 409);
  EXPECT_TRUE(token.json["plan"].is_object());

  // Two inputs on one socket: blocked even with the right count.
  ASSERT_EQ(patch::SetPorts(*svc_, {{"Ana", {{"Gtr", "A.1"}}}}), base::Error{});
  // Vox is still on A.1 from the cabling above, and Gtr has just joined it. The blocked plan has
  // no changes, so 0 is the right count, and the 409 can only come from the conflict.
  auto blocked = PostText("/api/stage/floorplan/repatch", R"({"expect": 0})");
  EXPECT_EQ(blocked.code, 409);
  EXPECT_EQ(blocked.json["conflicts"].size(), 1u);
  EXPECT_EQ(blocked.json["plan"]["changes"], base::Json::array());

  // Everything where the console has it: nothing to apply.
  ASSERT_EQ(patch::SetPorts(*svc_, {{"Ana", {{"Gtr", "LCL.2"}, {"Vox", ""}}}}), base::Error{});
  // Both sources are back where SetUp's cache has them, and no apply has gone through in between,
  // so the plan is empty and matches the 0.
  auto nothing = PostText("/api/stage/floorplan/repatch", R"({"expect": 0})");
  ASSERT_EQ(nothing.code, 200) << nothing.body;
  EXPECT_FALSE(nothing.json.contains("entry"));
  // Still just the line from the cabling: neither the refused applies nor the empty one log
  // anything.
  EXPECT_EQ(Lines().size(), 1u);
}

TEST(AssignRoutesWithoutStage, EachAnswers404) {
  // The sockets route is asked for a preview so that it skips its show mode check and gets to the
  // one for the stage.
  ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/assign"},
                           {"POST", "/api/stage/assign/undo"},
                           {"POST", "/api/stage/sockets?preview=1"},
                           {"POST", "/api/stage/floorplan/cable"},
                           {"GET", "/api/stage/floorplan/repatch"},
                           {"POST", "/api/stage/floorplan/repatch"}});
}

TEST(FollowParam, Pieces) {
  // The first pair is replaced by the last one with the same key; the three between lack a colon,
  // a key or a value.
  EXPECT_EQ(FollowParam("A.3:B.5,bad,:C.1,D.2:,A.3:B.6"), (std::map<std::string, std::string>{{"A.3", "B.6"}}));
  EXPECT_TRUE(FollowParam("").empty());
  EXPECT_EQ(FollowParam(" A.1: B.2"), (std::map<std::string, std::string>{{" A.1", " B.2"}}));
}

}  // namespace
}  // namespace tovanel::stage::patch::web
