// The band's routing routes against the simulated console on loopback: the
// view, and a template added and a bus taken out of the band file with the
// rack lock on both.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/files.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/web/scenes_test.h"

namespace tovanel::stage::routing::web {
namespace {

using std::string;
using admin::kit::Answer;

// Runs the band's routing view, template and remove routes against a simulated console and a band
// file on disk. The bare test registers them with no stage; the fixture starts the boost scene and
// hands the routes its stage and log. One test then walks a table of posts in order on one band
// file, so a later case builds on an earlier one: the bus HORNS can be taken out only after the
// template is added. Refusals are checked by the file staying as it was, successes by the answer
// and the log.
constexpr std::string_view kRoutingLocked =
    "The rack is locked: unlock it to change settings, saved setups or the band";

TEST(RoutingBare, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register({}),
      {{"GET", "/api/stage/routing"}, {"POST", "/api/stage/routing/template"}, {"POST", "/api/stage/routing/remove"}});
}

class RoutingRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    // The scene gives both sides at once, the console's settings and the band file's text. The
    // view test relies on it having a boost bus and no other buses yet.
    const stage::web::SimScene scene = stage::web::BoostScene();
    StartSim(scene.Set, scene.Band);
  }
  // Read from disk on each call, so a before and after pair compares what was written, not what
  // the service holds.
  string Band() { return base::ReadFile(Path("band.yaml")).value_or(""); }
};

TEST_F(RoutingRoutes, TheViewATemplateAndABusTakenOut) {
  Answer view = Do("GET", "/api/stage/routing");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["boost"]["bus"], "BOOST");
  EXPECT_EQ(view.json["buses"], base::Json::array());
  EXPECT_FALSE(view.json["templates"].empty());

  struct Case {
    const char* name;
    bool locked;
    const char* route;
    base::Json body;
    int code;
    base::Json error;  // the answer's error, null for a success
  };
  // Names match by exact case: "Horn-Section" and "horns" are refused where "horn-section" and
  // "HORNS" pass. The locked cases use names that would otherwise do, so the 409 can come only
  // from the lock.
  const std::vector<Case> cases = {
      {"a template while locked",
       true,
       "/api/stage/routing/template",
       {{"id", "horn-section"}},
       409,
       string(kRoutingLocked)},
      {"no such template",
       false,
       "/api/stage/routing/template",
       {{"id", "Horn-Section"}},
       422,
       "no routing template \"Horn-Section\""},
      {"a template", false, "/api/stage/routing/template", {{"id", "horn-section"}}, 200, nullptr},
      {"a bus while locked", true, "/api/stage/routing/remove", {{"name", "HORNS"}}, 409, string(kRoutingLocked)},
      {"a bus the band lacks",
       false,
       "/api/stage/routing/remove",
       {{"name", "horns"}},
       422,
       "the band has no bus called horns"},
      {"a bus", false, "/api/stage/routing/remove", {{"name", "HORNS"}}, 200, nullptr},
  };
  for (const Case& c : cases) {
    // Set for each case, since the lock would otherwise carry over from the last one.
    locked_ = c.locked;
    const string before = Band();
    Answer a = Post(c.route, c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.error.is_null()) {
      EXPECT_EQ(a.json["ok"], true) << c.name;
      EXPECT_TRUE(a.json["routing"].contains("buses")) << c.name;
    } else {
      EXPECT_EQ(a.json["error"], c.error) << c.name;
      EXPECT_EQ(Band(), before) << c.name << ": the band file stays";
    }
    if (c.code == 409) {
      EXPECT_EQ(a.json["show_mode"], true) << c.name;
    }
  }
  // Only the template added is logged.
  size_t added = 0;
  // Each comparison adds 0 or 1, so the sum counts matching lines: one for six posts, as a removal
  // and the refusals write no such line.
  for (const string& l : Lines()) added += l.find("msg=\"admin: routing added\"") != string::npos;
  EXPECT_EQ(added, 1u);
  EXPECT_NE(Lines().front().find("template=horn-section"), string::npos) << Lines().front();
  EXPECT_EQ(journal_->Size(), 0u) << "the console never changes";
  // The last case left the rack unlocked, so the 400 is about the empty body.
  EXPECT_EQ(PostText("/api/stage/routing/template", "").code, 400);
}

}  // namespace
}  // namespace tovanel::stage::routing::web
