// The console set-up end to end: planned from a full read of the simulated
// console on loopback, applied through the change service as one journal
// entry, after which the same console plans nothing more.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/stage/soundcheck/treatments.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::soundcheck {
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

  auto applied = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();
  EXPECT_GT(applied->Entry.ID, 0);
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

// A group bus with a hall reverb whose "time" the console's hall doesn't
// have (it has a decay): the set-up writes the model, and the next plan,
// finding the hall in place, plans nothing for a setting the console lacks,
// so the set-up settles rather than plan (and be refused) every time.
TEST_F(ConsoleSetupSim, PlansOnlySettingsTheConsoleHas) {
  const std::string path = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
  std::ofstream(path) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                         "musicians:\n"
                         "  - name: Dan\n    role: drums\n    sources:\n"
                         "      - {name: Kick, kind: kick-mic, port: A.1, channel: 1}\n"
                         "mix:\n  buses:\n"
                         "    - name: Drums\n      purpose: group\n      sources: [kick*]\n"
                         "      fx: {model: HALL, slot: 3, insert: post, settings: [{set: time, to: 1.8}]}\n";
  stage_.SetBandFile(path);
  auto plan = ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(plan) << plan.error().Message();
  auto applied = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();
  ASSERT_EQ(SimText("/fx/3/mdl"), "HALL");
  ASSERT_EQ(SimText("/fx/3/time").rfind("(", 0), 0u) << "the console's hall has no time";

  Fill();
  auto again = ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(again) << again.error().Message();
  for (const assistant::SetRequest& c : again->Changes) ADD_FAILURE() << "planned again: " << c.Path;
}

// With the starting treatments, the set-up plan carries exactly the
// changes and lines the starting treatments plan on their own, and colours
// every channel by the same source types.
TEST_F(ConsoleSetupSim, TreatmentsAreTheStartingPlansOwn) {
  auto starting = PlanStartingTreatments(stage_);
  ASSERT_TRUE(starting) << starting.error().Message();
  ASSERT_FALSE(starting->Channels.empty());
  auto plan = ConsoleSetupWith(stage_, true, true);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Treat, static_cast<int64_t>(starting->Channels.size()));
  EXPECT_EQ(plan->Token, PlanToken(plan->Changes));

  std::map<std::string, std::string> changes;
  for (const assistant::SetRequest& c : plan->Changes) changes[c.Path] = osc::ValueText(c.Value);
  for (const assistant::SetRequest& c : starting->reqs) {
    EXPECT_EQ(changes[c.Path], osc::ValueText(c.Value)) << c.Path;
  }
  std::map<std::string, std::vector<std::string>> lines;
  for (const patch::ConsoleStep& s : plan->Steps) lines[s.Kind] = s.Lines;
  EXPECT_EQ(lines["treatment"], StartingLines(*starting));
  EXPECT_EQ(lines["color"], (std::vector<std::string>{"ch 3 Lead Vox: yellow, lit (Singer's mic: lead)",
                                                      "ch 1 Kick: red, lit (Kick)"}));

  auto without = ConsoleSetupWith(stage_, true, false);
  ASSERT_TRUE(without) << without.error().Message();
  EXPECT_EQ(without->Treat, plan->Treat);
  EXPECT_EQ(without->Changes.size() + starting->reqs.size(), plan->Changes.size());
}

// A singer's voice picks the preset of whatever they sing into, by what
// the source is: the lead singer's mic of no kind gets her higher voice's
// low cut as her vocal mic would, a drum named Vocal Tom its own.
TEST_F(ConsoleSetupSim, AVoicesPresetByWhatTheSourceIs) {
  const std::string path = (std::filesystem::path(tmp_.Dir()) / "voices.yaml").string();
  std::ofstream(path) << "band: Trio\nstage: {width_m: 6, depth_m: 4}\n"
                         "musicians:\n"
                         "  - name: Mia\n    role: vocals\n    sings: lead\n    voice: female\n    sources:\n"
                         "      - {name: Mia, port: A.3, channel: 3}\n"
                         "  - name: Kim\n    role: keys\n    sings: backing\n    voice: female\n    sources:\n"
                         "      - {name: Kim Vox, kind: vocal-mic, port: A.4, channel: 4}\n"
                         "  - name: Dan\n    role: drums\n    voice: female\n    sources:\n"
                         "      - {name: Vocal Tom, kind: tom, port: A.5, channel: 5}\n";
  stage_.SetBandFile(path);
  auto plan = PlanStartingTreatments(stage_);
  ASSERT_TRUE(plan) << plan.error().Message();
  std::map<int64_t, std::string> presets;
  for (const ChannelStart& c : plan->Channels) presets[c.Channel] = c.Preset;
  EXPECT_EQ(presets[3], "Higher voice");
  EXPECT_EQ(presets[4], "Higher voice");
  EXPECT_NE(presets[5], "Higher voice");

  auto applied = stage_.Apply(ctx_, "starting treatments", plan->reqs);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();
  // The console keeps a cut's frequency on its own steps.
  EXPECT_NEAR(std::stod(SimText("/ch/3/flt/lcf")), 120, 1) << "the lead's higher voice, not the standard 100 Hz";
  EXPECT_NEAR(std::stod(SimText("/ch/4/flt/lcf")), 150, 1) << "a backing singer's higher voice";
}

// The whole band file, set up twice in a row with the console read back in
// between: its lead vocal asks for an EQ model this console doesn't have
// (PEQ is a band's shape, the console's models are STD, SOUL, …). The
// first set-up leaves the model alone and says so once, as a note; the
// second finds the console holding the plan, so it plans nothing and the
// apply journals nothing.
TEST_F(ConsoleSetupSim, TheFullBandSettlesInOneSetUp) {
  const std::string path = (std::filesystem::path(tmp_.Dir()) / "full.yaml").string();
  std::filesystem::copy_file(
      std::filesystem::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / ".." / "testdata" / "band" / "full.yaml", path);
  stage_.SetBandFile(path);
  auto peqNotes = [](const patch::ConsolePlan& p) {
    int n = 0;
    for (const std::string& note : *p.Notes) n += note.find("PEQ") != std::string::npos;
    for (const patch::ConsoleStep& s : p.Steps) {
      for (const std::string& line : s.Lines) n += 10 * (line.find("PEQ") != std::string::npos);
    }
    return n;
  };

  auto plan = ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_FALSE(plan->Changes.empty());
  for (const assistant::SetRequest& c : plan->Changes) EXPECT_NE(c.Path, "/ch/1/eq/mdl");
  EXPECT_EQ(peqNotes(*plan), 1);
  EXPECT_NE(std::find(plan->Notes->begin(), plan->Notes->end(),
                      "Vox asks for PEQ as its EQ model, which the console doesn't have (it has STD, SOUL, E88, E84, "
                      "F110, PULSAR or MACH4), so it stays STD: choose one of those in its settings in the band file."),
            plan->Notes->end())
      << (plan->Notes->empty() ? "" : plan->Notes->front());
  const size_t before = journal_->Size();
  SetupApplied done = ApplySetup(stage_, ctx_, *plan);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Kept, "The console kept FX 3 time: it has no such setting.");
  EXPECT_EQ(journal_->Size(), before + 1);
  // The band's hall reverb has no "time" on this console: said, not
  // taken as set up.
  EXPECT_NE(std::find(plan->Warnings.begin(), plan->Warnings.end(),
                      "The console kept FX 3 time: it has no such setting: the rest is set up."),
            plan->Warnings.end());
  EXPECT_EQ(SimText("/ch/1/eq/mdl"), "STD");
  EXPECT_EQ(SimText("/ch/1/eq/1g"), "-2.5");

  Fill();
  auto again = ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(again) << again.error().Message();
  for (const assistant::SetRequest& c : again->Changes) ADD_FAILURE() << "planned again: " << c.Path;
  EXPECT_TRUE(again->Steps.empty());
  EXPECT_EQ(peqNotes(*again), 1);
  SetupApplied none = ApplySetup(stage_, ctx_, *again);
  EXPECT_FALSE(none.Err) << none.Err.Message();
  EXPECT_FALSE(none.Entry);
  EXPECT_EQ(journal_->Size(), before + 1);
}

// A write the console doesn't take is said after the read-back, not taken
// as done: a planned EQ model the console refuses stays as it was.
TEST_F(ConsoleSetupSim, AWriteTheConsoleDidntTakeIsSaid) {
  patch::ConsolePlan plan;
  plan.Notes.emplace();
  plan.Changes = {{"/ch/3/eq/mdl", std::string("PEQ")}, {"/ch/3/name", std::string("Lead Vox")}};
  SetupApplied done = ApplySetup(stage_, ctx_, plan);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Kept, "The console kept Lead Vox EQ model at STD.");
  EXPECT_EQ(SimText("/ch/3/eq/mdl"), "STD");
  ASSERT_EQ(plan.Warnings.size(), 1u);
  EXPECT_EQ(plan.Warnings[0], "The console kept Lead Vox EQ model at STD: the rest is set up.");
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
