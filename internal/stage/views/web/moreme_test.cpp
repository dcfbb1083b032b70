// More me from a musician's own mix link against the simulated console on
// loopback: the rack lock never asked of the phone, whose mix and the page
// the link's own, a step too steep and a link that ended.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/stage/people_store.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/scenes_test.h"

namespace tovanel::stage::views::web {
namespace {

using std::string;

using admin::kit::Answer;

class RebalanceRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_, .Clock = &clock_});
  }
  void SetUp() override {
    const stage::web::SimScene scene = stage::web::TrioMonitorsScene();
    StartSim(scene.Set, scene.Band);
  }
};

TEST_F(RebalanceRoutes, APhoneOnItsOwnMixLink) {
  svc_->People = std::make_shared<stage::People>();
  svc_->People->File = Path("people.json");
  svc_->People->clock = &clock_;
  auto [link, err] = svc_->People->Link(svc_->File(), "Ana Lima");
  ASSERT_FALSE(err);
  const string at = "/api/me/" + link.Token + "/rebalance";

  // The rack lock asks the engineer's pages, never the person's own phone;
  // whose mix, the confirmation and the page are the link's own.
  locked_ = true;
  Answer more = Post(at, {{"me", true}, {"delta_db", 3}, {"musician", "Cleo"}, {"from", "monitors"}});
  ASSERT_EQ(more.code, 200) << more.body;
  EXPECT_EQ(more.json["words"], "More me: up 3.0 dB");
  auto entry = journal_->Get(more.json["entry"].get<int64_t>());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, "Ana Lima's own mix, from their phone: More me: up 3.0 dB");
  EXPECT_EQ(entry->Actor, "Ana Lima (phone)");
  EXPECT_EQ(SimText("/ch/1/send/MX1/lvl").substr(0, 2), "-7") << SimText("/ch/1/send/MX1/lvl");
  for (const auto& m : more.json["plan"]["moves"]) {
    if (m.value("target", false)) {
      EXPECT_EQ(m.value("before_db", 0.0), -10.0) << "the page keeps where it was for its Undo";
    }
  }

  Answer steep = Post(at, {{"me", true}, {"delta_db", 7}});
  EXPECT_EQ(steep.code, 400);
  Answer ended = Post("/api/me/nope/rebalance", {{"me", true}, {"delta_db", 3}});
  EXPECT_EQ(ended.code, 404);
  EXPECT_EQ(journal_->Size(), 1u);
}

}  // namespace
}  // namespace tovanel::stage::views::web
