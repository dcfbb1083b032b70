// Rebalance against the simulated console on loopback: the preview, the
// apply as one journal entry, the balance memory and its reset, the rack
// lock, the measured apply on stand-in meters, and the tool AI clients call.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "internal/assistant/simservice_test.h"
#include "internal/mcp/mcp.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::rebalance {
namespace {

using std::string;
using Strings = std::vector<string>;

const Strings kSimSet = {"/ch/1", "/ch/2", "/ch/3"};

class RebalanceSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    const Strings names = {"Lead", "Keys", "Bass"};
    const std::vector<double> faders = {0, -6, -6};
    for (int ch = 1; ch <= 3; ++ch) {
      const string at = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", names[ch - 1]));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", faders[ch - 1]));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0));
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/5/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/5/lvl", -10.0));
    }
    ASSERT_FALSE(sim_->Sim().Set("/bus/5/name", string("Wedge Ben")));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0));
    Fill();
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  }

  double Level(const string& path) { return std::round(std::stod(SimText(path)) * 10) / 10; }
  double Fader(int ch) { return Level("/ch/" + std::to_string(ch) + "/fdr"); }
  levels::RebalanceRequest Up(double db) { return {.Members = kSimSet, .Target = {"/ch/1"}, .Delta = db}; }
  // Plans, then applies that plan's token.
  Rebalanced Applied(levels::RebalanceRequest req) {
    Rebalanced preview = Rebalance(*stage_, ctx_, req);
    EXPECT_FALSE(preview.Err) << preview.Err.Message();
    if (!preview.Plan) return preview;
    req.Expect = preview.Plan->Token;
    return Rebalance(*stage_, ctx_, req);
  }

  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

TEST_F(RebalanceSim, PreviewApplyAgainAndPutBack) {
  // A preview changes nothing, even a reset.
  Rebalanced preview = Rebalance(*stage_, ctx_, Up(3));
  ASSERT_FALSE(preview.Err) << preview.Err.Message();
  EXPECT_FALSE(preview.Entry);
  EXPECT_EQ(preview.Plan->Words, "Lead up 3.0 dB against the others");
  EXPECT_FALSE(Rebalance(*stage_, ctx_, {.Members = kSimSet, .Reset = true}).Entry);
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(Fader(1), 0);
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet));

  Rebalanced first = Applied(Up(3));
  ASSERT_FALSE(first.Err) << first.Err.Message();
  ASSERT_TRUE(first.Entry);
  EXPECT_EQ(first.Entry->Reason, "rebalance: Lead up 3.0 dB against the others");
  EXPECT_TRUE(first.Plan->CanReset);
  EXPECT_EQ(Fader(1), 3);
  EXPECT_TRUE(BalanceMoved(*stage_, "", {"/ch/3", "/ch/1", "/ch/2", "/ch/1"}));

  // The second rebalance: the target goes to the ceiling and the others
  // take the rest; the memory keeps where the set stood first.
  Rebalanced second = Applied(Up(6));
  ASSERT_FALSE(second.Err) << second.Err.Message();
  ASSERT_TRUE(second.Entry);
  EXPECT_EQ(Fader(1), 6);
  EXPECT_EQ(Fader(2), -9);
  auto kept = stage_->State<BalanceMemory>().balance(levels::setKey("", {"/ch/1/fdr", "/ch/2/fdr", "/ch/3/fdr"}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::map<string, double>{{"/ch/1/fdr", 0}, {"/ch/2/fdr", -6}, {"/ch/3/fdr", -6}}));

  Rebalanced reset = Applied({.Members = kSimSet, .Reset = true});
  ASSERT_FALSE(reset.Err) << reset.Err.Message();
  ASSERT_TRUE(reset.Entry);
  EXPECT_EQ(reset.Plan->Words, "back to where the set started");
  EXPECT_FALSE(reset.Plan->CanReset);
  EXPECT_EQ(Fader(1), 0);
  EXPECT_EQ(Fader(2), -6);
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet));
  EXPECT_EQ(journal_->Size(), 3u);

  // Nothing left to put back: no entry, no error.
  Rebalanced again = Applied({.Members = kSimSet, .Reset = true});
  EXPECT_FALSE(again.Err);
  EXPECT_FALSE(again.Entry);
  EXPECT_EQ(journal_->Size(), 3u);
}

// "Make room for it": the bass made room for by a dip in the others' EQ,
// no fader moving. The preview says every write the apply then makes, each
// in words, and the console holds what the preview said.
TEST_F(RebalanceSim, MakeRoomPreviewSaysEveryWriteTheApplyMakes) {
  levels::RebalanceRequest req{.Members = kSimSet, .Target = {"/ch/3"}, .Delta = 3, .Carve = true};
  Rebalanced preview = Rebalance(*stage_, ctx_, req);
  ASSERT_FALSE(preview.Err) << preview.Err.Message();
  ASSERT_TRUE(preview.Plan && preview.Plan->Carve);
  const RebalancePlan& seen = *preview.Plan;
  EXPECT_EQ(seen.Carve->Carved, (Strings{"Lead", "Keys"}));
  for (const levels::BalanceMove& m : seen.Moves) EXPECT_EQ(m.Delta, 0) << m.Path << ": the dips alone make room";
  ASSERT_FALSE(seen.Changes.empty());
  ASSERT_EQ(seen.Lines.size(), seen.Changes.size());
  std::map<string, string> said;
  for (size_t i = 0; i < seen.Changes.size(); ++i) said[seen.Changes[i].Path] = seen.Lines[i];
  EXPECT_EQ(said.begin()->second.rfind("Lead · EQ", 0), 0u) << said.begin()->second;

  req.Expect = seen.Token;
  Rebalanced done = Rebalance(*stage_, ctx_, req);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Changes.size(), seen.Changes.size());
  for (const assistant::Change& c : done.Entry->Changes) {
    ASSERT_TRUE(said.contains(c.Path)) << c.Path << " was written but not in the preview";
    EXPECT_FALSE(said[c.Path].empty()) << c.Path;
  }
  for (const assistant::SetRequest& c : seen.Changes) {
    EXPECT_NEAR(std::stod(SimText(c.Path)), std::get<double>(c.Value), 0.05) << c.Path;
  }
}

TEST_F(RebalanceSim, TheHouseAndAMonitorMixKeepApart) {
  levels::RebalanceRequest wedge = Up(3);
  wedge.Mix = "/bus/5";
  wedge.Actor = "ben";
  Rebalanced mix = Applied(wedge);
  ASSERT_FALSE(mix.Err) << mix.Err.Message();
  ASSERT_TRUE(mix.Entry);
  EXPECT_EQ(mix.Entry->Actor, "ben");
  EXPECT_EQ(mix.Entry->Reason, "rebalance: Lead up 3.0 dB against the rest of Wedge Ben");
  EXPECT_EQ(Level("/ch/1/send/5/lvl"), -7);
  EXPECT_TRUE(BalanceMoved(*stage_, "/bus/5", kSimSet));
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet));

  ASSERT_FALSE(Applied(Up(3)).Err);
  ASSERT_FALSE(Applied({.Members = kSimSet, .Reset = true}).Err);
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet));
  EXPECT_TRUE(BalanceMoved(*stage_, "/bus/5", kSimSet)) << "the house's reset leaves the wedge's memory";
  EXPECT_EQ(Level("/ch/1/send/5/lvl"), -7);
}

TEST_F(RebalanceSim, ProtectMonitorsMovesTheMainSendAndKeepsNoMemory) {
  levels::RebalanceRequest req = Up(2);
  req.ProtectMonitors = true;
  Rebalanced done = Applied(req);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(Level("/ch/1/main/1/lvl"), 2);
  EXPECT_EQ(Fader(1), 0) << "never a fader";
  EXPECT_FALSE(done.Plan->CanReset);
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet));
  EXPECT_FALSE(done.Plan->Monitors.empty());
}

// Main 1 feeds matrix 3, which the venue calls a wedge or a fill; main 2
// is a house feed of its own. A protect-monitors move (a talk-over's duck,
// a lead's) reaches the matrix through main 1, so it spares the members'
// assigns to main 1 where the matrix is somebody's monitor and moves them
// where it is the house's, main 1 pulled down between sets or not: the
// wedge hears the move the moment main 1 comes up. What the matrix hears
// is read back from the console.
TEST_F(RebalanceSim, ProtectMonitorsCountsAMainsFeedOfAMatrix) {
  struct Case {
    string name;
    string type;    // what the venue calls matrix 3; "" sets nothing
    bool pre;       // main 1's send into it is before main 1's fader
    double fader;   // main 1's fader
    double main1, main2;  // Lead's assigns after the move
    string monitors;      // the plan's monitor check
  };
  const string spared = "Monitor mixes: no change, 0.0 dB (checked mtx3)";
  const string none = "Monitor mixes: none to check";
  const std::vector<Case> cases = {
      {"a wedge fed after main 1's fader", "wedge", false, 0, 0, 2, spared},
      {"a wedge fed before main 1's fader", "wedge", true, 0, 0, 2, spared},
      {"in-ears fed from main 1", "iem", false, 0, 0, 2, spared},
      {"headphones fed from main 1", "headphones", false, 0, 0, 2, spared},
      {"a wedge fed after main 1's fader, pulled all the way down", "wedge", false, -144, 0, 2, spared},
      {"a wedge fed before main 1's fader, pulled all the way down", "wedge", true, -144, 0, 2, spared},
      {"a fill the venue calls house", "house", false, 0, 2, 2, none},
      {"a fill the venue calls house, main 1 pulled all the way down", "house", false, -144, 2, 2, none},
      {"a matrix the venue says nothing of", "", false, 0, 2, 2, none},
  };
  testkit::TempDir dir{"rebalance-venue"};
  stage_->Venues = std::make_shared<floor::Venues>();
  stage_->Venues->File = dir.Path("venues.json");
  ASSERT_FALSE(stage_->Venues->Add("Hall", "").second);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const string& at : kSimSet) {
      for (int main = 1; main <= 4; ++main) {
        const string assign = at + "/main/" + std::to_string(main);
        ASSERT_FALSE(sim_->Sim().Set(assign + "/on", int32_t{main <= 2}));
        ASSERT_FALSE(sim_->Sim().Set(assign + "/lvl", 0.0));
      }
    }
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", c.fader));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/send/MX3/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/send/MX3/lvl", -3.0));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/send/MX3/pre", int32_t{c.pre}));
    ASSERT_FALSE(mixes::SetMixType(*stage_, "/mtx/3", c.type));
    Fill();
    levels::RebalanceRequest req = Up(2);
    req.ProtectMonitors = true;
    Rebalanced done = Applied(req);
    ASSERT_FALSE(done.Err) << done.Err.Message();
    ASSERT_TRUE(done.Entry);
    EXPECT_EQ(done.Plan->Monitors, c.monitors);
    EXPECT_EQ(Level("/ch/1/main/1/lvl"), c.main1);
    EXPECT_EQ(Level("/ch/1/main/2/lvl"), c.main2);
    for (const string other : {"/ch/2", "/ch/3"}) {
      EXPECT_EQ(Level(other + "/main/1/lvl"), 0) << other;
      EXPECT_EQ(Level(other + "/main/2/lvl"), 0) << other;
    }
    EXPECT_EQ(Fader(1), 0) << "never a fader";
    EXPECT_EQ(Level("/main/1/fdr"), c.fader);
    EXPECT_EQ(Level("/main/1/send/MX3/lvl"), -3);
  }
}

TEST_F(RebalanceSim, StaleTokensAndTheRackLock) {
  levels::RebalanceRequest req = Up(3);
  req.Expect = "0123456789ab";
  Rebalanced stale = Rebalance(*stage_, ctx_, req);
  EXPECT_TRUE(base::Is(stale.Err, ErrStale)) << stale.Err.Message();
  ASSERT_TRUE(stale.Plan);
  EXPECT_NE(stale.Plan->Token, req.Expect);

  stage_->RackLocked = [] { return true; };
  req.Expect = stale.Plan->Token;
  Rebalanced locked = Rebalance(*stage_, ctx_, req);
  EXPECT_TRUE(base::Is(locked.Err, ErrRackLocked)) << locked.Err.Message();
  EXPECT_FALSE(locked.Entry);
  EXPECT_EQ(Fader(1), 0);
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet));
  req.Confirmed = true;
  Rebalanced confirmed = Rebalance(*stage_, ctx_, req);
  ASSERT_FALSE(confirmed.Err) << confirmed.Err.Message();
  EXPECT_TRUE(confirmed.Entry);
  EXPECT_EQ(Fader(1), 3);

  // Measuring without meters is refused before anything is sent.
  req = Up(1);
  req.Measure = true;
  req.Confirmed = true;
  Rebalanced plan = Rebalance(*stage_, ctx_, req);
  ASSERT_TRUE(plan.Plan);
  req.Expect = plan.Plan->Token;
  EXPECT_TRUE(base::Is(Rebalance(*stage_, ctx_, req).Err, ErrNoMeters));
  EXPECT_EQ(Fader(1), 3);
}

// Stand-in meters: every channel plays steadily at -20 dB, the target
// drifting down and the others up by shift/2 after each pause.
class RebalanceMeasureSim : public RebalanceSim {
 protected:
  void SetUp() override {
    RebalanceSim::SetUp();
    if (HasFatalFailure()) return;
    levels::MeasureHooks& hooks = stage_->State<levels::MeasureHooks>();
    hooks.SetFrames([this](int channel, base::Duration) {
      const double s = shifts_[std::min<size_t>(pauses_.load(), shifts_.size() - 1)];
      return std::vector<double>(16, channel == 1 ? -20 - s / 2 : -20 + s / 2);
    });
    hooks.SetSleep([this](const base::Context& ctx, base::Duration) -> base::Error {
      if (++pauses_ == stopAt_) stop_.request_stop();
      return ctx.Err();
    });
  }
  levels::RebalanceRequest Measured() {
    // The others sit on the floor and the ceiling is near: the second
    // correction gets only what is left below the ceiling.
    return {.Members = kSimSet, .Target = {"/ch/1"}, .Delta = 3, .Ceiling = 4.5, .Floor = -6.0, .Measure = true};
  }

  std::vector<double> shifts_ = {0, 1.2, 1.2, 2.4};
  std::atomic<size_t> pauses_{0};
  size_t stopAt_ = 0;
  std::stop_source stop_;
};

TEST_F(RebalanceMeasureSim, TwoCorrectionsInOneEntry) {
  Rebalanced done = Applied(Measured());
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  ASSERT_TRUE(done.Plan->Measured);
  EXPECT_EQ(done.Plan->Measured->Corrections, 2) << done.Plan->Measured->Words;
  EXPECT_EQ(done.Entry->Reason, "rebalance: Lead up 3.0 dB against the others, measured: 2 correction(s), +1.5 dB");
  EXPECT_EQ(done.Plan->Measured->At, "main1") << "the first main the target reaches, by its label";
  EXPECT_EQ(Fader(1), 4.5);
  ASSERT_EQ(done.Entry->Changes.size(), 1u) << "the fader once, from before the run to its last value";
  EXPECT_EQ(journal_->Size(), 1u);
}

TEST_F(RebalanceMeasureSim, ACancelMidLoopLeavesTheEntry) {
  stopAt_ = 2;
  assistant::Context ctx(stop_.get_token());
  levels::RebalanceRequest req = Measured();
  Rebalanced preview = Rebalance(*stage_, ctx, req);
  ASSERT_TRUE(preview.Plan);
  req.Expect = preview.Plan->Token;
  Rebalanced done = Rebalance(*stage_, ctx, req);
  EXPECT_TRUE(base::Is(done.Err, base::ErrStopped)) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, "rebalance: Lead up 3.0 dB against the others");
  EXPECT_EQ(Fader(1), 3);
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_FALSE(BalanceMoved(*stage_, "", kSimSet)) << "a failed apply is not remembered";
}

// The tool as the tool server calls it: JSON-RPC in, the call's result out.
class RebalanceToolSim : public RebalanceSim {
 protected:
  void SetUp() override {
    RebalanceSim::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(AddRebalanceTool(server_, stage_));
  }
  base::Json Call(base::Json args) {
    const base::Json req = {{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", "tools/call"},
                            {"params", {{"name", "rebalance"}, {"arguments", std::move(args)}}}};
    auto answer = server_.Handle(req.dump(), mcp::Call{});
    EXPECT_EQ(answer.Status, 200);
    base::Json out = base::Json::parse(answer.Body)["result"];
    return out;
  }
  mcp::Server server_{{.Name = "t", .Title = "T", .Version = "1"}, ""};
};

TEST_F(RebalanceToolSim, PlanStaleRackAndApply) {
  const base::Json base_args = {{"members", kSimSet}, {"target", {"/ch/1"}}, {"delta_db", 3}};
  base::Json r = Call(base_args);
  ASSERT_FALSE(r.value("isError", false)) << r.dump();
  const base::Json plan = r["structuredContent"]["plan"];
  EXPECT_EQ(plan["words"], "Lead up 3.0 dB against the others");
  EXPECT_FALSE(r["structuredContent"].contains("entry_id"));

  base::Json args = base_args;
  args["expect"] = plan["token"];
  r = Call(args);
  EXPECT_FALSE(r["structuredContent"].contains("entry_id")) << "expect without apply only plans";

  args["apply"] = true;
  args.erase("expect");
  r = Call(args);
  EXPECT_TRUE(r.value("isError", false));
  EXPECT_EQ(r["content"][0]["text"], "apply needs expect: the token from the plan (call without apply first)");

  // The target's fader moved since the plan: the new plan and the note.
  ASSERT_FALSE(assistant::ErrorOf(stage_->Assistant->Set(ctx_, "desk", {{"/ch/1/fdr", -1.0}})));
  args["expect"] = plan["token"];
  r = Call(args);
  ASSERT_FALSE(r.value("isError", false)) << r.dump();
  EXPECT_EQ(r["structuredContent"]["note"],
            "Nothing changed: the console moved since the plan. This is the new plan: show it, then apply its token.");
  const base::Json fresh = r["structuredContent"]["plan"];
  EXPECT_NE(fresh["token"], plan["token"]);

  stage_->RackLocked = [] { return true; };
  args["expect"] = fresh["token"];
  r = Call(args);
  EXPECT_EQ(r["structuredContent"]["note"],
            "Nothing changed: the rack is locked. Ask the user, then apply again with confirmed.");
  args["confirmed"] = true;
  r = Call(args);
  ASSERT_FALSE(r.value("isError", false)) << r.dump();
  EXPECT_FALSE(r["structuredContent"].contains("note"));
  EXPECT_EQ(r["structuredContent"]["entry_id"], 2);
  EXPECT_EQ(Fader(1), 2);

  r = Call({{"set", "strings"}, {"target", {"/ch/1"}}, {"delta_db", 1}});
  EXPECT_TRUE(r.value("isError", false));
  EXPECT_EQ(r["content"][0]["text"], "no set called \"strings\"");
}

// The console frozen between the writes and their read-back: the writes
// land, nothing confirms them, and the rebalance is made all the same, by
// the operator or for a person's own phone, with its entry, the warning
// naming it and the balance memory that a made one keeps.
TEST_F(RebalanceSim, ARebalanceTheConsoleDidntConfirmIsMade) {
  struct Case {
    string name;
    string actor;
  };
  const std::vector<Case> cases = {{"the operator's", ""}, {"a phone's", "Ben"}};
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    levels::RebalanceRequest req = Up(3);
    req.Actor = c.actor;
    Rebalanced preview = Rebalance(*stage_, ctx_, req);
    ASSERT_FALSE(preview.Err) << preview.Err.Message();
    ASSERT_TRUE(preview.Plan && !preview.Plan->Changes.empty());
    req.Expect = preview.Plan->Token;
    const double was = Fader(1);
    const size_t before = journal_->Size();
    quiet->armed = true;
    Rebalanced done = Rebalance(*stage_, ctx_, req);
    if (!assistant::MadeWhileQuiet(*quiet, *journal_, before, done.Err, done.Entry, done.Warning)) {
      Fill();
      continue;
    }
    EXPECT_EQ(done.Entry->Reason, "rebalance: " + preview.Plan->Words);
    EXPECT_GT(Fader(1), was) << "the simulator holds the move";
    EXPECT_TRUE(BalanceMoved(*stage_, "", kSimSet)) << "the memory follows a made rebalance";
    Fill();
  }
}

}  // namespace
}  // namespace tovanel::stage::rebalance
