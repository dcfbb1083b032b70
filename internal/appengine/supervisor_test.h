#pragma once
// The supervisor's test fixture: a support folder with a config.yaml, the
// stand-in engine (standin/standin.cpp) as the engine program, a main loop
// on a fake clock, and ways to drive and read the Engine on that loop.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/enginetest.h"
#include "internal/appengine/paths.h"
#include "internal/base/clock.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"

namespace tovanel::appengine {

inline const std::string kStandin = TOVANEL_STANDIN;

// A health answer of an engine that reaches its console.
inline nlohmann::json HealthyAnswer() {
  return {{"console",
           {{"name", "FOH"},
            {"model", "WING Rack"},
            {"host", "192.168.1.20"},
            {"reachable", true},
            {"last_check", "2026-05-01T18:00:00Z"}}},
          {"version", "0.4.8"}};
}

class SupervisorTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    if (!enginetest::OwnNetwork()) TOVANEL_NEEDS("this machine gives the test no network namespace of its own");
    Write("config.yaml", "admin:\n  listen: 127.0.0.1:8089\n");
  }
  void TearDown() override {
    if (engine) Advancing([&] { engine->Stop(); });
    if (main.joinable()) {
      main.request_stop();
      main.join();
    }
    engine.reset();
    workers.reset();
  }

  // What the stand-in does from now on.
  void Plan(const nlohmann::json& plan) { Write("standin.json", plan.dump()); }
  void Serve(const nlohmann::json& health = HealthyAnswer()) { Plan({{"serve", true}, {"health", health}}); }

  // Makes the Engine and runs the loop.
  void Boot(std::string engineProgram = kStandin) {
    BootWith(std::make_unique<Paths>(dir, std::nullopt, std::move(engineProgram)));
  }
  void BootWith(std::unique_ptr<Paths> p) {
    paths = std::move(p);
    loop.clock = &clock;
    workers = std::make_unique<appcore::Workers>(6);
    engine = Engine::Make(loop, *workers, *paths);
    engine->proxy = [this](const appcore::Environment&) { return proxyVars; };
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
  }

  // fn on the loop, waited for.
  template <class F>
  auto On(F fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      loop.Call(fn);
    } else {
      R out{};
      loop.Call([&] { out = fn(); });
      return out;
    }
  }
  EngineState State() {
    return On([&] { return engine->state.Get(); });
  }
  bool Until(const std::function<bool()>& onLoop, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return testkit::Eventually([&] { return On(onLoop); }, timeout);
  }

  // Waits for the engine's health answers, moving the clock on half a
  // second at a time (the watch's reads after a start).
  bool Settle(const std::function<bool()>& onLoop, int steps = 40) {
    for (int i = 0; i < steps; ++i) {
      if (testkit::Eventually([&] { return On(onLoop); }, std::chrono::milliseconds(250))) return true;
      Advance(std::chrono::milliseconds(500));
    }
    return false;
  }
  bool Running() {
    return Settle([&] { return engine->state.Get() == EngineState::Running(); });
  }

  // Runs fn on the loop while the clock moves on 50 ms whenever the loop
  // sleeps (Stop's checks); the fake time it took.
  base::Duration Advancing(const std::function<void()>& fn) {
    base::MonoTime since = clock.Mono();
    std::atomic<bool> done = false;
    std::thread t([&] {
      loop.Call(fn);
      done = true;
    });
    while (!done) {
      if (clock.BlockUntilDeadlineWithin(std::chrono::milliseconds(50), std::chrono::milliseconds(20))) {
        // A child signalled a moment ago is given that moment to end before
        // the fake time moves on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.Advance(std::chrono::milliseconds(50));
      }
    }
    t.join();
    return clock.Mono() - since;
  }
  // Moves the clock on and lets the loop run what came due.
  void Advance(base::Duration d) {
    clock.Advance(d);
    On([] {});
  }

  // Each start of the stand-in, as it noted it.
  std::vector<nlohmann::json> Launches() {
    std::vector<nlohmann::json> out;
    std::string text = testkit::Exists(Path("launches.jsonl")) ? Read("launches.jsonl") : "";
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      out.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
      at = nl + 1;
    }
    return out;
  }

  base::FakeClock clock;
  appcore::MainLoop loop;
  std::unique_ptr<Paths> paths;
  std::unique_ptr<appcore::Workers> workers;
  std::shared_ptr<Engine> engine;
  appcore::Environment proxyVars;
  std::jthread main;
};

}  // namespace tovanel::appengine
