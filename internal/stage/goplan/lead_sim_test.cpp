// The lead vocal end to end: a band file on disk, the change service on
// the simulated console over loopback, one lead-vocal change planned,
// filtered, applied and saved under the edit lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/lead.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::goplan {
namespace {

class LeadSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/bus/4/name", std::string("Lead Boost")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", std::string("Ana Vox")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Bo Vox")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/send/4/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/send/4/on", int32_t{0}));
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
                            "  - {name: Bo, sources: [{name: Vox, kind: vocal-mic, port: A.2, channel: 2}]}\n"
                            "mix: {boost: {bus: lead boost}}\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  testkit::TempDir tmp_{"lead-sim"};
  std::string path_;
  Service stage_;
};

TEST_F(LeadSim, LeadVocalPlannedAppliedAndSaved) {
  auto plan = LeadChanges(stage_, "/ch/2");
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->size(), 2u);
  const std::string token = PlanToken(*plan);
  EXPECT_EQ(stage_.SkipLocked(*plan).Changes.size(), 2u);
  // Bo now reaches the mains through the boost bus only if the bus does;
  // either way the what-if answers without touching the console.
  (void)stage_.Impact("/ch/2", *plan);

  int64_t applied = 0;
  auto err = stage_.Edit([&](band::File& f) -> base::Error {
    auto again = LeadChanges(stage_, "/ch/2");
    if (!again) return again.error();
    if (PlanToken(*again) != token) return ErrStale;
    auto made = stage_.Apply(ctx_, "Bo sings lead", *again);
    if (base::Error err = assistant::ErrorOf(made)) return err;
    applied = made->Entry.ID;
    f.Mix->Vocals = band::VocalMix{.Lead = "Bo"};
    return base::Error{};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(applied, 0);
  EXPECT_EQ(SimText("/ch/1/send/4/on"), "0");
  EXPECT_EQ(SimText("/ch/2/send/4/on"), "1");
  auto f = stage_.Load();
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Mix->Vocals->Lead, "Bo");
  EXPECT_TRUE(std::filesystem::exists(path_ + ".bak"));

  // A locked channel refuses through the change service, and Edit saves nothing.
  auto store = std::make_shared<locks::Store>();
  ASSERT_FALSE(store->Add({.Target = "/ch/1", .Reason = "house feed", .By = "ana"}).second);
  auto locked = svc_;
  locked.Locks = assistant::LocksOf(store);
  stage_.Assistant = std::make_shared<assistant::Service>(locked);
  Fill();
  auto back = LeadChanges(stage_, "/ch/1");
  ASSERT_TRUE(back);
  auto kept = stage_.SkipLocked(*back);
  EXPECT_EQ(kept.Notes, std::vector<std::string>{"Locked, so left alone: channel 1 (house feed)"});
  auto refused = stage_.Edit([&](band::File& f) -> base::Error {
    f.Mix->Vocals->Lead = "Ana";
    return assistant::ErrorOf(stage_.Apply(ctx_, "Ana sings lead", *back));
  });
  EXPECT_TRUE(base::Is(refused, locks::ErrLocked)) << refused.Message();
  EXPECT_EQ(stage_.Load()->Mix->Vocals->Lead, "Bo");
}

}  // namespace
}  // namespace tovanel::stage::goplan
