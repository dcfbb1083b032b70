// A solo through the boost from the Stage page's routes, against the
// simulated console on loopback: previewed, switched on while the rack is
// locked, and switched off.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/scenes_test.h"

namespace tovanel::stage::views::web {
namespace {

using std::string;
using admin::kit::Answer;

// Register({}) leaves Stage null, so the solo route answers from StageOr404 before it decodes a
// body.
TEST(SoloBare, NeedsTheStage) { stage::web::ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/solo"}}); }

class SoloRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    const stage::web::SimScene scene = stage::web::BoostScene();
    StartSim(scene.Set, scene.Band);
  }
  // Reads the value through the console client, not from the route's answer. A failed read gives
  // -1000, which can't pass for the 0 or 1 a switch holds.
  double SimNumber(const string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? std::stod(v->String()) : -1000;
  }
};

TEST_F(SoloRoutes, SwitchedOnAndOff) {
  // A preview returns before ApplyStage, so it carries the changes and their impact but leaves the
  // journal empty.
  Answer preview = Do("POST", "/api/stage/solo?preview=1", R"({"path":"/ch/7","on":true})");
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json["changes"], (base::Json{{{"path", "/ch/7/send/5/on"}, {"value", 1}}}));
  EXPECT_TRUE(preview.json.contains("impact"));
  EXPECT_TRUE(preview.json.contains("levels"));
  EXPECT_EQ(journal_->Size(), 0u);

  locked_ = true;  // a solo is switched while the rack is locked
  // With no reason sent, the route makes one from the switch and the path, which the entry must
  // carry.
  Answer on = Post("/api/stage/solo", {{"path", "/ch/7"}, {"on", true}});
  ASSERT_EQ(on.code, 200) << on.body;
  EXPECT_EQ(on.json["entry"]["reason"], "solo boost on for /ch/7");
  EXPECT_TRUE(on.json.contains("channel"));
  EXPECT_EQ(SimNumber("/ch/7/send/5/on"), 1);

  // The send is already 1, so the change list is empty. The route checks that before it looks at
  // preview, hence the same answer for both queries.
  for (const char* query : {"", "?preview=1"}) {
    Answer again = Do("POST", string("/api/stage/solo") + query, R"({"path":"/ch/7","on":true})");
    EXPECT_EQ(again.code, 200) << query;
    EXPECT_EQ(again.json, (base::Json{{"unchanged", true}})) << query;
  }
  // A reason that is sent replaces the made one, "solo boost off for /ch/7".
  Answer off = Post("/api/stage/solo", {{"path", "/ch/7"}, {"on", false}, {"reason", "sax solo over"}});
  ASSERT_EQ(off.code, 200) << off.body;
  EXPECT_EQ(off.json["entry"]["reason"], "sax solo over");
  EXPECT_EQ(SimNumber("/ch/7/send/5/on"), 0);
  // One entry for on and one for off; the preview and the repeats add none.
  EXPECT_EQ(journal_->Size(), 2u);

  // Both refusals come from working out the changes, before anything is applied.
  Answer tuba = Post("/api/stage/solo", {{"path", "/ch/8"}, {"on", true}});
  EXPECT_EQ(tuba.code, 422);
  EXPECT_EQ(tuba.json["error"], "Ann.Tuba can't take a solo through the boost: add it to the band's solos");
  EXPECT_EQ(Post("/api/stage/solo", {{"path", "/ch/9"}, {"on", true}}).json["error"],
            "no source of the band's on /ch/9");
}

}  // namespace
}  // namespace tovanel::stage::views::web
