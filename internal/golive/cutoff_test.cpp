// A move whose writes reached the console and whose record in golive.json
// never did (the engine killed between the two): the run reads the
// journal's entry as the move, so the page stands where the console does
// and a Back or an Undo puts the console back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/sim.h"

namespace tovanel::golive {
namespace {

using namespace run_test;

// The duo with channel 1 open, which the Opening song's cue mutes; the
// journal's clock reads the run's.
class GoLiveCutOff : public GoLiveBase {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    clock_.Set(wall_.Now());
    StartSim([](wingsim::Sim& sim) { ASSERT_FALSE(sim.Set("/ch/1/mute", osc::Value(int32_t{0}))); }, kBand);
  }
  const Which sunday_{.ID = "2026-10-04"};
};

TEST_F(GoLiveCutOff, AMoveTheJournalHoldsAndTheRunDoesntIsTheRunsOwn) {
  Plans(base::Json::array({Sunday()}), Library());
  struct Case {
    const char* what;
    const char* reason;  // of the entry the kill left, muting channel 1
    bool undone;         // undone on Recent changes before the run is read
    bool desk_after;     // a desk move after it, before the run is read
    const char* at;      // where the page stands then
    const char* who;     // on the log's line for it
    const char* back;    // how the console is put back: "back", "undo" or "" (left as it is)
  };
  const std::vector<Case> cases = {
      {"the GO cut off, then Back", "GO: Opening song", false, false, "i1", "", "back"},
      {"the GO cut off, then its Undo", "GO: Opening song", false, false, "i1", "", "undo"},
      {"a desk move made after it", "GO: Opening song", false, true, "i1", "", "back"},
      {"a stage manager's GO", "Handoff, Ana: GO: Opening song", false, false, "i1", "Ana", "back"},
      {"undone since on Recent changes", "GO: Opening song", true, false, "p2", "", ""},
      {"a GO to a step that isn't next", "GO: Talk", false, false, "p2", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(State("2026-10-04", {{"done_points", base::Json::array()}}));
    for (const char* from : {"", "p1"}) {
      auto moved = go_->Step({}, {.Which = sunday_, .How = "go", .At = from});
      ASSERT_TRUE(moved) << moved.error().Message();
    }
    ASSERT_EQ(SimText("/ch/1/mute"), "0");

    auto cut = svc_->Apply({}, c.reason, {{.Path = "/ch/1/mute", .Value = int32_t{1}}});
    ASSERT_FALSE(assistant::ErrorOf(cut)) << assistant::ErrorOf(cut).Message();
    const int64_t id = cut->Entry.ID;
    if (c.undone) {
      auto [e, err] = assistant::Outcome(change_->Undo({}, id, true));
      ASSERT_FALSE(err) << err.Message();
    }
    if (c.desk_after) {
      auto desk = svc_->Apply({}, "Desk", {{.Path = "/ch/2/mute", .Value = int32_t{1}}});
      ASSERT_FALSE(assistant::ErrorOf(desk)) << assistant::ErrorOf(desk).Message();
    }

    auto view = go_->View();
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(view->State.At, c.at);
    const base::Json run = view->Run;
    EXPECT_EQ(run["current"]["id"], c.at) << run.dump();
    const std::string expected_at = c.at;
    if (expected_at == "i1") {
      EXPECT_EQ(view->State.AtEntry, id);
      ASSERT_FALSE(view->State.LogEntries.empty());
      const cues::LogEntry& line = view->State.LogEntries.back();
      EXPECT_EQ(line.ID, "i1");
      EXPECT_EQ(line.Entry, id);
      EXPECT_EQ(line.Who, c.who);
      // Recorded once: a second look adds nothing.
      ASSERT_TRUE(go_->View());
      EXPECT_EQ(plans_->State("2026-10-04").value().LogEntries.size(), view->State.LogEntries.size());
    }

    const std::string back = c.back;
    if (back == "back") {
      auto moved = go_->Step({}, {.Which = sunday_, .How = "back", .At = "i1"});
      ASSERT_TRUE(moved) << moved.error().Message();
      EXPECT_EQ(moved->State.At, "p2");
    } else if (back == "undo") {
      auto undone = go_->Undo({}, sunday_, "i1", id);
      ASSERT_TRUE(undone) << undone.error().Message();
      EXPECT_EQ(undone->State.At, "p2");
    }
    EXPECT_EQ(SimText("/ch/1/mute"), back.empty() && !c.undone ? "1" : "0");
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    Refill();
  }
}

}  // namespace
}  // namespace tovanel::golive
