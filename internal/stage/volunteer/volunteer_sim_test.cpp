// Volunteer mixes against the simulated console on loopback: the group-bus
// set-up applied as one journal entry, a fresh look finding no level
// moved, undo walking it back, and a step written for a link's actor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::volunteer {
namespace {

using std::string;

class VolunteerSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Put(1, "Guitar", 0.0);
    Put(2, "Keys", -10.0);
    Put(5, "Pastor", 0.0);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0));
    Fill();
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  }

  // A channel named on the console, its fader at 0 dB and on the main mix
  // at lvl.
  void Put(int ch, const string& name, double lvl) {
    const string at = "/ch/" + std::to_string(ch);
    ASSERT_FALSE(sim_->Sim().Set(at + "/name", name));
    ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0));
    ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", lvl));
  }

  // Each channel's level at every mix, as the cache has it now.
  std::map<string, std::map<string, double>> Levels() {
    const assistant::Model m = stage_->Assistant->Model();
    std::map<string, std::map<string, double>> out;
    for (const string ch : {"/ch/1", "/ch/2", "/ch/5"}) out[ch] = m.LevelsAt(*m.StripAt(ch));
    return out;
  }

  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
  testkit::TempDir tmp_{"volunteer-sim"};
};

TEST_F(VolunteerSim, SetUpCheckAndUndo) {
  auto before = GroupsIn(*stage_, "");
  ASSERT_TRUE(before) << before.error().Message();
  ASSERT_TRUE(before->Setup);
  const GroupSetupPlan plan = *before->Setup;
  ASSERT_EQ(plan.Words.size(), 2u);
  const auto heard = Levels();

  GroupSetupDone done = SetupGroups(*stage_, ctx_, "", plan.Token);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason,
            "Volunteer mixes: " + plan.Words[0] + " and " + plan.Words[1] + " (no level change, largest 0.0 dB)");
  EXPECT_EQ(journal_->Size(), 1u);

  // A fresh read of the console: the groups have their buses, and no level
  // of any channel at any mix has moved.
  Fill();
  auto after = GroupsIn(*stage_, "");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_FALSE(after->Setup);
  ASSERT_EQ(after->Groups.size(), 2u);
  for (const auto& g : after->Groups) EXPECT_EQ(g.Lever.Kind, "bus") << g.Key;
  auto now = Levels();
  for (const auto& [ch, mixes] : heard) {
    for (const auto& [mix, db] : mixes) {
      if (mix.starts_with("/bus/")) continue;  // the new group buses hear it now
      EXPECT_NEAR(now[ch][mix], db, 0.05) << ch << " at " << mix;
    }
  }
  EXPECT_NEAR(std::stod(SimText("/ch/2/main/1/lvl")), -10, 0.05) << "the switched-off route keeps its level";
  EXPECT_EQ(std::stod(SimText("/ch/2/main/1/on")), 0);

  auto [undone, err] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
  ASSERT_FALSE(err) << err.Message();
  Fill();
  EXPECT_EQ(std::stod(SimText("/ch/2/main/1/on")), 1);
  auto again = GroupsIn(*stage_, "");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Setup) << "undone: both groups move by their own levels again";
}

TEST_F(VolunteerSim, AStepForALinksActor) {
  PlannedStep shown = PlanGroupStep(*stage_, {.Group = "talking", .Dir = 1});
  ASSERT_FALSE(shown.Err) << shown.Err.Message();
  EXPECT_EQ(shown.Plan->Words, "Talking up 3.0 dB");

  AppliedStep stale = ApplyGroupStep(*stage_, ctx_, "abc", "volunteer", "", {.Group = "talking", .Dir = 1});
  EXPECT_EQ(stale.Err, ErrStale);
  EXPECT_EQ(journal_->Size(), 0u);

  AppliedStep done =
      ApplyGroupStep(*stage_, ctx_, shown.Plan->Token, "volunteer", "", {.Group = "talking", .Dir = 1});
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Actor, "volunteer");
  EXPECT_EQ(done.Entry->Reason, "Volunteer mixes: " + shown.Plan->Words);
  EXPECT_EQ(std::round(std::stod(SimText("/ch/5/main/1/lvl")) * 10) / 10, 3);
}

TEST_F(VolunteerSim, TheDipIsRememberedOnceTheConsoleTookIt) {
  // The music on bus 5 and the talking on bus 6 at its ceiling.
  for (const auto& [path, v] : std::vector<std::pair<string, osc::Value>>{
           {"/bus/5/name", string("MUSIC M1")}, {"/bus/5/fdr", 0.0}, {"/bus/5/main/1/on", int32_t{1}},
           {"/bus/5/main/1/lvl", 0.0}, {"/bus/6/name", string("TALKING M1")}, {"/bus/6/fdr", 6.0},
           {"/bus/6/main/1/on", int32_t{1}}, {"/bus/6/main/1/lvl", 0.0}, {"/ch/1/main/1/on", int32_t{0}},
           {"/ch/2/main/1/on", int32_t{0}}, {"/ch/5/main/1/on", int32_t{0}}, {"/ch/1/send/5/on", int32_t{1}},
           {"/ch/2/send/5/on", int32_t{1}}, {"/ch/5/send/6/on", int32_t{1}}, {"/ch/1/send/5/lvl", 0.0},
           {"/ch/2/send/5/lvl", 0.0}, {"/ch/5/send/6/lvl", 0.0}}) {
    ASSERT_FALSE(sim_->Sim().Set(path, v)) << path;
  }
  Fill();
  const GroupStep step{.Group = "talking", .Dir = 1, .Carve = true};
  PlannedStep shown = PlanGroupStep(*stage_, step);
  ASSERT_FALSE(shown.Err) << shown.Err.Message();
  ASSERT_TRUE(shown.Plan->Carve) << shown.Plan->Words;
  EXPECT_EQ(GroupDip(*stage_, ""), 0);

  AppliedStep done = ApplyGroupStep(*stage_, ctx_, shown.Plan->Token, "", "", step);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, "Volunteer mixes: " + shown.Plan->Words);
  Fill();
  EXPECT_EQ(GroupDip(*stage_, ""), 2);

  // A step down of the talking takes it out again.
  AppliedStep out = ApplyGroupStep(*stage_, ctx_, "", "", "", {.Group = "talking", .Dir = -1});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Plan->Words, "The dip that made room for the talking comes out");
  EXPECT_EQ(GroupDip(*stage_, ""), 0);
  EXPECT_FALSE(groupCarve(*stage_, groupDipKey("/main/1")));
}

// Music down by what each source is, over the fixture's Guitar (0 dB),
// Keys (-10 dB) and Pastor: a singer is no instrument, whatever names it,
// and neither is the lead singer's mic of no kind (Ben plays guitar; Read
// your setup named him the lead); a tom named Vocal Tom (kind tom) is.
struct MusicDownCase {
  string name;
  string band;                                   // the band file; empty: none
  std::vector<std::pair<int, string>> added;     // each at -4 dB on the main mix
  std::vector<string> left;                      // in neither group before the step
  std::vector<std::pair<string, double>> after;  // the main mix's level after it
};

class MusicDown : public VolunteerSim, public ::testing::WithParamInterface<MusicDownCase> {};

TEST_P(MusicDown, TakesTheMusicAndLeavesTheVoices) {
  const MusicDownCase& c = GetParam();
  if (!c.band.empty()) {
    stage_->SetBandFile(tmp_.Write("band.yaml", c.band));
    auto loaded = stage_->Load();
    ASSERT_TRUE(loaded) << loaded.error().Message();
  }
  for (const auto& [ch, name] : c.added) Put(ch, name, -4.0);
  ASSERT_FALSE(HasFatalFailure());
  Fill();
  auto view = GroupsIn(*stage_, "");
  ASSERT_TRUE(view) << view.error().Message();
  for (const string& name : c.left) {
    EXPECT_NE(std::find(view->Left.begin(), view->Left.end(), name), view->Left.end())
        << name << " rides the master, in neither group";
  }

  const GroupStep down{.Group = "music", .Dir = -1};
  PlannedStep shown = PlanGroupStep(*stage_, down);
  ASSERT_FALSE(shown.Err) << shown.Err.Message();
  AppliedStep done = ApplyGroupStep(*stage_, ctx_, shown.Plan->Token, "", "", down);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  for (const auto& [ch, db] : c.after) {
    EXPECT_NEAR(std::stod(SimText(ch + "/main/1/lvl")), db, 0.1) << SimText(ch + "/name");
    EXPECT_NEAR(std::stod(SimText(ch + "/fdr")), 0, 0.05) << SimText(ch + "/name") << ": the step moves no fader";
  }
}

INSTANTIATE_TEST_SUITE_P(
    VolunteerSim, MusicDown,
    ::testing::Values(
        MusicDownCase{
            .name = "VoicesByTheirNames",
            .band = "",
            .added = {{3, "Lead Vox"}, {4, "Choir"}, {6, "BGV 2"}},
            .left = {"Lead Vox", "Choir", "BGV 2"},
            .after = {{"/ch/1", -3}, {"/ch/2", -13}, {"/ch/3", -4}, {"/ch/4", -4}, {"/ch/6", -4}, {"/ch/5", 0}},
        },
        MusicDownCase{
            .name = "ByWhatEachSourceIs",
            .band = R"(band: Grace
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ben
    role: guitar
    sources:
      - {name: Ben, channel: 3}
  - name: Cleo
    role: drums
    sources:
      - {name: Vocal Tom, kind: tom, channel: 4}
mix:
  vocals: {lead: Ben}
)",
            .added = {{3, "Ben"}, {4, "Vocal Tom"}, {6, "Music Vox"}},
            .left = {},
            // Guitar, Keys, Vocal Tom; Ben, Music Vox, Pastor
            .after = {{"/ch/1", -3}, {"/ch/2", -13}, {"/ch/4", -7}, {"/ch/3", -4}, {"/ch/6", -4}, {"/ch/5", 0}},
        }),
    [](const ::testing::TestParamInfo<MusicDownCase>& info) { return info.param.name; });

// The console frozen between the writes and their read-back: the writes
// land, nothing confirms them, and the set-up is made all the same, with
// its entry and the warning naming it; a fresh look plans it no more.
TEST_F(VolunteerSim, ASetUpTheConsoleDidntConfirmIsMade) {
  auto view = GroupsIn(*stage_, "");
  ASSERT_TRUE(view && view->Setup) << (view ? "no set-up planned" : view.error().Message());
  const GroupSetupPlan plan = *view->Setup;
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  quiet->armed = true;
  GroupSetupDone done = SetupGroups(*stage_, ctx_, "", plan.Token);
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet, *journal_, 0, done.Err, done.Entry, done.Warning));
  EXPECT_EQ(done.Entry->Reason.rfind("Volunteer mixes: ", 0), 0u) << done.Entry->Reason;
  EXPECT_EQ(std::stod(SimText("/ch/2/main/1/on")), 0) << "the simulator holds the set-up";
  Fill();
  auto after = GroupsIn(*stage_, "");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_FALSE(after->Setup) << "planned no more";
}

}  // namespace
}  // namespace tovanel::stage::volunteer
