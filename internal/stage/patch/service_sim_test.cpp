// The stage service end to end: a band file on disk, the change service on
// the simulated console over loopback, and a console input re-patch
// planned and applied.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch {
namespace {

class StageSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  testkit::TempDir tmp_{"stage-sim"};
  std::string path_;
  Service stage_;
};

// The console input re-patch: Vox moved from B.3 to A.17 in the band file,
// the plan applied as one journal entry, and the console then following.
TEST_F(StageSim, RepatchAppliedAndFollowed) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/grp", std::string("B")));
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/in", int32_t{3}));
  ASSERT_FALSE(sim_->Sim().Set("/io/in/B/3/vph", int32_t{1}));
  ASSERT_FALSE(sim_->Sim().Set("/io/in/A/17/vph", int32_t{0}));
  Fill();
  std::ofstream(path_, std::ios::trunc) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                                           "musicians:\n"
                                           "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.17, "
                                           "channel: 1}]}\n";
  auto plan = patch::Repatch(stage_, {{"A.17", "B.3"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Steps.size(), 2u) << "patch and phantom; the simulator's gains are equal";
  EXPECT_EQ(plan->Steps[1].Lines[0], "stage box A, input 17: 48V on for Vox (it had it where it was)");
  ASSERT_EQ(checkReviewed(*plan, static_cast<int64_t>(plan->Changes.size()), plan->Token), base::Error{});
  auto applied = stage_.Apply(assistant::Context(), "patch the console to the floorplan's cabling", plan->Changes);
  ASSERT_EQ(assistant::ErrorOf(applied), base::Error{}) << assistant::ErrorOf(applied).Message();
  EXPECT_GT(applied->Entry.ID, 0);
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
  EXPECT_EQ(SimText("/ch/1/in/conn/in"), "17");
  EXPECT_EQ(SimText("/io/in/A/17/vph"), "1");

  Fill();
  auto after = patch::Repatch(stage_, {{"A.17", "B.3"}});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Changes.empty()) << "the console follows the band file now";
  EXPECT_EQ(after->Token, "none");
}

}  // namespace
}  // namespace tovanel::stage::patch
