// A Go Live step against the simulated console on loopback: the "start"
// point's plan applied as one journal entry opens the lobby and leaves the
// choir muted; a song's lead applied as one entry and put back exactly by
// the next button; the console patch for the venue applied as one entry
// and recorded in the band file.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/assistant/simservice_test.h"

#include "internal/stage/goplan/fohpatch.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/goplan/goplan_test_fixtures.h"
#include "internal/stage/goplan/lead.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/reading.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"

namespace tovanel::state {
// What the refresher tells the cache of its reads, for a cache filled from
// the simulator by hand: a whole read ended, and when.
struct CacheInternals {
  static void ReadWhole(Cache& c, base::Time at) {
    c.readStarted();
    c.readDone(1, 1, true);
    c.updateStats([&](Stats& s) { s.LastRead = at; });
  }
};
}  // namespace tovanel::state

namespace tovanel::stage::goplan {
namespace {

using std::string;

class GoLiveSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/mtx/1/name", string("Lobby")));
    ASSERT_FALSE(sim_->Sim().Set("/mtx/2/name", string("Choir")));
    for (const char* mix : {"/mtx/1", "/mtx/2"}) ASSERT_FALSE(sim_->Sim().Set(string(mix) + "/mute", int32_t{1}));
    Fill();
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  }
  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

// Three singers on main 1, each post-fader in Ben's in-ears (matrix 4);
// Alto on the boost bus; the pastor's mic on channel 10.
class CueSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    const std::vector<string> names = {"ANNA", "ALTO", "TENOR"};
    for (int n = 1; n <= 3; ++n) {
      const string at = "/ch/" + std::to_string(n);
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", names[n - 1]));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0f));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0f));
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/MX4/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/MX4/lvl", -6.0f));
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/4/on", int32_t{n == 2 ? 1 : 0}));
    }
    ASSERT_FALSE(sim_->Sim().Set("/bus/4/name", string("LEAD BOOST")));
    ASSERT_FALSE(sim_->Sim().Set("/mtx/4/name", string("BEN IEM")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/10/name", string("PASTOR")));
    Fill();
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
    const std::string path = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << golive_test::kSingers;
    stage_->SetBandFile(path);
  }
  // Every value a lead switch may touch on the three singers.
  std::map<string, string> Singers() {
    std::map<string, string> out;
    for (int n = 1; n <= 3; ++n) {
      const string at = "/ch/" + std::to_string(n);
      for (const char* leaf : {"/fdr", "/mute", "/main/1/lvl", "/send/4/on", "/send/MX4/lvl", "/eq/on"}) {
        out[at + leaf] = SimText(at + leaf);
      }
      for (const char* band : {"1", "2", "3", "4"}) {
        for (const char* v : {"f", "g", "q"}) out[at + "/eq/" + band + v] = SimText(at + "/eq/" + band + v);
      }
    }
    return out;
  }
  testkit::TempDir tmp_{"golive-cue-sim"};
  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

TEST_F(CueSim, ALeadAsOneEntryThenEveryValueBack) {
  const std::map<string, string> before = Singers();
  const base::Result<GoPlan> song = PlanCue(*stage_, {.Lead = "/ch/1"}, {}, {.Lead = "/ch/2"});
  ASSERT_TRUE(song) << song.error().Message();
  EXPECT_EQ(song->Words, (std::vector<string>{"ANNA leads, boosted on Lead Boost",
                                              "the other vocals -4 dB and a gentle cut at 3 kHz: ALTO and TENOR"}));
  const size_t entries = journal_->Size();
  const base::Error err = assistant::ErrorOf(stage_->Apply(ctx_, "Go Live: song", song->Changes));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(journal_->Size(), entries + 1);
  EXPECT_EQ(SimText("/ch/1/send/4/on"), "1");
  EXPECT_EQ(SimText("/ch/2/send/4/on"), "0");
  for (const char* other : {"/ch/2", "/ch/3"}) {
    const string at = other;
    // The console keeps its own steps of a level and a frequency.
    EXPECT_NEAR(std::stod(SimText(at + "/main/1/lvl")), -4.0, 0.05) << at;
    EXPECT_NEAR(std::stod(SimText(at + "/eq/3f")), 3000.0, 30) << at;
    EXPECT_NEAR(std::stod(SimText(at + "/eq/3g")), -3.0, 0.05) << at;
  }
  EXPECT_EQ(SimText("/ch/1/main/1/lvl"), before.at("/ch/1/main/1/lvl")) << "the lead is held";

  Fill();
  const serviceplan::Button pastor{.ID = "pastor", .Label = "Pastor", .Kind = "speaker",
                                   .Changes = {.Unmute = {"/ch/10"}}};
  const base::Result<GoPlan> press =
      PlanCue(*stage_, pastor.Changes, {.Kind = "speaker", .ButtonID = "pastor", .Panel = {pastor}},
              {.Lead = song->Lead, .Ducked = song->Ducked});
  ASSERT_TRUE(press) << press.error().Message();
  ASSERT_FALSE(press->Words.empty());
  EXPECT_EQ(press->Words.front(), "bring the other vocals back up");
  EXPECT_TRUE(press->Ducked.empty());
  EXPECT_EQ(press->Lead, "/ch/1") << "a button without a lead keeps it";
  const base::Error err2 = assistant::ErrorOf(stage_->Apply(ctx_, "Go Live: Pastor", press->Changes));
  ASSERT_FALSE(err2) << err2.Message();
  std::map<string, string> after = Singers();
  after["/ch/1/send/4/on"] = before.at("/ch/1/send/4/on");  // the boost stays with the lead
  after["/ch/2/send/4/on"] = before.at("/ch/2/send/4/on");
  EXPECT_EQ(after, before);
}

// A lead's plan reads the routing it read before again only where the
// console moved since: the desk's moves between two plans, a level and the
// boost switched to another singer, are what the second one plans from.
TEST_F(CueSim, ALeadAfterDeskMovesPlansFromWhatMoved) {
  ASSERT_TRUE(PlanCue(*stage_, {.Lead = "/ch/1"}, {}, {.Lead = "/ch/2"}));
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/main/1/lvl", -10.0f));
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/send/4/on", int32_t{0}));
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/send/4/on", int32_t{1}));
  Fill();
  const base::Result<GoPlan> song = PlanCue(*stage_, {.Lead = "/ch/1"}, {}, {.Lead = "/ch/2"});
  ASSERT_TRUE(song) << song.error().Message();
  const base::Error err = assistant::ErrorOf(stage_->Apply(ctx_, "Go Live: song", song->Changes));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(SimText("/ch/1/send/4/on"), "1");
  EXPECT_EQ(SimText("/ch/2/send/4/on"), "0");
  EXPECT_EQ(SimText("/ch/3/send/4/on"), "0");
  EXPECT_NEAR(std::stod(SimText("/ch/2/main/1/lvl")), -4.0, 0.05);
  EXPECT_NEAR(std::stod(SimText("/ch/3/main/1/lvl")), -14.0, 0.05);
}

TEST_F(CueSim, AMonitorMixChangeIsRefusedAndNothingChanges) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/fdr", -4.0f));  // ducked on its fader, which Ben's in-ears follow
  Fill();
  const std::map<string, string> before = Singers();
  const size_t entries = journal_->Size();
  const base::Result<GoPlan> got =
      PlanCue(*stage_, {.Lead = "/ch/1"}, {}, {.Lead = "/ch/2", .Ducked = {{"/ch/2/fdr", 0}}});
  ASSERT_FALSE(got);
  const GoPlan* plan = RefusedPlan(got.error());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(base::Is(got.error(), ErrWouldChangeMonitor));
  EXPECT_EQ(got.error().Message(),
            "that would change a player's monitor mix, so nothing was changed (Monitor mixes "
            "would change: ALTO in BEN IEM +4.0 dB)");
  EXPECT_EQ(plan->Monitors, "Monitor mixes would change: ALTO in BEN IEM +4.0 dB");
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(Singers(), before);
}

// The console restarted with other values and its copy is being read
// again: every plan a page or a button asks for says so and plans nothing
// on what the console held before; once the read ends, a lead plans from
// what the console holds now.
TEST_F(CueSim, NoPlanWhileTheConsoleIsReadAgain) {
  cache_->ExpectFullRead();
  state::CacheInternals::ReadWhole(*cache_, clock_.Now());
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/main/1/lvl", -10.0f));  // what the restart left
  cache_->Unconfirm();  // the console is back: read it all again

  auto refusal = [](const auto& planned) { return planned ? base::Error{} : planned.error(); };
  const std::vector<std::pair<string, std::function<base::Error()>>> plans = {
      {"a song's lead", [&] { return refusal(PlanCue(*stage_, {.Lead = "/ch/1"}, {}, {.Lead = "/ch/2"})); }},
      {"a GO's press", [&] {
         return refusal(PlanCue(*stage_, {.Unmute = {"/ch/10"}}, {.WordsAfter = true}, {}));
       }},
      {"a time point's actions",
       [&] { return refusal(PlanActions(*stage_, {serviceplan::Action{.Kind = "mains-unmute"}}, {})); }},
      {"the lead switch", [&] { return refusal(LeadChanges(*stage_, "/ch/1")); }},
      {"a mix freed", [&] { return refusal(mixes::PlanFree(*stage_, "/mtx/4", false)); }},
      {"a group on a free bus", [&] {
         mixes::GroupSetup group{.Slot = "/bus/9", .Name = "VOX", .Channels = {1, 2}};
         return refusal(mixes::PlanGroup(*stage_, group));
       }},
  };
  for (const auto& [name, plan] : plans) {
    const base::Error err = plan();
    EXPECT_TRUE(base::Is(err, ErrReadingAgain)) << name << ": " << err.Message();
    EXPECT_NE(err.Message().find("being read again"), string::npos) << name << ": " << err.Message();
  }
  EXPECT_EQ(journal_->Size(), 0u);

  Fill();
  state::CacheInternals::ReadWhole(*cache_, clock_.Now());
  const base::Result<GoPlan> song = PlanCue(*stage_, {.Lead = "/ch/1"}, {}, {.Lead = "/ch/2"});
  ASSERT_TRUE(song) << song.error().Message();
  const base::Error err = assistant::ErrorOf(stage_->Apply(ctx_, "Go Live: song", song->Changes));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(std::stod(SimText("/ch/3/main/1/lvl")), -14.0, 0.05) << "ducked from the level the restart left";
}

TEST_F(GoLiveSim, TheStartPointIsOneEntry) {
  auto plan = PlanActions(*stage_, {{.Kind = "rooms-unmute"}, {.Kind = "open-go-panel"}}, nullptr);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Words, (std::vector<string>{"unmute the lobby"}));
  EXPECT_EQ(plan->Rooms, (std::vector<string>{"/mtx/1"}));
  const size_t before = journal_->Size();
  auto applied = stage_->Apply(ctx_, "Go Live: start", plan->Changes);
  ASSERT_FALSE(assistant::ErrorOf(applied)) << assistant::ErrorOf(applied).Message();
  EXPECT_EQ(applied->Entry.Reason, "Go Live: start");
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/mtx/1/mute"), "0");
  EXPECT_EQ(SimText("/mtx/2/mute"), "1");
}

}  // namespace
}  // namespace tovanel::stage::goplan

namespace tovanel::stage::goplan {
namespace {

constexpr const char* kVenueBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    sources:
      - {name: Kick, kind: instrument-mic, port: LCL.1, channel: 1}
      - {name: Snare, kind: instrument-mic, port: LCL.2, channel: 2}
front_of_house:
  feeds:
    - {ch: 1, name: Kick, kind: direct, source: Ben/Kick, port: LCL.4}
    - {ch: 2, name: Snare, kind: direct, source: Ben/Snare, port: LCL.5, tap: processed}
    - {ch: 3, name: Drums, kind: stem, stem: Drums, port: LCL.6}
    - {ch: 4, name: Mix L, kind: mix, side: left, port: LCL.7}
    - {ch: 5, name: Mix R, kind: mix, side: right, port: LCL.8}
  stems:
    - {name: Drums, sources: [Ben/Kick, Ben/Snare]}
)";

class FOHPatchSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
    const std::string path = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kVenueBand;
    stage_->SetBandFile(path);
  }
  testkit::TempDir tmp_{"foh-patch-sim"};
  // Answers every read until a test arms it.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

TEST_F(FOHPatchSim, OneEntryThenPatchedAlready) {
  auto planned = PlanFOHPatch(*stage_, {});
  ASSERT_FALSE(planned.Err) << planned.Err.Message();
  const FOHPatchPlan& plan = *planned.Plan;
  ASSERT_GT(plan.Count, 0);
  EXPECT_EQ(plan.Words, "Patch the console for the venue: direct outs, stems and the stereo mix");
  EXPECT_LE(plan.Worst, 0.5) << plan.Check;
  ASSERT_EQ(plan.stems.size(), 1u);
  const std::string bus = plan.stems.at("Drums");
  ASSERT_FALSE(plan.mix.empty());

  const size_t before = journal_->Size();
  auto done = ApplyFOHPatch(*stage_, ctx_, {.Expect = plan.Token});
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, plan.Words);
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText("/io/out/LCL/4/grp"), "LCL");
  EXPECT_EQ(SimText("/io/out/LCL/4/in"), "1");
  EXPECT_EQ(SimText("/io/out/LCL/5/grp"), "USR");
  EXPECT_EQ(SimText(bus + "/name"), "VEN DRUMS");
  EXPECT_EQ(SimText(plan.mix + "/name"), "VENUE MIX");

  auto file = stage_->Load();
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->FrontOfHouse->Stems[0].Bus, bus);
  ASSERT_TRUE(file->FrontOfHouse->Mix);
  EXPECT_EQ(file->FrontOfHouse->Mix->Path, plan.mix);

  auto again = PlanFOHPatch(*stage_, {});
  ASSERT_FALSE(again.Err) << again.Err.Message();
  EXPECT_EQ(again.Plan->Words, "The console is patched for the venue already");
  EXPECT_EQ(again.Plan->Token, "none");
  EXPECT_EQ(again.Plan->Check, "Nothing to change: the console is patched for the venue already.");
}

// A patch the console took but didn't read back is made: the entry comes
// back with the warning, the console and the journal hold it, and the band
// file records the stem's bus and the venue's mix as for a confirmed one,
// so the next plan finds the console patched already. Refused, the records
// were skipped and the next patch would take another bus for the stem.
TEST_F(FOHPatchSim, APatchTheConsoleDidntConfirmIsMadeAndRecorded) {
  auto planned = PlanFOHPatch(*stage_, {});
  ASSERT_FALSE(planned.Err) << planned.Err.Message();
  const FOHPatchPlan& plan = *planned.Plan;
  ASSERT_EQ(plan.stems.size(), 1u);
  const std::string bus = plan.stems.at("Drums");
  ASSERT_FALSE(plan.mix.empty());
  const size_t before = journal_->Size();

  quiet_->armed = true;
  auto done = ApplyFOHPatch(*stage_, ctx_, {.Expect = plan.Token});
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, before, done.Err, done.Entry, done.Warning));

  EXPECT_EQ(SimText("/io/out/LCL/4/in"), "1");
  EXPECT_EQ(SimText(bus + "/name"), "VEN DRUMS");
  EXPECT_EQ(SimText(plan.mix + "/name"), "VENUE MIX");
  auto entry = journal_->Get(done.Entry->ID);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, plan.Words);
  ASSERT_FALSE(entry->Changes.empty());
  EXPECT_TRUE(entry->Changes[0].Unconfirmed);
  auto file = stage_->Load();
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->FrontOfHouse->Stems[0].Bus, bus);
  ASSERT_TRUE(file->FrontOfHouse->Mix);
  EXPECT_EQ(file->FrontOfHouse->Mix->Path, plan.mix);

  Fill();
  auto again = PlanFOHPatch(*stage_, {});
  ASSERT_FALSE(again.Err) << again.Err.Message();
  EXPECT_EQ(again.Plan->Token, "none") << again.Plan->Words;
}

// The stem's bus is recorded under the band file's edit lock: a set-up
// saved while the console changes go out is kept, and so is the record.
TEST_F(FOHPatchSim, ARecordAndASaveMeanwhileBothStand) {
  auto planned = PlanFOHPatch(*stage_, {.Parts = {"stems"}});
  ASSERT_FALSE(planned.Err) << planned.Err.Message();
  const size_t before = journal_->Size();
  std::thread other([&] {
    (void)stage_->Edit([&](band::File& f) -> base::Error {
      // Holds the lock until the console changes are in the journal.
      for (int i = 0; i < 500 && journal_->Size() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      f.FrontOfHouse->Feeds[0].Notes = "saved meanwhile";
      return {};
    });
  });
  auto done = ApplyFOHPatch(*stage_, ctx_, {.Parts = {"stems"}, .Expect = planned.Plan->Token});
  other.join();
  ASSERT_FALSE(done.Err) << done.Err.Message();
  auto file = stage_->Load();
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->FrontOfHouse->Feeds[0].Notes, "saved meanwhile");
  EXPECT_EQ(file->FrontOfHouse->Stems[0].Bus, planned.Plan->stems.at("Drums"));
}

}  // namespace
}  // namespace tovanel::stage::goplan
