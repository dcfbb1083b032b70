// Starting mixes and a monitor for one person end to end: a band file on
// disk and the change service on the simulated console over loopback, each
// apply one journal entry and then kept in the band file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/service.h"
#include "internal/stage/whatitis_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::monitors {
namespace {

class MonitorsSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - {name: Ana Lee, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
                            "  - name: Bo\n"
                            "    monitor: {type: wedge, output: LCL.3, via: the amp rack}\n"
                            "    sources: [{name: Bass, kind: di, port: A.2, channel: 2}]\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  testkit::TempDir tmp_{"stage-monitors-sim"};
  std::string path_;
  Service stage_;
};

TEST_F(MonitorsSim, StartingMixesApplyAsOneEntryAndAreKept) {
  auto plan = StartingMixesFor(stage_, "");
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Mixes.size(), 2u);
  EXPECT_EQ(plan->Mixes[0].Mix, "Ana.IEM");
  EXPECT_EQ(plan->Mixes[1].Mix, "Bo.MIX") << "an entry without a mix name: the whole name";
  const std::string anaMix = plan->Mixes[0].Path, boMix = plan->Mixes[1].Path;
  ASSERT_FALSE(plan->Changes.empty());
  const size_t before = journal_->Size();

  // A re-planned list of the same size that nobody reviewed is refused.
  std::vector<assistant::SetRequest> other = plan->Changes;
  other.back().Value = osc::Value(-20.0);
  const int64_t n = static_cast<int64_t>(plan->Changes.size());
  auto [refused, none, stale] = ApplyStartingMixes(stage_, ctx_, "", n, PlanToken(other));
  EXPECT_TRUE(base::Is(stale, ErrStale)) << stale.Message();
  EXPECT_FALSE(none);
  EXPECT_EQ(journal_->Size(), before);
  EXPECT_NE(SimText(anaMix + "/name"), "Ana.IEM");

  auto [fresh, entry, err] = ApplyStartingMixes(stage_, ctx_, "", n, plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, "starting monitor mixes");
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText(anaMix + "/name"), "Ana.IEM");
  EXPECT_EQ(SimText(boMix + "/name"), "Bo.MIX");
  EXPECT_EQ(SimText("/ch/1/send/MX" + anaMix.substr(5) + "/on"), "1");

  auto file = stage_.Load();
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Musicians[0].Monitor);
  EXPECT_EQ(*file->Musicians[0].Monitor, (band::Monitor{.Type = "iem", .Mix = "Ana.IEM", .Path = anaMix}));
  ASSERT_TRUE(file->Musicians[1].Monitor);
  EXPECT_EQ(*file->Musicians[1].Monitor, (band::Monitor{.Type = "wedge", .Mix = "Bo.MIX", .Path = boMix,
                                                         .Output = "LCL.3", .Via = "the amp rack"}));

  Fill();
  auto again = StartingMixesFor(stage_, "");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Scope, "all");
  EXPECT_EQ(again->Have, 2);
  EXPECT_TRUE(again->Missing.empty());
  EXPECT_TRUE(again->Changes.empty()) << again->Changes[0].Path;
}

// Start levels by what each source is before what it is called, read back
// from the simulator: the lead singer's mic of no kind (the band names Ben
// its lead) comes in as the lead's vocal, a drummer's Kick Vox as a backing
// vocal, Vocal Tom (kind tom) as the rest of the kit; Music Vox, a channel
// only the console has, is left as it was.
TEST_F(MonitorsSim, StartLevelsByWhatEachSourceIs) {
  std::ofstream(path_, std::ios::trunc) << stage_test::kWhatItIsBand;
  stage_.SetBandFile(path_);
  // Sent to no matrix, so that every matrix stays free to take.
  ASSERT_FALSE(sim_->Sim().Set("/ch/6/name", std::string("Music Vox")));
  Fill();
  auto plan = StartingMixesFor(stage_, "");
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Mixes.size(), 2u) << (plan->Warnings.empty() ? "" : plan->Warnings[0]);
  const std::string ben = plan->Mixes[0].Path.substr(5), cleo = plan->Mixes[1].Path.substr(5);
  auto [fresh, entry, err] =
      ApplyStartingMixes(stage_, ctx_, "", static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  struct Case {
    const char* what;
    int ch;
    std::string mx;
    std::optional<double> db;  // none: the send stays off
  };
  const Case cases[] = {
      {"Ben's own mic", 3, ben, 0},       {"the lead's vocal in Cleo's", 3, cleo, -5},
      {"Kick Vox in Ben's", 7, ben, -12}, {"Vocal Tom in Ben's", 4, ben, -18},
      {"Music Vox in Ben's", 6, ben, {}}, {"Music Vox in Cleo's", 6, cleo, {}},
  };
  for (const Case& c : cases) {
    const std::string send = fmt::format("/ch/{}/send/MX{}", c.ch, c.mx);
    EXPECT_EQ(SimText(send + "/on"), c.db ? "1" : "0") << c.what;
    if (c.db) {
      EXPECT_NEAR(std::stod(SimText(send + "/lvl")), *c.db, 0.1) << c.what;
    }
  }
}

TEST_F(MonitorsSim, AMonitorForOnePerson) {
  auto plan = GiveMonitorOn(stage_, "bo", "wedge", "");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Mix, "Bo.WEDGE");
  const size_t before = journal_->Size();
  auto [fresh, entry, err] = ApplyGiveMonitor(stage_, ctx_, "bo", "wedge", plan->Path,
                                              static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, "a monitor for Bo (Bo.WEDGE)");
  EXPECT_EQ(journal_->Size(), before + 1);
  EXPECT_EQ(SimText(plan->Path + "/name"), "Bo.WEDGE");
  auto file = stage_.Load();
  ASSERT_TRUE(file && file->Musicians[1].Monitor);
  EXPECT_EQ(*file->Musicians[1].Monitor, (band::Monitor{.Type = "wedge", .Mix = "Bo.WEDGE", .Path = plan->Path,
                                                         .Output = "LCL.3", .Via = "the amp rack"}))
      << "a wedge again keeps where it goes";

  // In-ears for Ana: the output and via of another type would not carry over.
  Fill();
  auto ana = GiveMonitorOn(stage_, "Ana Lee", "", "");
  ASSERT_TRUE(ana) << ana.error().Message();
  EXPECT_NE(ana->Path, plan->Path);
  Fill();
  auto live = GiveMonitorOn(stage_, "Bo", "iem", "");
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().Message(), "Bo already has a monitor mix (Bo.WEDGE)");
}

// The console frozen between the writes and their read-back: the writes
// land, nothing confirms them. The change is made all the same, so the
// band file follows the console and the next plan sees the monitor there.
struct FrozenCase {
  std::string name;
  // Plans and applies against the frozen console: the apply's answer and its
  // warning.
  std::function<std::tuple<std::optional<assistant::Entry>, std::string, base::Error>(Service&,
                                                                                      const assistant::Context&)>
      apply;
  std::string reason;
  // What the simulator holds after, at path.
  std::string path, holds;
  // Ana's monitor in the band file after.
  band::Monitor ana;
};

class MonitorsFrozen : public MonitorsSim, public ::testing::WithParamInterface<FrozenCase> {
 protected:
  void SetUp() override {
    MonitorsSim::SetUp();
    if (HasFatalFailure()) return;
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(stage_.Assistant->Console);
    stage_.Assistant->Console = quiet_;
    // The journal's hook, as the engine wires it: an undo takes the band
    // file's part back too.
    stage_.Assistant->OnReverse = [this](const assistant::Entry& e, std::string_view kind) {
      mixes::followMonitorStep(stage_, e, kind);
    };
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

TEST_P(MonitorsFrozen, AMadeChangeIsRecordedWithItsWarning) {
  const FrozenCase& c = GetParam();
  const size_t before = journal_->Size();
  quiet_->armed = true;
  auto [entry, warning, err] = c.apply(stage_, ctx_);
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, before, err, entry, warning));
  EXPECT_EQ(entry->Reason, c.reason);
  EXPECT_EQ(SimText(c.path), c.holds);

  auto file = stage_.Load();
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Musicians[0].Monitor) << "the band file follows the console";
  EXPECT_EQ(*file->Musicians[0].Monitor, c.ana);
  // The next Give doesn't hand her a second mix.
  Fill();
  auto again = GiveMonitorOn(stage_, "Ana Lee", "iem", "");
  ASSERT_FALSE(again) << "a second mix on " << again->Path;
  EXPECT_EQ(again.error().Message(), "Ana Lee already has a monitor mix (Ana.IEM)");
  // Undo takes the band file's part back with the console's.
  auto [undone, uerr] = assistant::Outcome(stage_.Assistant->Undo(ctx_, entry->ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  auto back = stage_.Load();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_FALSE(back->Musicians[0].Monitor) << "undone with the entry";
}

INSTANTIATE_TEST_SUITE_P(
    Callers, MonitorsFrozen,
    ::testing::Values(
        FrozenCase{.name = "Give",
                   .apply =
                       [](Service& svc, const assistant::Context& ctx) {
                         auto plan = GiveMonitorOn(svc, "Ana Lee", "iem", "");
                         if (!plan) return std::make_tuple(std::optional<assistant::Entry>(), std::string(), plan.error());
                         auto [fresh, entry, err] = ApplyGiveMonitor(
                             svc, ctx, "Ana Lee", "iem", plan->Path, static_cast<int64_t>(plan->Changes.size()),
                             plan->Token);
                         return std::make_tuple(entry, fresh ? fresh->Warning : std::string(), err);
                       },
                   .reason = "a monitor for Ana Lee (Ana.IEM)",
                   .path = "/mtx/1/name",
                   .holds = "Ana.IEM",
                   .ana = band::Monitor{.Type = "iem", .Mix = "Ana.IEM", .Path = "/mtx/1"}},
        FrozenCase{.name = "StartingMixes",
                   .apply =
                       [](Service& svc, const assistant::Context& ctx) {
                         auto plan = StartingMixesFor(svc, "");
                         if (!plan) return std::make_tuple(std::optional<assistant::Entry>(), std::string(), plan.error());
                         auto [fresh, entry, err] = ApplyStartingMixes(
                             svc, ctx, "", static_cast<int64_t>(plan->Changes.size()), plan->Token);
                         return std::make_tuple(entry, fresh ? fresh->Warning : std::string(), err);
                       },
                   .reason = "starting monitor mixes",
                   .path = "/mtx/1/name",
                   .holds = "Ana.IEM",
                   .ana = band::Monitor{.Type = "iem", .Mix = "Ana.IEM", .Path = "/mtx/1"}}),
    [](const ::testing::TestParamInfo<FrozenCase>& i) { return i.param.name; });

// Everyone's mix again over mixes already live: a send turned on in Bo's
// wedge, whose own fader someone left at -∞, says nobody hears it, where
// the same send into Ana's in-ears, up, doesn't; a send already on whose
// level moves keeps its switch out of the entry, so its undo says nothing
// of a switch the plan never changed.
TEST_F(MonitorsSim, EveryonesMixOverLiveMixes) {
  auto first = StartingMixesFor(stage_, "");
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->Mixes.size(), 2u);
  const std::string ana = first->Mixes[0].Path.substr(5), bo = first->Mixes[1].Path.substr(5);
  {
    auto [made, entry, err] =
        ApplyStartingMixes(stage_, ctx_, "", static_cast<int64_t>(first->Changes.size()), first->Token);
    ASSERT_EQ(err, base::Error{}) << err.Message();
  }
  const std::string unheard = ", heard off (-\u221e) while a fader on the way is down";
  struct Case {
    const char* what;
    std::string mix;  // the matrix's number
    int ch;
    std::string source;
    bool on;  // the send before, at -40 dB
    bool saysUnheard, writesSwitch;
    bool atTarget = false;  // off, at the level the first start gave it instead
  };
  const Case cases[] = {
      {"Ana's Vox turned on in Bo's wedge at -∞", bo, 1, "Vox", false, true, true},
      {"Bo's Bass moved in Bo's wedge at -∞, on already", bo, 2, "Bass", true, true, false},
      {"Bo's Bass turned on in Ana's in-ears, up", ana, 2, "Bass", false, false, true},
      {"Ana's Vox turned on in her in-ears at the level it has", ana, 1, "Vox", false, false, true, true},
  };
  ASSERT_FALSE(sim_->Sim().Set("/mtx/" + bo + "/fdr", -144.0f));
  std::map<std::string, std::string> kept;  // the level each send at its target holds
  for (const Case& c : cases) {
    const std::string send = fmt::format("/ch/{}/send/MX{}", c.ch, c.mix);
    ASSERT_FALSE(sim_->Sim().Set(send + "/on", c.on ? 1 : 0)) << c.what;
    if (c.atTarget) {
      kept[send] = SimText(send + "/lvl");
      continue;
    }
    ASSERT_FALSE(sim_->Sim().Set(send + "/lvl", -40.0f)) << c.what;
  }
  Fill();
  const std::string was = SimText(fmt::format("/ch/1/send/MX{}/lvl", bo));
  auto plan = StartingMixesFor(stage_, "all");
  ASSERT_TRUE(plan) << plan.error().Message();
  auto [made, entry, err] =
      ApplyStartingMixes(stage_, ctx_, "all", static_cast<int64_t>(plan->Changes.size()), plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(entry);
  for (const Case& c : cases) {
    const std::string send = fmt::format("/ch/{}/send/MX{}", c.ch, c.mix);
    const MixStart* rec = nullptr;
    for (const MixStart& m : plan->Mixes) {
      if (m.Path == "/mtx/" + c.mix) rec = &m;
    }
    ASSERT_NE(rec, nullptr) << c.what;
    std::string line;
    for (const std::string& l : rec->Lines) {
      if (l.starts_with(c.source + ": ")) line = l;
    }
    ASSERT_FALSE(line.empty()) << c.what;
    EXPECT_EQ(line.ends_with(unheard), c.saysUnheard) << c.what << ": " << line;
    EXPECT_EQ(SimText(send + "/on"), "1") << c.what;
    if (c.atTarget) {
      EXPECT_EQ(SimText(send + "/lvl"), kept[send]) << c.what;
    } else {
      EXPECT_NE(SimText(send + "/lvl"), was) << c.what;
    }
    bool wrote = false, wroteLevel = false;
    for (const assistant::Change& ch : entry->Changes) {
      wrote = wrote || ch.Path == send + "/on";
      wroteLevel = wroteLevel || ch.Path == send + "/lvl";
    }
    EXPECT_EQ(wrote, c.writesSwitch) << c.what;
    EXPECT_EQ(wroteLevel, !c.atTarget) << c.what;
  }
  for (const assistant::Change& ch : entry->Changes) {
    const std::string words = stage_.Assistant->UndoWords(ch);
    EXPECT_EQ(words.find("goes back on"), std::string::npos) << ch.Path << ": " << words;
  }
}

}  // namespace
}  // namespace tovanel::stage::monitors
