// What the Go Live page's view says of the console before anyone presses a
// button: the last GO the console took without confirming it, the console
// known not to answer, and nothing once the console has answered for it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/golive/run.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"

namespace tovanel::golive {
namespace {

using namespace run_test;

// The frozen console, with the cache on the journal's clock, so that what
// the console answered is told apart from what came before the GO.
class GoLiveConsoleView : public QuietConsole<GoLiveBase> {
 protected:
  void SetUp() override {
    cache_->clock = &clock_;
    QuietConsole<GoLiveBase>::SetUp();
  }
};

TEST_F(GoLiveConsoleView, TheViewWarnsOfAGoTheConsoleHasntConfirmed) {
  Plans(base::Json::array({Sunday()}), Library());
  // A whole read of the console ending now, with what the simulator
  // holds at the GO's path.
  const auto readWhole = [this] {
    auto held = sim_->Sim().Leaf("/ch/1/mute");
    ASSERT_TRUE(held);
    const osc::Message m = held->Message("/ch/1/mute");
    ASSERT_FALSE(m.Args.empty());
    cache_->Set("/ch/1/mute", m.Args[0], "", std::string(state::kSourceDump));
    state::CacheInternals::updateStats(*cache_, [this](state::Stats& st) {
      st.LastRead = clock_.Now();
      st.ReadValues = 100;
      st.ReadErrors = 0;
    });
  };
  struct Case {
    const char* what;
    bool quiet;                    // the console frozen after the GO's first write
    std::function<void()> after;   // what happens before the page looks
    const char* said;              // the view's words of the console, "" for none
  };
  const std::vector<Case> cases = {
      {"a GO the console confirmed", false, [] {}, ""},
      {"a GO the console didn't confirm", true, [] {},
       "The console hasn't confirmed Opening song yet: check that it is on and connected before the next GO."},
      {"the console answering for it since", true,
       [&] {
         quiet_->Answer();
         clock_.Advance(std::chrono::seconds(1));
         cache_->ConfirmAs("/ch/1/mute", int32_t{1}, "1", "");
       },
       ""},
      // The console back from a stop and read whole again, holding what
      // the GO wrote: the next GO isn't held for it.
      {"a whole read of the console ended after it", true,
       [&] {
         quiet_->Answer();
         clock_.Advance(std::chrono::seconds(1));
         readWhole();
       },
       ""},
      // Restarted while the GO's write was on its way: read whole, it holds
      // its own value there, not the GO's.
      {"a whole read after it of a console that lost the GO", true,
       [&] {
         quiet_->Answer();
         ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
         clock_.Advance(std::chrono::seconds(1));
         readWhole();
       },
       "The console hasn't confirmed Opening song yet: check that it is on and connected before the next GO."},
      {"a whole read that ended before it", true,
       [&] {
         state::CacheInternals::updateStats(*cache_, [this](state::Stats& st) {
           st.LastRead = clock_.Now().Add(-std::chrono::seconds(30));
           st.ReadValues = 100;
           st.ReadErrors = 0;
         });
       },
       "The console hasn't confirmed Opening song yet: check that it is on and connected before the next GO."},
      {"the console known gone", false, [&] { change_->Gone = [] { return true; }; },
       "The console isn't answering: check that it is on and connected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quiet_->Answer();
    change_->Gone = nullptr;
    state::CacheInternals::updateStats(*cache_, [](state::Stats& st) { st = state::Stats{}; });
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    Refill();
    State("2026-10-04", {{"done_points", {"p1", "p2"}}, {"at", "p2"}});
    Remake();

    quiet_->armed = c.quiet;
    auto go = go_->Step({}, {.Which = {.ID = "2026-10-04"}, .How = "go", .To = "", .At = "p2"});
    ASSERT_TRUE(go) << go.error().Message();
    ASSERT_EQ(SimText("/ch/1/mute"), "1");
    c.after();

    auto view = go_->View();
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(view->Console, c.said);
    const base::Json j = *view;
    EXPECT_EQ(j.value("console", ""), c.said);
  }
  quiet_->Answer();
}

}  // namespace
}  // namespace tovanel::golive
