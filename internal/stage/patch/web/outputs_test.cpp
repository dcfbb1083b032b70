// The Outputs page's routes on a route table of their own: the view, plan
// and assign with the rack lock and the token, and the notes that make a
// place current on the first change.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch::web {
namespace {

// Runs the outputs routes against a stage service that has a state cache and a band file path in a
// temporary folder, and checks the status codes, the JSON answers and the venue records left
// behind. SetUp fills the service before Build puts the group from Routes on the table. The rack
// lock and console name hooks read fixture members when they are called, so a test changes locked_
// or console_ between requests without building again.
class OutputRoutes : public stage::web::RouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_, .Place = {.Console = [this] { return console_; }}});
  }
  void SetUp() override {
    auto a = std::make_shared<assistant::Service>();
    a->Cache = cache_;
    svc_->Assistant = a;
    svc_->RackLocked = [this] { return locked_; };
    svc_->SetBandFile(Path("band.yaml"));
    Build();
  }

  std::string console_;  // the connected console's name, "" for none
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
};

TEST_F(OutputRoutes, ViewPlanAndTheRackLock) {
  auto view = Do("GET", "/api/stage/outputs");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["meters"], false);
  EXPECT_EQ(view.json["groups"][0]["key"], "free");
  EXPECT_FALSE(view.json.contains("venue"));

  // The pair covers LCL.1 and LCL.2 with two changes for each socket, so the plan below has four;
  // the same request without the pair, in the next test, has two.
  const base::Json body = {{"port", "LCL.1"}, {"source", "MAIN.1"}, {"pair", true}};
  locked_ = true;
  auto plan = Post("/api/stage/outputs/plan", body);
  ASSERT_EQ(plan.code, 200) << "planning works while the rack is locked";
  EXPECT_EQ(plan.json["changes"].size(), 4u);
  EXPECT_EQ(plan.json["changes"][1], (base::Json{{"path", "/io/out/LCL/1/in"}, {"value", 1}}));
  EXPECT_EQ(Post("/api/stage/outputs/assign", body).code, 409);
  // A label goes to the venue's record and not to the console, yet the lock refuses it just like
  // an assignment.
  EXPECT_EQ(Post("/api/stage/outputs/label", {{"ports", {"LCL.1"}}}).code, 409);
  locked_ = false;

  // LCL.2 is even, so it can't be the left of a pair; LCL.1 above can.
  auto bad = Post("/api/stage/outputs/plan", {{"port", "LCL.2"}, {"source", "BUS.3"}, {"pair", true}});
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "a stereo pair starts on an odd socket: its left, then the next for its right");
  // Broken JSON is 400, while the well-formed request above that asks for something impossible is
  // 422.
  EXPECT_EQ(Do("POST", "/api/stage/outputs/plan", "{").code, 400);

  // No change service: the view can't be built.
  auto bare = std::make_shared<stage::Service>();
  Build(bare);
  auto none = Do("GET", "/api/stage/outputs");
  EXPECT_EQ(none.code, 503);
  EXPECT_EQ(none.json["error"], "outputs need the state cache and the assistant (both on by default)");
  // No stage at all is 404; a stage that lacks its parts, as above, is 503.
  Build(nullptr);
  EXPECT_EQ(Do("GET", "/api/stage/outputs").code, 404);
}

TEST_F(OutputRoutes, AssignWithoutAMatchingTokenIsStale) {
  const base::Json body = {{"port", "LCL.1"}, {"source", "MAIN.1"}, {"expect", "not-a-token"}};
  auto a = Post("/api/stage/outputs/assign", body);
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "the console or band file changed since you looked: review the changes again");
  // The refusal carries a plan made now, so the page can show what would change without asking
  // again. One socket without a pair makes two changes.
  EXPECT_EQ(a.json["plan"]["changes"].size(), 2u);
  auto refused = Post("/api/stage/outputs/assign", {{"port", "nope"}, {"source", "MAIN.1"}});
  EXPECT_EQ(refused.code, 422);
  // Indexing a non-const JSON object adds a missing key as null, so this holds whether the plan is
  // left out or sent as null.
  EXPECT_TRUE(refused.json["plan"].is_null());
}

TEST_F(OutputRoutes, NotesNameAPlaceOnTheFirstChange) {
  auto a = Post("/api/stage/outputs/label", {{"ports", {"LCL.1"}}, {"goes_to", "Amp"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "labels are kept with the venue list (assistant.journal)");
  // What is lacking here is the venue list itself, not a current place in it, so the flag stays
  // false.
  EXPECT_EQ(a.json["no_venue"], false);
  a = Post("/api/stage/outputs/confirm", {{"ports", {"LCL.1"}}, {"source", "OFF"}});
  EXPECT_EQ(a.json["error"], "confirmations are kept with the venue list (assistant.journal)");

  UseVenues();
  // The spaces check the trimming: the venue made from this name is "Desk".
  console_ = " Desk ";
  a = Post("/api/stage/outputs/label", {{"ports", {"LCL.1"}}, {"goes_to", "Amp"}, {"dest", "house"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"ok", true}}));
  auto venue = svc_->Venues->Current();
  ASSERT_TRUE(venue);
  EXPECT_EQ(venue->Name, "Desk");
  EXPECT_EQ(venue->Floorplan->Outputs.at("LCL.1").GoesTo, "Amp");

  // An empty list of ports is refused with words of its own and not taken as nothing to do.
  a = Post("/api/stage/outputs/label", {{"ports", base::Json::array()}, {"goes_to", "Amp"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "choose the socket");
  a = Post("/api/stage/outputs/confirm", {{"ports", {"LCL.1"}}});
  EXPECT_EQ(a.json["error"], "choose the routing to confirm");
  a = Post("/api/stage/outputs/confirm", {{"ports", {"LCL.1"}}, {"source", "OFF"}});
  ASSERT_EQ(a.code, 200) << a.body;
  // OFF counts as a routing that can be confirmed, and is kept as the source's own text.
  EXPECT_EQ(svc_->Venues->Current()->Floorplan->Outputs.at("LCL.1").OK, "OFF");
  auto view = Do("GET", "/api/stage/outputs");
  EXPECT_EQ(view.json["venue"], "Desk");
}

}  // namespace
}  // namespace tovanel::stage::patch::web
