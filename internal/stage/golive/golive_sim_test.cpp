// A Go Live step against the simulated console on loopback: the "start"
// point's plan applied as one journal entry opens the lobby and leaves the
// choir muted.

#include <gtest/gtest.h>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/golive/golive.h"
#include "internal/stage/service.h"

namespace tovanel::stage {
namespace {

using std::string;

class GoLiveSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/mtx/1/name", string("Lobby")));
    ASSERT_FALSE(sim_->Sim().Set("/mtx/2/name", string("Choir")));
    for (const char* mix : {"/mtx/1", "/mtx/2"}) ASSERT_FALSE(sim_->Sim().Set(string(mix) + "/mute", int32_t{1}));
    Fill();
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  }
  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

TEST_F(GoLiveSim, TheStartPointIsOneEntry) {
  auto plan = PlanActions(*stage_, {{.Kind = "rooms-unmute"}, {.Kind = "open-go-panel"}}, nullptr);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Words, (std::vector<string>{"unmute the lobby"}));
  EXPECT_EQ(plan->Rooms, (std::vector<string>{"/mtx/1"}));
  const size_t before = journal_->Size();
  auto [entry, err] = stage_->Apply(ctx_, "Go Live: start", plan->Changes);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(entry.Reason, "Go Live: start");
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/mtx/1/mute"), "0");
  EXPECT_EQ(SimText("/mtx/2/mute"), "1");
}

}  // namespace
}  // namespace tovanel::stage
