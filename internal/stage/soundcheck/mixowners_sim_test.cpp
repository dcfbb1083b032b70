// No monitor mix given twice, end to end: the starting mixes for the band
// applied on the simulated console and undone through the journal, then
// the sound tech's set-up and a monitor for one more person, each read
// back from the console and from the band file on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/tech.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::soundcheck {
namespace {

constexpr const char* kTrio =
    "band: Trio\nstage: {width_m: 6, depth_m: 4}\n"
    "musicians:\n"
    "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
    "  - {name: Ben, sources: [{name: Gtr, kind: di, port: A.2, channel: 2}]}\n"
    "  - {name: Cy, no_monitor: true, sources: [{name: Keys, kind: di, port: A.3, channel: 3}]}\n";

class MixOwnersSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // Matrices 1 to 3 have a use already: the band's go to 4 and 5.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_FALSE(sim_->Sim().Set("/mtx/" + std::to_string(n) + "/name", "FX " + std::to_string(n)));
    }
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_) << kTrio;
    // As the start-up code wires it: the journal's undo and redo take the
    // band file's side of a monitor set-up along.
    svc_.OnReverse = [this](const assistant::Entry& e, std::string_view kind) { mixes::followMonitorStep(stage_, e, kind); };
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
    // As Tovanel keeps it (its colours given), so bytes can be compared.
    ASSERT_EQ(stage_.Save(Band()), base::Error{});
  }

  std::string Bytes() {
    auto b = base::ReadFile(path_);
    EXPECT_TRUE(b) << b.error().Message();
    return b ? *b : "";
  }

  band::File Band() {
    auto f = stage_.Load();
    EXPECT_TRUE(f) << f.error().Message();
    return f ? *f : band::File{};
  }

  // The pack for Ana and Ben, applied: Ana on matrix 4, Ben on 5.
  assistant::Entry SetUpPack() {
    auto plan = monitors::StartingMixesFor(stage_, "");
    EXPECT_TRUE(plan) << plan.error().Message();
    if (!plan) return {};
    auto [fresh, entry, err] =
        monitors::ApplyStartingMixes(stage_, ctx_, "", static_cast<int64_t>(plan->Changes.size()), plan->Token);
    EXPECT_EQ(err, base::Error{}) << err.Message();
    EXPECT_TRUE(entry);
    EXPECT_EQ(SimText("/mtx/4/name"), "Ana.IEM");
    EXPECT_EQ(SimText("/mtx/5/name"), "Ben.IEM");
    const band::File f = Band();
    EXPECT_EQ(f.Musicians[0].Monitor->Path, "/mtx/4");
    EXPECT_EQ(f.Musicians[1].Monitor->Path, "/mtx/5");
    Fill();
    return entry ? *entry : assistant::Entry{};
  }

  // Every matrix the band file gives: whose it is, once each; a second
  // owner of one shows as "twice".
  std::map<std::string, std::string> Owners() {
    std::map<std::string, std::string> out;
    const band::File f = Band();
    auto add = [&](const std::string& path, const std::string& who) {
      if (path.empty()) return;
      auto [it, fresh] = out.emplace(path, who);
      if (!fresh) it->second += " twice, with " + who;
    };
    for (const band::Musician& m : f.Musicians) {
      if (m.Monitor) add(m.Monitor->Path, m.Name);
    }
    if (f.Tech) add(f.Tech->Path, f.Tech->Name);
    return out;
  }

  // The tech's set-up on a matrix of Tovanel's choice, applied.
  TechPlan SetUpTech() {
    const TechRequest req{.Name = "Sam", .Hears = "mix"};
    auto plan = TechPlanOf(stage_, req);
    EXPECT_TRUE(plan) << plan.error().Message();
    if (!plan) return {};
    auto [fresh, entry, err] = SetTech(stage_, ctx_, req, static_cast<int64_t>(plan->Changes.size()), plan->Token);
    EXPECT_EQ(err, base::Error{}) << err.Message();
    Fill();
    return *plan;
  }

  testkit::TempDir tmp_{"stage-mixowners-sim"};
  std::string path_;
  Service stage_;
};

TEST_F(MixOwnersSim, AnUndonePackTakesItsBandFileStepBackToo) {
  const std::string before = Bytes();
  const assistant::Entry pack = SetUpPack();
  ASSERT_NE(pack.ID, 0);

  auto [undo, err] = assistant::Outcome(stage_.Assistant->Undo(ctx_, pack.ID, false));
  ASSERT_EQ(err, base::Error{}) << err.Message();
  Fill();
  EXPECT_EQ(SimText("/mtx/4/name"), "");
  EXPECT_EQ(SimText("/mtx/5/name"), "");
  EXPECT_EQ(Bytes(), before) << "the band file reads back as it was";

  // A redo puts the band file's side back with the console's.
  auto [redo, rerr] = assistant::Outcome(stage_.Assistant->Redo(ctx_, false));
  ASSERT_EQ(rerr, base::Error{}) << rerr.Message();
  Fill();
  EXPECT_EQ(SimText("/mtx/4/name"), "Ana.IEM");
  EXPECT_EQ(Band().Musicians[0].Monitor->Path, "/mtx/4");
  auto [again, aerr] = assistant::Outcome(stage_.Assistant->Undo(ctx_, redo.ID, false));
  ASSERT_EQ(aerr, base::Error{}) << aerr.Message();
  Fill();
  EXPECT_EQ(Bytes(), before) << "undoing the redo takes it back again";

  // Then the tech and one more person: each mix is one person's, on the
  // console as in the band file.
  const TechPlan tech = SetUpTech();
  auto cy = monitors::GiveMonitorOn(stage_, "Cy", "wedge", "");
  ASSERT_TRUE(cy) << cy.error().Message();
  auto [given, gentry, gerr] =
      monitors::ApplyGiveMonitor(stage_, ctx_, "Cy", "wedge", cy->Path, static_cast<int64_t>(cy->Changes.size()), cy->Token);
  ASSERT_EQ(gerr, base::Error{}) << gerr.Message();
  const std::map<std::string, std::string> owners = Owners();
  EXPECT_EQ(owners, (std::map<std::string, std::string>{{tech.Tech.Path, "Sam"}, {cy->Path, "Cy"}}));
  EXPECT_EQ(SimText(tech.Tech.Path + "/name"), "Sam.IEM");
  EXPECT_EQ(SimText(cy->Path + "/name"), "Cy.WEDGE");

  // Undoing the monitor given takes Cy's entry back as it was: none.
  ASSERT_TRUE(gentry);
  ASSERT_EQ(assistant::ErrorOf(stage_.Assistant->Undo(ctx_, gentry->ID, false)), base::Error{});
  EXPECT_FALSE(Band().Musicians[2].Monitor);
  EXPECT_TRUE(Band().Musicians[2].NoMonitor);
}

TEST_F(MixOwnersSim, AMixTheBandFileGivesIsNobodyElses) {
  const assistant::Entry pack = SetUpPack();
  ASSERT_NE(pack.ID, 0);
  // The console loses the pack outside the journal (a scene recalled, say):
  // the band file still gives Ana matrix 4 and Ben matrix 5.
  for (const char* p : {"/mtx/4/name", "/mtx/5/name"}) ASSERT_FALSE(sim_->Sim().Set(p, std::string()));
  for (int ch = 1; ch <= 3; ++ch) {
    for (int mx : {4, 5}) {
      ASSERT_FALSE(sim_->Sim().Set("/ch/" + std::to_string(ch) + "/send/MX" + std::to_string(mx) + "/on", int32_t{0}));
    }
  }
  Fill();

  auto monitors = mixes::Monitors(stage_);
  ASSERT_TRUE(monitors) << monitors.error().Message();
  EXPECT_EQ(monitors->Free, 3) << "matrices 6 to 8";
  const mixes::MixesCtx ctx = mixes::mixesCtx(stage_);
  EXPECT_EQ(ctx.classify(ctx.m->Strips.at("/mtx/4")),
            (mixes::SlotUse{"monitor", "Ana's in-ears, not set up on the console", "Ana"}));
  const TechConsole desk = TechConsoleOf(stage_);
  ASSERT_GE(desk.Matrices.size(), 5u);
  EXPECT_FALSE(desk.Matrices[3].Free);
  EXPECT_EQ(desk.Matrices[3].Whose, "Ana's in-ears");

  auto chosen = TechPlanOf(stage_, {.Name = "Sam", .Hears = "mix", .Path = "/mtx/4"});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().Message(),
            "monitor mix 4 is Ana's in-ears: choose another, or let Tovanel choose a free one");

  const TechPlan tech = SetUpTech();
  EXPECT_EQ(tech.Tech.Path, "/mtx/6");
  auto cy = monitors::GiveMonitorOn(stage_, "Cy", "", "");
  ASSERT_TRUE(cy) << cy.error().Message();
  EXPECT_EQ(cy->Path, "/mtx/7");
  auto wanted = monitors::GiveMonitorOn(stage_, "Cy", "", "/mtx/5");
  ASSERT_TRUE(wanted) << wanted.error().Message();
  EXPECT_EQ(wanted->Path, "/mtx/7") << "Ben's matrix is passed over even when asked for";

  const std::map<std::string, std::string> owners = Owners();
  EXPECT_EQ(owners, (std::map<std::string, std::string>{{"/mtx/4", "Ana"}, {"/mtx/5", "Ben"}, {"/mtx/6", "Sam"}}));
  EXPECT_EQ(SimText("/mtx/4/name"), "") << "Ana's matrix untouched";
  EXPECT_EQ(SimText("/mtx/6/name"), "Sam.IEM");

  // The pack again names Ana's and Ben's matrices where the band file has
  // them, and never the tech's.
  auto again = monitors::StartingMixesFor(stage_, "");
  ASSERT_TRUE(again) << again.error().Message();
  for (const monitors::MixStart& m : again->Mixes) EXPECT_NE(m.Path, "/mtx/6") << m.Musician;
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
