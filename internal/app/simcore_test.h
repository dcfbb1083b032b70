// A live core on the console simulator, on loopback, for the tests that
// drive a feature end to end: the simulator first (a test may set it up
// before the core reads it), then the core with its journal in a
// temporary folder, running until its first full read is done.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/app/core.h"
#include "internal/app/runner.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app::testing {

class SimCoreTest : public ::testing::Test {
 protected:
  void StartConsole() {
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    auto sim = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(sim) << sim.error().Message();
    console = std::move(*sim);
  }
  // The core on the console, its services running, after the first full
  // read; an OSC relay listens on 127.0.0.2 at the console's OSC port.
  // before sees the core built, before anything of it runs.
  void StartCore(const std::function<void(Core&)>& before = nullptr) {
    using namespace std::chrono_literals;
    auto cfg = config::Parse(fmt::format(
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n",
        console->OSCPort(), console->DiscoveryPort(), tmp.Dir()));
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto c = BuildCoreWith(stop.get_token(), *cfg, tmp.Dir(), nullptr, false, "");
    ASSERT_TRUE(c) << c.error().Message();
    core = std::move(*c);
    if (before) before(*core);
    run = std::jthread([this](std::stop_token st) { (void)RunAll(st, core->Services); });
    ASSERT_TRUE(testkit::Eventually([&] { return !core->Cache->Ready(); }, 60s)) << "the first full read";
  }
  void TearDown() override {
    if (run.joinable()) {
      run.request_stop();
      run.join();
    }
    if (core) core->Close();
  }

  // What the simulator holds at a path as a number (its last argument);
  // -1000 when it holds nothing there.
  double SimNumber(const std::string& path) {
    auto leaf = console->Sim().Leaf(path);
    if (!leaf) return -1000;
    osc::Message m = leaf->Message(path);
    return m.Args.empty() ? -1000 : state::Number(m.Args.back()).value_or(-1000);
  }
  // Whether the simulator comes to hold want at path, within a margin. A
  // change's journal entry is added once its writes are sent, so a test
  // that waited for the entry may look before the console has taken them.
  ::testing::AssertionResult SimComesTo(const std::string& path, double want, double within = 0.1) {
    if (testkit::Eventually([&] { return std::abs(SimNumber(path) - want) <= within; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << path << " holds " << SimNumber(path) << ", not " << want;
  }

  testkit::TempDir tmp{"sim-core"};
  std::unique_ptr<wingsim::TestConsole> console;
  std::stop_source stop;
  std::unique_ptr<Core> core;
  std::jthread run;
};

}  // namespace tovanel::app::testing
