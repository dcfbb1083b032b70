// A core on the console simulator, on loopback, its meter link on: the
// console restarted (its values back to power-on) is gone to the engine
// from its first sign, and nothing planned on the copy from before the
// restart reaches the console that comes back, even before the monitor's
// probe has seen it return.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/app/simcore_test.h"
#include "internal/assistant/confirm.h"
#include "internal/assistant/recorded_test.h"
#include "internal/assistant/service.h"
#include "internal/discovery/discovery.h"
#include "internal/meters/meters.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/state/cache.h"
#include "internal/state/refresher.h"
#include "internal/testkit/eventually.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;
using std::string;

class ConsoleAwayOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    osc_port = console->OSCPort();
    discovery_port = console->DiscoveryPort();
    auto cfg = config::Parse(fmt::format(
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n",
        osc_port, discovery_port, tmp.Dir()));
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto c = BuildCoreWith(stop.get_token(), *cfg, tmp.Dir(), nullptr, false, "");
    ASSERT_TRUE(c) << c.error().Message();
    core = std::move(*c);
    ASSERT_TRUE(core->MeterClient) << "the meter link is on by default";
    // The identity probe, which a test can keep from seeing the console
    // as it would miss one back between two probes.
    core->Monitor->Query = [this](std::stop_token st) -> base::Result<wing::Identity> {
      if (blind) return std::unexpected(base::NewError("console 127.0.0.1 did not answer WING?"));
      return discovery::QueryConsole(st, "127.0.0.1", discovery_port, 2s);
    };
    run = std::jthread([this](std::stop_token st) { (void)RunAll(st, core->Services); });
    ASSERT_TRUE(testkit::Eventually([&] { return !core->Cache->Ready(); }, 60s)) << "the first full read";
  }

  string SimText(const string& path) {
    auto leaf = console->Sim().Leaf(path);
    if (!leaf) return "(none)";
    osc::Message m = leaf->Message(path);
    return m.Args.empty() ? "(none)" : osc::ValueText(m.Args.back());
  }
  double CacheNumber(const string& path) {
    auto v = core->Cache->Get(path);
    return v ? state::Number(v->Value).value_or(-1000) : -1000;
  }
  bool HealthSaysReadingAgain() {
    for (const string& p : core->Monitor->Problems()) {
      if (p == state::kReadingAgain) return true;
    }
    return false;
  }

  // A group of channel 3 on bus 7: its send takes the channel's level in
  // the house from the copy, and the channel leaves the main.
  base::Error SetUpGroup() {
    stage::mixes::GroupSetup req{.Slot = "/bus/7", .Name = "KIT", .Channels = {3}};
    auto plan = stage::mixes::PlanGroup(*core->Stage, req);
    if (!plan) return plan.error();
    req.Expect = plan->Token;
    return stage::mixes::SetUpGroup(*core->Stage, assistant::Context(stop.get_token()), req).Err;
  }
  base::Error SetFader() {
    return assistant::ErrorOf(
        core->Assistant->Set(assistant::Context(stop.get_token()), "fader", {{"/ch/6/fdr", -20.0}}));
  }

  uint16_t osc_port = 0;
  uint16_t discovery_port = 0;
  std::atomic<bool> blind = false;
};

// Restarted under a show: while it is away a press says the console isn't
// answering; back before the monitor's probe saw it, a press is refused
// too, the console keeping its power-on values rather than what was
// planned on the copy; once its return is seen a plan waits for the read
// again, and after it plans from what the console holds.
TEST_F(ConsoleAwayOnTheSimulator, NothingPlannedOnTheCopyFromBeforeARestartReachesTheConsole) {
  ASSERT_FALSE(console->Sim().Set("/ch/3/main/1/on", int32_t{1}));
  ASSERT_FALSE(console->Sim().Set("/ch/3/main/1/lvl", -6.0));
  ASSERT_TRUE(testkit::Eventually([&] { return std::abs(CacheNumber("/ch/3/main/1/lvl") + 6) < 0.1; }))
      << "the copy holds channel 3 at -6 dB in the house";
  ASSERT_TRUE(testkit::Eventually([&] { return core->MeterClient->Status().Live; }, 30s)) << "the meter link";

  const std::vector<std::pair<string, std::function<base::Error()>>> presses = {
      {"a group set up on a free bus", [&] { return SetUpGroup(); }},
      {"a fader set", [&] { return SetFader(); }},
  };
  const std::vector<string> paths = {"/bus/7/name", "/ch/3/send/7/on", "/ch/3/send/7/lvl", "/ch/3/main/1/on",
                                     "/ch/6/fdr"};

  blind = true;
  console.reset();
  ASSERT_TRUE(testkit::Eventually([&] { return core->Monitor->ConsoleGone(); }, 30s)) << "never seen gone";
  for (const auto& [name, press] : presses) {
    SCOPED_TRACE("away: " + name);
    EXPECT_EQ(press().Message(), assistant::kNotAnswering);
  }

  wingsim::TestConsole::Options opts;
  opts.Native = true;
  opts.OSCPort = osc_port;
  opts.DiscoveryPort = discovery_port;
  auto back = wingsim::TestConsole::Start(std::move(opts));
  ASSERT_TRUE(back) << back.error().Message();
  console = std::move(*back);
  std::vector<string> power_on;
  for (const string& p : paths) power_on.push_back(SimText(p));
  ASSERT_NE(SimText("/ch/3/main/1/lvl"), "-6") << "the restart took the level back";
  for (const auto& [name, press] : presses) {
    SCOPED_TRACE("back, the probe not yet seeing it: " + name);
    EXPECT_TRUE(press()) << "made on the copy from before the restart";
  }
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(SimText(paths[i]), power_on[i]) << paths[i];
  EXPECT_TRUE(core->Cache->Readiness().Complete) << "the pages still read the copy";

  // The first press once its return is told, the monitor not yet done
  // saying it is back: refused, in the words of the read again.
  struct First {
    bool asked = false;  // the monitor's thread alone
    string words;
    std::atomic<bool> pressed = false;  // after words
  };
  auto first = std::make_shared<First>();
  core->Monitor->OnConsoleBack = [this, first, told = core->Monitor->OnConsoleBack] {
    told();
    if (std::exchange(first->asked, true)) return;
    first->words = SetFader().Message();
    first->pressed = true;
  };

  // Seen back: a plan, and a show's step (a theater's or an event's GO
  // from a button, which no page holds), wait for the read again.
  blind = false;
  string plan, step;
  ASSERT_TRUE(testkit::Eventually(
      [&] {
        if (core->Cache->Readiness().Complete) return false;
        plan = SetUpGroup().Message();
        step = assistant::ConfirmLast(*core->Assistant, assistant::Context(stop.get_token()), {}, "Act 2").Message();
        return true;
      },
      30s))
      << "never read again";
  ASSERT_TRUE(
      testkit::Eventually([&] { return core->Cache->Readiness().Complete && !HealthSaysReadingAgain(); }, 60s));
  ASSERT_TRUE(testkit::Eventually([&] { return first->pressed.load(); }, 30s));
  for (const string& held : {first->words, plan, step}) {
    EXPECT_TRUE(held.starts_with("The console came back and is being read again (")) << held;
  }
  const string level = SimText("/ch/3/main/1/lvl");
  const base::Error err = SetUpGroup();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(SimComesTo("/ch/3/send/7/lvl", std::stod(level))) << "from the level the restart left";
  EXPECT_EQ(SimText("/bus/7/name"), "KIT");
}

}  // namespace
}  // namespace tovanel::app
