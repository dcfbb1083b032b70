// A lock put on between a GO's planning ahead and its press: the GO plans
// again with the lock in force, so it makes the writes the lock leaves and
// leaves the locked strip as it is, where the held plan was refused whole.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/golive/run.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"

namespace tovanel::golive {
namespace {

using namespace run_test;
using GoLiveArmedLock = GoLiveBase;

TEST_F(GoLiveArmedLock, ALockPutOnAfterTheGoWasPlannedLeavesOnlyItsStripAlone) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array(
      {{{"id", "i1"}, {"name", "Hymn"}, {"cue", "c1"}}, {{"id", "i3"}, {"name", "Prayer"}, {"cue", "c2"}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c2"},
                         {"name", "Prayer"},
                         {"mute", {"/ch/1"}},
                         {"levels", base::Json::array({{{"path", "/ch/2"}, {"db", -20}}})}});
  Plans(base::Json::array({s}), lib);
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "i1"}});
  ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/fdr", osc::Value(0.0F)));
  Refill();
  Remake();
  ASSERT_TRUE(go_->View());
  ASSERT_EQ(RunForTests::ArmedStep(*go_), "i3") << "the prayer is planned at the look";

  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/ch/2", .Reason = "bass player asked"}).second);
  change_->Locks = assistant::LocksOf(locks);

  auto moved = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = "i1"});
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(SimText("/ch/1/mute"), "1") << "the unlocked mute is made";
  EXPECT_NEAR(std::stod(SimText("/ch/2/fdr")), 0.0, 0.05) << "the locked fader is left alone";
  EXPECT_EQ(plans_->State("2026-10-04").value().At, "i3");
  tasks_->Wait();
}

}  // namespace
}  // namespace tovanel::golive
