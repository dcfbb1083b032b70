// Auto gain, gain fixes and treatments end to end: a band file on disk and
// the change service on the simulated console over loopback, each console
// write one journal entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/treatments.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::soundcheck {
namespace {

class LineCheckSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // lines below would go on with a half-built simulator.
    if (HasFatalFailure()) return;
    for (int ch : {1, 2}) {
      const std::string p = "/ch/" + std::to_string(ch);
      // Set returns an error that is false on success, hence ASSERT_FALSE. Channel n is patched to
      // socket A.n, the same sockets and channels the band file below names.
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/grp", std::string("A")));
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/in", int32_t{ch}));
    }
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", std::string("Vox")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Bass")));
    // The gain belongs to the socket, not the channel, so tests read it back under /io/in/A.
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/1/g", 20.0f));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/2/g", 30.0f));
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
                            "  - {name: Bo, sources: [{name: Bass, kind: di, port: A.2, channel: 2}]}\n";
    // Has to be set before the service is built from svc_ on the next line, so that SaveShow
    // writes inside the temp directory.
    svc_.Snapshots = (std::filesystem::path(tmp_.Dir()) / "snapshots").string();
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
    // Auto gain's idle time runs on a clock the test moves by hand, so fifteen minutes pass
    // without waiting.
    stage_.Soundcheck->AutoGain.clock = &runs_clock_;
  }

  // Reads the gain back from the console itself rather than from the stage's memory. A failed read
  // gives -999, far outside the -3..60 dB a gain can be set to, so it can't match an expected
  // value by accident.
  double SimGain(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    if (!v) return -999;
    return std::stod(v->String());
  }
  // Copies the mark out under the memory's lock. The [] lookups insert an empty mark for an
  // unknown id, so a missing mark reads as one with nothing set.
  Mark MarkOf(const std::string& id) {
    return stage_.Soundcheck->LineMarks.With([&](auto& all) { return all[path_][id]; });
  }

  testkit::TempDir tmp_{"stage-linecheck-sim"};
  std::string path_;
  Service stage_;
  base::FakeClock runs_clock_;
};

TEST_F(LineCheckSim, AutoGainSetsRemembersAndUndoesAsOne) {
  EXPECT_EQ(AutoGain(stage_, ctx_, "Vox@A.1", -24).error(), ErrAutoGainOff);
  // Auto gain is still off here, yet the complaint is about the peak: the measurement is judged
  // before the on/off state.
  EXPECT_EQ(AutoGain(stage_, ctx_, "Vox@A.1", -60.1).error().Message(),
            "a peak of -60.1 dBFS isn't a usable measurement: play at your loudest while it listens");
  ASSERT_TRUE(StartAutoGain(
      stage_, [] { return std::string(); }, false));
  EXPECT_EQ(AutoGain(stage_, ctx_, "Nope@A.9", -20).error().Message(), R"(no input "Nope@A.9" in the band)");

  // The target is -12 dBFS, so a peak of -18 asks for +6 dB: 20 becomes 26.
  auto r = AutoGain(stage_, ctx_, "Vox@A.1", -18);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Message, "Vox: gain 20.0 → 26.0 dB (it peaked at -18.0 dBFS)");
  ASSERT_TRUE(r->Entry);
  EXPECT_EQ(r->Entry->Reason, "auto gain: Vox peaked at -18.0 dBFS");
  EXPECT_EQ(SimGain("/io/in/A/1/g"), 26);
  Fill();
  // The second run counts from the 26 dB the first one left: -15 needs +3, giving 29.
  r = AutoGain(stage_, ctx_, "Vox@A.1", -15);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->To, 29);
  EXPECT_EQ(MarkOf("Vox@A.1").GainDB, 29);
  EXPECT_TRUE(MarkOf("Vox@A.1").GainSet);

  Fill();
  // A peak of -30 asks for +18 dB, which is cut to +12, so 30 becomes 42. The input counts as
  // heard but its gain not as set, because another run is needed.
  r = AutoGain(stage_, ctx_, "Bass@A.2", -30);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Capped);
  EXPECT_EQ(r->To, 42);
  EXPECT_EQ(r->Message, "Bass: gain 30.0 → 42.0 dB (it peaked at -30.0 dBFS). It needs more: play again to raise it further");
  EXPECT_TRUE(MarkOf("Bass@A.2").Heard);
  EXPECT_FALSE(MarkOf("Bass@A.2").GainSet);

  Fill();
  // Only 0.7 dB short of the target, which rounds to a half-decibel step: too small to act on, so
  // the gain stays at 42 and no journal entry is made.
  r = AutoGain(stage_, ctx_, "Bass@A.2", -12.7);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->Changed);
  EXPECT_FALSE(r->Entry) << "nothing written";
  EXPECT_EQ(r->Message, "Bass peaks at -12.7 dBFS: the gain is right (42.0 dB)");

  auto state = AutoGainStateOf(stage_);
  ASSERT_EQ(state.Changes.size(), 2u);
  EXPECT_EQ(state.Changes[0].From, 20) << "one change per input, from its first gain";
  EXPECT_EQ(state.Changes[0].To, 29);

  // Both inputs go back to their first gains in one write. Vox returns to 20, not to the 26 it
  // passed through.
  auto [n, entry, err] = UndoAutoGain(stage_, ctx_);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Entry.Reason, "auto gain undone: 2 gains put back");
  EXPECT_EQ(entry->Entry.Changes.size(), 2u);
  EXPECT_EQ(SimGain("/io/in/A/1/g"), 20);
  EXPECT_EQ(SimGain("/io/in/A/2/g"), 30);
  state = AutoGainStateOf(stage_);
  EXPECT_FALSE(state.On);
  EXPECT_TRUE(state.Changes.empty());
  // Undo takes back only the gain part of the mark; the line was still heard.
  EXPECT_FALSE(MarkOf("Vox@A.1").GainSet);
  EXPECT_FALSE(MarkOf("Vox@A.1").GainDB);
  EXPECT_TRUE(MarkOf("Vox@A.1").Heard);
  EXPECT_EQ(std::get<2>(UndoAutoGain(stage_, ctx_)).Message(), "auto gain hasn't changed any gains");
}

TEST_F(LineCheckSim, AutoGainSwitchesOffAfterFifteenIdleMinutes) {
  // With no live check given, auto gain starts and runs as if no show were on.
  ASSERT_TRUE(StartAutoGain(stage_, nullptr, false));
  ASSERT_TRUE(AutoGain(stage_, ctx_, "Vox@A.1", -18));
  runs_clock_.Advance(std::chrono::minutes(15));
  EXPECT_TRUE(AutoGainStateOf(stage_).On) << "exactly fifteen minutes still counts";
  // The limit is passed only beyond fifteen minutes, so this one extra second switches it off.
  runs_clock_.Advance(std::chrono::seconds(1));
  auto state = AutoGainStateOf(stage_);
  EXPECT_FALSE(state.On);
  ASSERT_EQ(state.Changes.size(), 1u) << "the changes stay for undo";
  Fill();
  EXPECT_EQ(AutoGain(stage_, ctx_, "Vox@A.1", -18).error(), ErrAutoGainOff);
  // Undo works although auto gain has switched itself off.
  auto [n, entry, err] = UndoAutoGain(stage_, ctx_);
  EXPECT_EQ(err, base::Error{});
  EXPECT_EQ(entry->Entry.Reason, "auto gain undone: 1 gain put back");
}

TEST_F(LineCheckSim, AutoGainStopsWhenTheShowGoesLive) {
  std::string live;
  // Captures by reference, so changing the string later changes what the next gain's live check
  // hears.
  auto why = [&live] { return live; };
  ASSERT_TRUE(StartAutoGain(stage_, why, false));
  live = R"("Sunday" is running)";
  auto r = AutoGain(stage_, ctx_, "Vox@A.1", -24);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            R"("Sunday" is running, so auto gain stopped: nothing was changed. Start it again to confirm the )"
            "channels it may change");
  EXPECT_FALSE(AutoGainStateOf(stage_).On);
  EXPECT_EQ(SimGain("/io/in/A/1/g"), 20);

  auto started = StartAutoGain(stage_, why, true);  // confirmed while live
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->Live);
  // The same reason is still reported, but a start confirmed while live isn't stopped by it. -24
  // needs exactly +12 dB, so 20 becomes 32.
  r = AutoGain(stage_, ctx_, "Vox@A.1", -24);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->To, 32);
  StopAutoGain(stage_);
  (void)UndoAutoGain(stage_, ctx_);
}

TEST_F(LineCheckSim, GainFixesAsOneChange) {
  // Neither entry qualifies: -14.5 is 2.5 dB off the target, and an unknown id is passed over
  // without an error.
  auto [none, noEntry, noErr] = FixGains(stage_, ctx_, {{"Bass@A.2", -14.5}, {"Nope", -3}});
  EXPECT_EQ(noErr, base::Error{});
  EXPECT_TRUE(none.empty()) << "a step of 2.5 dB is left alone";
  EXPECT_FALSE(noEntry);

  // Results keep the order of the fixes. Bass at -3 needs -9 dB, so 30 becomes 21; Vox at -40
  // needs +28, cut to +12, so 20 becomes 32. No StartAutoGain is needed.
  auto [results, entry, err] = FixGains(stage_, ctx_, {{"Bass@A.2", -3}, {"Vox@A.1", -40}});
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Message, "Bass: 30.0 → 21.0 dB (peaked at -3.0 dBFS)");
  EXPECT_TRUE(results[1].Capped);
  EXPECT_EQ(results[1].Message, "Vox: 20.0 → 32.0 dB (peaked at -40.0 dBFS)");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Entry.Reason, "soundcheck: fix 2 gains");
  EXPECT_EQ(SimGain("/io/in/A/2/g"), 21);
  EXPECT_TRUE(AutoGainStateOf(stage_).Changes.empty()) << "fixes are not auto gain's";

  // An empty note is replaced by one made from the band's name, checked below.
  auto name = SaveShow(stage_, "");
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_TRUE(name->starts_with("duo-"));
  auto snaps = stage_.Assistant->ListSnapshots();
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 1u);
  EXPECT_EQ((*snaps)[0].Note, "Duo after soundcheck");
}

TEST_F(LineCheckSim, TreatmentPlannedAppliedAndStale) {
  auto plan = PlanTreatment(stage_, "/ch/1", "", "default", true);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_GT(plan->Changes, 0);
  EXPECT_EQ(plan->Token.size(), 16u);
  // Applying takes the token of the plan the user saw, which ties the write to that preview.
  auto [fresh, entry, err] = ApplyTreatment(stage_, ctx_, "/ch/1", "", "default", true, plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Entry.Changes.size(), static_cast<size_t>(plan->Changes));
  EXPECT_EQ(entry->Entry.Reason, "Vox: " + plan->TypeName + " treatment (" + base::ToLowerUnicode(plan->Preset.Name) + ")");
  Fill();
  auto again = PlanTreatment(stage_, "/ch/1", "", "default", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Changes, 0) << "the channel holds the preset now";
  // The first apply changed the channel, so the old token no longer fits. Nothing is written, and
  // the current plan comes back with its new token for the caller to show instead.
  auto [stale, none, staleErr] = ApplyTreatment(stage_, ctx_, "/ch/1", "", "default", true, plan->Token);
  EXPECT_EQ(staleErr, ErrTreatmentChanged);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->Token, again->Token);
  EXPECT_FALSE(none);
  EXPECT_EQ(PlanTreatment(stage_, "/bus/1", "", "", true).error().Message(), "/bus/1 isn't a channel");
}

TEST_F(LineCheckSim, LockedChannelIsRefused) {
  auto store = std::make_shared<locks::Store>();
  ASSERT_FALSE(store->Add({.Target = "/ch/2", .Reason = "house feed", .By = "ana"}).second);
  // The locks go into a copy of the settings, and a new service built from it replaces the one
  // from SetUp.
  auto locked = svc_;
  locked.Locks = assistant::LocksOf(store);
  stage_.Assistant = std::make_shared<assistant::Service>(locked);
  auto plan = PlanTreatment(stage_, "/ch/2", "", "default", true);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_FALSE(plan->Locked.empty()) << "a locked channel still gets its preview";
  auto [fresh, entry, err] = ApplyTreatment(stage_, ctx_, "/ch/2", "", "default", true, plan->Token);
  EXPECT_EQ(err.Message(), "Bass is locked: " + plan->Locked);
  EXPECT_FALSE(entry);

  // Planning for the whole band doesn't fail on a locked channel; it lists it as skipped with the
  // reason.
  auto start = PlanStartingTreatments(stage_);
  ASSERT_TRUE(start);
  bool skipped = false;
  for (const StartSkip& s : start->Skipped) skipped |= s.Channel == 2 && s.Why == "locked: " + plan->Locked;
  EXPECT_TRUE(skipped);
}

TEST_F(LineCheckSim, StartingTreatmentsOnceThenStale) {
  auto plan = PlanStartingTreatments(stage_);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_FALSE(plan->Channels.empty());
  auto [fresh, entry, err] = ApplyStartingTreatments(stage_, ctx_, plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  const size_t n = plan->Channels.size();
  EXPECT_EQ(entry->Entry.Reason, "starting treatments for " + std::to_string(n) + " channel" + (n == 1 ? "" : "s"));
  Fill();
  // Reusing the spent token is refused, and the fresh plan returned has no channel left to treat.
  auto [again, none, stale] = ApplyStartingTreatments(stage_, ctx_, plan->Token);
  EXPECT_EQ(stale, ErrChannelsChanged);
  EXPECT_FALSE(none);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Channels.empty());
  for (const StartSkip& s : again->Skipped) EXPECT_EQ(s.Why, "already has it") << s.Name;
  // Pins the exact token of a plan without channels, so a change in how tokens are made shows up
  // here.
  EXPECT_EQ(again->Token, "4f53cda18c2baa0c");
  // Channels skipped because they already have their treatment aren't worth a note to the user.
  EXPECT_EQ(SkippedNote(*again), "");
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
