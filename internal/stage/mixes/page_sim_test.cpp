// Freeing a mix and a group from a free bus against the simulated console
// on loopback: previewed, applied as one journal entry each, and a preview
// that the console overtook refused.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/stage/testbands_test.h"

namespace tovanel::stage::mixes {
namespace {

using std::string;

const std::string kMixesSimBand = testbands::kOneSinger;

class MixesSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/mtx/2/name", string("SAM.IEM")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/4/send/MX2/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/main/1/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/main/1/lvl", -6.0));
    Fill();
    const string band = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(band) << kMixesSimBand;
    stage_->SetBandFile(band);
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  }
  double Level(const string& path) { return std::round(std::stod(SimText(path)) * 10) / 10; }

  testkit::TempDir tmp_{"mixes-sim"};
  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

TEST_F(MixesSim, AFreedMixIsOneEntry) {
  auto plan = PlanFree(*stage_, "/mtx/2", false);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(journal_->Size(), 0u) << "planning changes nothing";
  FreeResult done = FreeMix(*stage_, ctx_, "/mtx/2", false, plan->Token);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, "Mixes: free SAM.IEM (mix 2)");
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(SimText("/mtx/2/name"), "");
  EXPECT_EQ(Level("/ch/4/send/MX2/on"), 0);
}

TEST_F(MixesSim, AGroupIsOneEntryAndTheHouseLevelStays) {
  GroupSetup req{"/bus/7", "KIT", {3}};
  auto plan = PlanGroup(*stage_, req);
  ASSERT_TRUE(plan) << plan.error().Message();
  req.Expect = plan->Token;
  GroupResult done = SetUpGroup(*stage_, ctx_, req);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, "Mixes: KIT set up as a group (bus 7)");
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(SimText("/bus/7/name"), "KIT");
  EXPECT_EQ(Level("/ch/3/send/7/lvl"), -6);
  EXPECT_EQ(Level("/ch/3/send/7/on"), 1);
  EXPECT_EQ(Level("/ch/3/main/1/on"), 0);
  EXPECT_EQ(Level("/bus/7/main/1/on"), 1);
}

TEST_F(MixesSim, AConsoleChangeAfterThePreviewIsRefused) {
  auto plan = PlanFree(*stage_, "/mtx/2", false);
  ASSERT_TRUE(plan);
  ASSERT_FALSE(sim_->Sim().Set("/ch/9/send/MX2/on", int32_t{1}));
  Fill();
  FreeResult done = FreeMix(*stage_, ctx_, "/mtx/2", false, plan->Token);
  EXPECT_TRUE(base::Is(done.Err, ErrStale)) << done.Err.Message();
  EXPECT_FALSE(done.Entry);
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/mtx/2/name"), "SAM.IEM");
}

// The console frozen between the writes and their read-back: the writes
// land, nothing confirms them, and each change is made all the same, with
// its entry and the warning naming it.
TEST_F(MixesSim, ChangesTheConsoleDidntConfirmAreMade) {
  struct Made {
    std::optional<assistant::Entry> entry;
    std::string warning;
    base::Error err;
  };
  struct Case {
    std::string name;
    std::function<Made(Service&)> apply;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> holds;  // what the simulator holds after
  };
  const std::vector<Case> cases = {
      {"free a mix",
       [this](Service& svc) {
         auto plan = PlanFree(svc, "/mtx/2", false);
         if (!plan) return Made{std::nullopt, "", plan.error()};
         FreeResult done = FreeMix(svc, ctx_, "/mtx/2", false, plan->Token);
         return Made{done.Entry, done.Warning, done.Err};
       },
       "Mixes: free SAM.IEM (mix 2)",
       {{"/mtx/2/name", ""}, {"/ch/4/send/MX2/on", "0"}}},
      {"a group",
       [this](Service& svc) {
         GroupSetup req{"/bus/7", "KIT", {3}};
         auto plan = PlanGroup(svc, req);
         if (!plan) return Made{std::nullopt, "", plan.error()};
         req.Expect = plan->Token;
         GroupResult done = SetUpGroup(svc, ctx_, req);
         return Made{done.Entry, done.Warning, done.Err};
       },
       "Mixes: KIT set up as a group (bus 7)",
       {{"/bus/7/name", "KIT"}, {"/ch/3/send/7/on", "1"}, {"/ch/3/main/1/on", "0"}}},
  };
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal_->Size();
    quiet->armed = true;
    Made got = c.apply(*stage_);
    if (!assistant::MadeWhileQuiet(*quiet, *journal_, before, got.err, got.entry, got.warning)) {
      Fill();
      continue;
    }
    EXPECT_EQ(got.entry->Reason, c.reason);
    for (const auto& [path, value] : c.holds) EXPECT_EQ(SimText(path), value) << path;
    Fill();
  }
}

}  // namespace
}  // namespace tovanel::stage::mixes
