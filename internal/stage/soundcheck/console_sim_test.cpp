// The console set-up end to end: planned from a full read of the simulated
// console on loopback, applied through the change service as one journal
// entry, after which the same console plans nothing more.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

class ConsoleSetupSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/name", std::string("Vox")));
    ASSERT_FALSE(sim_->Sim().Set("/bus/6/name", std::string("Drums")));
    Fill();
    const std::string path = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                           "musicians:\n"
                           "  - name: Ana\n    role: vocals\n    sources:\n"
                           "      - {name: Lead Vox, kind: vocal-mic, phantom: true, port: A.3, channel: 3}\n"
                           "  - name: Dan\n    role: drums\n    sources:\n"
                           "      - {name: Kick, kind: kick-mic, port: A.1, channel: 1, buses: [Drums]}\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path);
  }

  testkit::TempDir tmp_{"stage-setup-sim"};
  Service stage_;
};

TEST_F(ConsoleSetupSim, PlanThenApplyAsOneEntry) {
  auto plan = ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_FALSE(plan->Changes.empty());
  EXPECT_EQ(plan->Renames, 1);
  const size_t before = journal_->Size();

  auto [entry, err] = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(entry.ID, 0);
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/ch/3/name"), "Lead Vox");
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
  EXPECT_EQ(SimText("/ch/1/send/6/on"), "1");
  EXPECT_EQ(SimText("/io/in/A/3/vph"), "1");

  // The console now matches: the next plan has nothing to write.
  Fill();
  auto again = ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->Changes.empty()) << again->Changes.front().Path;
  EXPECT_TRUE(again->Steps.empty());
}

}  // namespace
}  // namespace tovanel::stage
