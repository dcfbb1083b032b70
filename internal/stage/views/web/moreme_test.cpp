// More me from a musician's own mix link against the simulated console on
// loopback: the rack lock never asked of the phone, whose mix and the page
// the link's own, a step too steep and a link that ended.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/stage/people_store.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::viewsweb {
namespace {

using std::string;

constexpr const char* kRebalanceBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana Lima
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, mix: ANA.IEM, path: /mtx/1}
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
  - name: Ben
    role: bass
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Bass, kind: di, channel: 2}
  - name: Cleo
    role: keys
    position: {x_m: 3, y_m: 2, facing: 0}
    monitor: {type: wedge, mix: CLEO.WEDGE, path: /mtx/2}
    sources:
      - {name: Keys, kind: di, channel: 3}
)";

using web::Answer;

class RebalanceRoutes : public web::SimRouteTest {
 protected:
  admin::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_, .Clock = &clock_});
  }
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          ASSERT_FALSE(sim.Set("/mtx/1/name", string("ANA.IEM")));
          ASSERT_FALSE(sim.Set("/mtx/2/name", string("CLEO.WEDGE")));
          for (int ch = 1; ch <= 3; ++ch) {
            const string at = "/ch/" + std::to_string(ch);
            ASSERT_FALSE(sim.Set(at + "/fdr", -10.0));
            ASSERT_FALSE(sim.Set(at + "/main/1/on", int32_t{1}));
            ASSERT_FALSE(sim.Set(at + "/send/MX1/on", int32_t{1}));
            ASSERT_FALSE(sim.Set(at + "/send/MX1/lvl", -10.0));
          }
          // Cleo hears the vocal alone.
          ASSERT_FALSE(sim.Set("/ch/1/send/MX2/on", int32_t{1}));
          ASSERT_FALSE(sim.Set("/ch/1/send/MX2/lvl", -10.0));
        },
        kRebalanceBand);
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
}  // namespace tovanel::stage::viewsweb
