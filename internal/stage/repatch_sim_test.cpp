// The console input re-patch end to end: a source moved from B.3 to A.17 on
// the band file, the change service on the simulated console over loopback,
// the plan applied as one journal entry, and the console then following.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/consoleplan.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

// Takes a re-patch from plan to apply against a simulated console, then asks for the same re-patch
// again. SetUp puts channel 1 on B.3 with 48V there and none on A.17, while the band file says
// A.17. Fill copies the simulator's leaves into cache_, and the test runs it again after the apply
// so the second plan starts from the console's new state. SimText reads through client_ instead of
// the cache.
class RepatchSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // An ASSERT that fails in the base SetUp returns only from that function, so without this
    // check the lines below could use a sim_ that was never set up.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/grp", std::string("B")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/in/conn/in", int32_t{3}));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/B/3/vph", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/17/vph", int32_t{0}));
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before SetBandFile is given its path.
    std::ofstream(path_) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.17, channel: 1}]}\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }
  void Fill() {
    for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) assistant::CacheDump(*cache_, path, reply);
  }
  std::string SimText(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }

  testkit::TempDir tmp_{"stage-repatch-sim"};
  std::string path_;
  Service stage_;
};

TEST_F(RepatchSim, PlanAppliedAndFollowed) {
  auto plan = stage_.Repatch({{"A.17", "B.3"}});
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Steps.size(), 2u) << "patch and phantom; the simulator's gains are equal";
  EXPECT_EQ(plan->Steps[1].Lines[0], "stage box A, input 17: 48V on for Vox (it had it where it was)");
  // The plan's own count and token play the caller who has seen the preview; a default Error means
  // they were accepted.
  ASSERT_EQ(checkReviewed(*plan, static_cast<int64_t>(plan->Changes.size()), plan->Token), base::Error{});
  auto [entry, err] = stage_.Apply(assistant::Context(), "patch the console to the floorplan's cabling", plan->Changes);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_GT(entry.ID, 0);
  EXPECT_EQ(SimText("/ch/1/in/conn/grp"), "A");
  EXPECT_EQ(SimText("/ch/1/in/conn/in"), "17");
  EXPECT_EQ(SimText("/io/in/A/17/vph"), "1");

  Fill();
  auto after = stage_.Repatch({{"A.17", "B.3"}});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Changes.empty()) << "the console follows the band file now";
  EXPECT_EQ(after->Token, "none");
}

}  // namespace
}  // namespace tovanel::stage
