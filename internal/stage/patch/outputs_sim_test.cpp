// The output patch plan end to end: planned on the simulated console's
// values, applied through the change service over loopback as one journal
// entry, and refused with the fresh plan once the socket changed under it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/errors.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch {
namespace {

class OutputsSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/bus/3/name", std::string("Choir")));
    ASSERT_FALSE(sim_->Sim().Set("/io/out/LCL/1/grp", std::string("OFF")));
    ASSERT_FALSE(sim_->Sim().Set("/io/out/LCL/2/grp", std::string("OFF")));
    Fill();
    const std::string path = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path);
  }

  testkit::TempDir tmp_{"outputs-sim"};
  Service stage_;
};

TEST_F(OutputsSim, PlannedThenApplied) {
  const OutputAssign req{.Port = "LCL.1", .Source = "BUS.3", .Pair = true};
  auto plan = planOutput(stage_, "", req);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Changes.size(), 4u);

  OutputAssign apply = req;
  apply.Expect = plan->Token;
  OutputAssigned done = AssignOutput(stage_, ctx_, apply);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_GT(done.Entry->ID, 0);
  EXPECT_EQ(done.Entry->Reason, "Outputs: WING out 1\u20132 carries Choir");
  EXPECT_EQ(SimText("/io/out/LCL/1/grp"), "BUS");
  EXPECT_EQ(SimText("/io/out/LCL/2/grp"), "BUS");

  // The same request again: nothing left to change, so the old token is stale.
  Fill();
  OutputAssigned again = AssignOutput(stage_, ctx_, apply);
  EXPECT_TRUE(base::Is(again.Err, ErrStale));
  ASSERT_TRUE(again.Plan);
  EXPECT_EQ(again.Plan->Token, "none");
  EXPECT_FALSE(again.Entry);
  apply.Expect = "none";
  OutputAssigned none = AssignOutput(stage_, ctx_, apply);
  EXPECT_FALSE(none.Err) << none.Err.Message();
  EXPECT_FALSE(none.Entry);
}

TEST_F(OutputsSim, StaleTokenRefusedWithTheFreshPlan) {
  OutputAssign req{.Port = "LCL.1", .Source = "BUS.3"};
  auto seen = planOutput(stage_, "", req);
  ASSERT_TRUE(seen) << seen.error().Message();

  // Someone else patches the socket before the apply.
  ASSERT_FALSE(sim_->Sim().Set("/io/out/LCL/1/grp", std::string("BUS")));
  Fill();
  req.Expect = seen->Token;
  OutputAssigned stale = AssignOutput(stage_, ctx_, req);
  ASSERT_TRUE(base::Is(stale.Err, ErrStale));
  EXPECT_EQ(stale.Err.Message(), "the console or band file changed since you looked: review the changes again");
  ASSERT_TRUE(stale.Plan);
  EXPECT_NE(stale.Plan->Token, seen->Token);
  EXPECT_FALSE(stale.Entry);
  ASSERT_EQ(stale.Plan->Changes.size(), 1u) << "the fresh plan keeps the group the socket has now";
  EXPECT_EQ(stale.Plan->Changes[0].Path, "/io/out/LCL/1/in");
}

}  // namespace
}  // namespace tovanel::stage::patch
