// A GO the console didn't confirm, and a whole read of the console ended
// after it (the read at a start, say): the read holds what the console
// has there, so the next GO is made from it rather than refused as waiting
// for a confirmation the console no longer owes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "internal/assistant/confirm.h"
#include "internal/base/json.h"
#include "internal/golive/run.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"

namespace tovanel::golive {
namespace {

using namespace run_test;
using GoLiveReadWhole = QuietConsole<GoLiveBase>;

TEST_F(GoLiveReadWhole, AGoAfterAWholeReadIsntHeldForTheStepBefore) {
  base::Json s = Sunday();
  s["timeline"][1]["items"] = base::Json::array(
      {{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}, {{"id", "i3"}, {"name", "Prayer"}, {"cue", "c2"}}});
  base::Json lib = Library();
  lib["cues"].push_back({{"id", "c2"}, {"name", "Prayer"}, {"unmute", {"/ch/1"}}});
  Plans(base::Json::array({s}), lib);
  State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  Remake();

  quiet_->armed = true;
  auto go = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = "p2"});
  ASSERT_TRUE(go) << go.error().Message();
  ASSERT_EQ(SimText("/ch/1/mute"), "1");
  // Read whole after the GO, and silent again since.
  clock_.Advance(std::chrono::seconds(5));
  Refill();
  state::CacheInternals::updateStats(*cache_, [this](state::Stats& st) {
    st.LastRead = clock_.Now();
    st.ReadValues = 100;
    st.ReadErrors = 0;
  });
  clock_.Advance(std::chrono::seconds(5));

  auto next = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = "i1"});
  quiet_->Answer();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(SimText("/ch/1/mute"), "0") << "the prayer's mic is open";
  EXPECT_EQ(plans_->State("2026-10-04").value().At, "i3");
}

}  // namespace
}  // namespace tovanel::golive
