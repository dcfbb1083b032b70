// The virtual soundcheck and the sound tech end to end: a band file on disk
// and the change service on the simulated console over loopback (its card
// is a WING-LIVE), each apply one journal entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/tech.h"
#include "internal/stage/soundcheck/vsc.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::soundcheck {
namespace {

// Runs the virtual soundcheck and the sound tech against a simulated console and a band file on
// disk. The fixture patches two channels, writes a matching file for two players and points stage_
// at it. Each test plans first, hands the plan's change count and token back when it applies, and
// then checks the journal's size and the simulator's own values, and for the tech the saved file
// as well. Fill is called between an apply that wrote something and the next plan.
class SetupSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // An ASSERT in the base SetUp returns only from that function, so without this check the
    // fixture would go on with a simulator that may not be up.
    if (HasFatalFailure()) return;
    for (int ch : {1, 2}) {
      const std::string p = "/ch/" + std::to_string(ch);
      // Set hands back an error, so false means the value was taken. Channel 1 ends up on A.1 and
      // channel 2 on A.2, the ports the band file names.
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/grp", std::string("A")));
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/in", int32_t{ch}));
    }
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", std::string("Vox")));
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before stage_ is pointed at it.
    std::ofstream(path_) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
                            "  - {name: Bo, sources: [{name: Bass, kind: di, port: A.2, channel: 2}]}\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  // Members are destroyed in reverse order, so stage_ goes before the directory its band file lies
  // in.
  testkit::TempDir tmp_{"stage-setup-sim"};
  std::string path_;
  Service stage_;
};

TEST_F(SetupSim, VirtualSoundcheckPlansAppliesAsOneEntryAndSwitchesInputs) {
  auto plan = VirtualSoundcheck(stage_);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Tracks.size(), 2u);
  EXPECT_EQ(plan->Tracks[1].Input, "A.2");
  ASSERT_FALSE(plan->Changes.empty());
  const size_t before = journal_->Size();

  auto [applied, entry, err] =
      ApplyVirtualSoundcheck(stage_, ctx_, static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Entry.Reason, "virtual soundcheck");
  EXPECT_EQ(entry->Entry.Changes.size(), plan->Changes.size());
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/ch/2/in/conn/altgrp"), "CRD");
  EXPECT_EQ(SimText("/cards/wlive/auto_play"), "ALT");

  Fill();
  auto again = VirtualSoundcheck(stage_);
  ASSERT_TRUE(again) << again.error().Message();
  // The applied plan must leave nothing to do; on failure the message names the first path still
  // to be changed.
  EXPECT_TRUE(again->Ready) << (again->Changes.empty() ? "" : again->Changes[0].Path);
  // A plan without changes is applied with a count of 0 and gives no error and no entry.
  auto [same, none, nothing] = ApplyVirtualSoundcheck(stage_, ctx_, 0, again->Token);
  EXPECT_EQ(nothing, base::Error{});
  EXPECT_FALSE(none);
  EXPECT_EQ(journal_->Size(), before + 1);

  auto alt = SetInputs(stage_, ctx_, true);
  ASSERT_TRUE(alt) << alt.error().Message();
  ASSERT_FALSE(alt->Unsure) << alt->Unsure->Message();
  EXPECT_EQ(alt->Entry.Reason, "playback from the card");
  EXPECT_EQ(SimText("/io/altsw"), "1");
  auto live = SetInputs(stage_, ctx_, false);
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(live->Entry.Reason, "live inputs");
  // One entry from the soundcheck and one from each of the two input switches make three.
  EXPECT_EQ(journal_->Size(), before + 3);
}

TEST_F(SetupSim, SoundTechAppliesAsOneEntryAndIsKeptInTheBandFile) {
  const TechRequest req{.Name = "Sam", .Hears = "mix", .Outputs = {"AUX.1"}, .StartMix = true};
  auto plan = TechPlanOf(stage_, req);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_FALSE(plan->Changes.empty());
  const size_t before = journal_->Size();
  auto [fresh, entry, err] = SetTech(stage_, ctx_, req, static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Entry.Reason, "set up the sound tech (Sam)");
  EXPECT_EQ(journal_->Size(), before + 1);
  // The expected source is built from the path SetTech returns, less its first five characters, so
  // the test doesn't depend on which matrix was picked.
  EXPECT_EQ(SimText("/cfg/mon/1/src"), "MTX." + fresh->Tech.Path.substr(5));
  EXPECT_EQ(SimText("/io/out/AUX/1/grp"), "MON");
  auto file = stage_.Load();
  ASSERT_TRUE(file && file->Tech);
  EXPECT_EQ(file->Tech->Name, "Sam");
  EXPECT_EQ(file->Tech->Outputs, std::vector<std::string>{"AUX.1"});

  ASSERT_EQ(RemoveTech(stage_), base::Error{});
  file = stage_.Load();
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->Tech);
}

// A set-up asked with fields left out keeps the tech the band file has and
// the sides the console carries: the kept set-up plans nothing and writes
// the same file, and a new name alone changes the name alone, its outputs
// still left and right on the simulator.
TEST_F(SetupSim, SoundTechLeftOutKeepsTheBandFileAndTheConsole) {
  const TechRequest whole{
      .Name = "Sam", .Hears = "mix", .Outputs = {"AUX.1", "AUX.2"}, .Stereo = true, .Via = "wireless in-ears"};
  auto plan = TechPlanOf(stage_, whole);
  ASSERT_TRUE(plan) << plan.error().Message();
  auto [made, entry, err] = SetTech(stage_, ctx_, whole, static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  Fill();
  const std::string kept = *base::ReadFile(path_);
  const size_t entries = journal_->Size();

  constexpr TechRequest::Kept all{.Name = true, .Hears = true, .Path = true, .Outputs = true, .Stereo = true, .Via = true};
  // Marks each field as kept except the one pointed to. With Name given, the name comes from the
  // request and the other five fields from what is already set up.
  auto only = [&](TechRequest r, bool TechRequest::Kept::*given) {
    r.Keep = all;
    r.Keep.*given = false;
    return r;
  };
  // Each request gives one field the value it already has, so given and kept fields together must
  // add up to the saved set-up.
  const TechRequest asSaved[] = {
      only({.Name = "Sam"}, &TechRequest::Kept::Name),
      only({.Hears = "mix"}, &TechRequest::Kept::Hears),
      only({.Path = made->Tech.Path}, &TechRequest::Kept::Path),
      only({.Outputs = {"AUX.1", "AUX.2"}}, &TechRequest::Kept::Outputs),
      only({.Via = "wireless in-ears"}, &TechRequest::Kept::Via),
  };
  for (const TechRequest& req : asSaved) {
    auto again = TechPlanOf(stage_, req);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->Changes.size(), 0u) << (again->Changes.empty() ? "" : again->Changes[0].Path);
    auto [fresh, none, saved] = SetTech(stage_, ctx_, req, 0, again->Token);
    EXPECT_EQ(saved, base::Error{}) << saved.Message();
    // Compared as whole text, so even a reordered or reformatted file would fail.
    EXPECT_EQ(*base::ReadFile(path_), kept);
  }
  EXPECT_EQ(journal_->Size(), entries);

  const TechRequest renamed = only({.Name = "Kim"}, &TechRequest::Kept::Name);
  auto rename = TechPlanOf(stage_, renamed);
  ASSERT_TRUE(rename) << rename.error().Message();
  auto [fresh, none, saved] =
      SetTech(stage_, ctx_, renamed, static_cast<int64_t>(rename->Changes.size()), rename->Token);
  ASSERT_EQ(saved, base::Error{}) << saved.Message();
  auto file = stage_.Load();
  ASSERT_TRUE(file && file->Tech);
  // The expected tech is the saved one with just the name changed; comparing the JSON shows
  // whether the rename disturbed another field.
  band::Tech want = made->Tech;
  want.Name = "Kim";
  EXPECT_EQ(base::Json(*file->Tech).dump(), base::Json(want).dump());
  EXPECT_EQ(SimText("/io/out/AUX/1/in"), "1");
  EXPECT_EQ(SimText("/io/out/AUX/2/in"), "2");
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
