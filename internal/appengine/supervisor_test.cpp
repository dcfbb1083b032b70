// The engine supervisor over the stand-in engine: how it starts, passes its
// arguments and environment, restarts after an exit with a growing delay,
// stays stopped after a stop, kills a child that ignores the stop, and
// leaves another copy on the port alone.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appengine/supervisor_test.h"
#include "internal/testkit/env.h"
#include "tests/process.h"

namespace tovanel::appengine {
namespace {

using namespace std::chrono_literals;

TEST_F(SupervisorTest, StartsTheEngineWithItsArgumentsAndEnvironment) {
  // Inherited by the app: its own value of the flag goes, a proxy variable stays.
  testkit::ScopedEnv exit("TOVANEL_EXIT_WITH_PARENT", "0");
  testkit::ScopedEnv key("TOVANEL_APP_KEY", "from-outside");
  testkit::ScopedEnv noProxy("NO_PROXY", "inherited.example");
  proxyVars = {{"HTTPS_PROXY", "http://proxy1:3128"}, {"NO_PROXY", "mac.example"}, {"TOVANEL_PROXY_FROM", "macos"}};
  Serve();
  Boot();
  On([&] { engine->Start(); });
  EXPECT_EQ(State(), EngineState::Starting());
  ASSERT_TRUE(Running()) << State().String();
  auto launches = Launches();
  ASSERT_EQ(launches.size(), 1u);
  const auto& l = launches[0];
  EXPECT_EQ(l["args"], nlohmann::json({"-config", Path("config.yaml"), "-log", Path("logs/tovanel.log")}));
  EXPECT_EQ(l["cwd"], dir);
  EXPECT_EQ(l["env"]["TOVANEL_APP_KEY"], Engine::AppKey());
  EXPECT_EQ(l["env"]["TOVANEL_EXIT_WITH_PARENT"], "1");
  EXPECT_EQ(l["env"]["HTTPS_PROXY"], "http://proxy1:3128");
  EXPECT_EQ(l["env"]["NO_PROXY"], "inherited.example");
  EXPECT_EQ(l["env"]["TOVANEL_PROXY_FROM"], "macos");
  EXPECT_EQ(Mode(Path("logs")), 0700u);
  EXPECT_THAT(Engine::AppKey(), ::testing::MatchesRegex("[0-9a-f]{48}"));
  EXPECT_EQ(On([&] { return engine->consoleName.Get(); }), "FOH · WING Rack");
  EXPECT_EQ(On([&] { return engine->runningVersion.Get(); }), "0.4.8");
  EXPECT_EQ(On([&] { return engine->ConsoleHost(); }), "192.168.1.20");
  EXPECT_EQ(Engine::Current(), engine);
}

TEST_F(SupervisorTest, RestartsAfterAnExitWithAGrowingDelay) {
  Plan({{"exit", 1}});
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Until([&] { return engine->Restarts() == 1; }));
  EXPECT_EQ(State(), EngineState::Stopped("The engine stopped (code 1); restarting…"));
  const int delays[] = {2, 4, 8, 16, 30, 30};
  for (int i = 0; i < 6; ++i) {
    size_t before = Launches().size();
    int restarts = i + 1;
    // Launched again: the child runs, or has ended already and was counted.
    auto relaunched = [&] { return engine->ProcessID() != -1 || engine->Restarts() > restarts; };
    int waited = 0;
    while (!On(relaunched) && waited < 60) {
      Advance(1s);
      ++waited;
    }
    EXPECT_EQ(waited, delays[i]) << "exit " << restarts;
    ASSERT_TRUE(Until([&] { return engine->Restarts() == restarts + 1; })) << "exit " << restarts + 1;
    EXPECT_EQ(Launches().size(), before + 1);
  }
}

TEST_F(SupervisorTest, AStopIsNotRestartedAndAManualRestartStartsAfresh) {
  Plan({{"exit", 3}});
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Until([&] { return engine->Restarts() == 1; }));
  Advance(2s);
  ASSERT_TRUE(Until([&] { return engine->Restarts() == 2; }));
  // A restart while the delay runs: the count goes back, one start a second later.
  Serve();
  On([&] { engine->Restart(); });
  EXPECT_EQ(On([&] { return engine->Restarts(); }), 0);
  Advance(999ms);
  EXPECT_EQ(Launches().size(), 2u);
  Advance(1ms);
  ASSERT_TRUE(Running()) << State().String();
  EXPECT_EQ(Launches().size(), 3u);

  pid_t pid = On([&] { return engine->ProcessID(); });
  Advancing([&] { engine->Stop(); });
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone";
  Advance(60s);
  EXPECT_EQ(Launches().size(), 3u);
  EXPECT_EQ(State(), EngineState::Running()) << "an exit asked for changes nothing";
  EXPECT_FALSE(On([&] { return engine->HasProcess(); }));
}

TEST_F(SupervisorTest, AChildThatIgnoresTheStopIsKilledAfterThreeSeconds) {
  struct Case {
    const char* term;
    bool killed;
  };
  for (const Case c : {Case{"ignore", true}, Case{"", false}}) {
    Plan({{"serve", true}, {"health", HealthyAnswer()}, {"term", c.term}});
    if (!engine) Boot();
    On([&] { engine->Restart(); });
    Advance(1s);
    ASSERT_TRUE(Running()) << c.term;
    pid_t pid = On([&] { return engine->ProcessID(); });
    base::Duration took = Advancing([&] { engine->Stop(); });
    if (c.killed) {
      EXPECT_EQ(took, 3s);
    } else {
      EXPECT_LT(took, 3s);
    }
    EXPECT_NE(::kill(pid, 0), 0) << c.term;
  }
}

TEST_F(SupervisorTest, AnotherCopyOnThePortIsLeftAlone) {
  Serve();
  auto other = testproc::Process::Start({kStandin}, {.Dir = dir});
  ASSERT_TRUE(testkit::Eventually([&] { return Engine::ReadStatus(Paths(dir)).has_value(); }));
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Until([&] { return engine->state.Get() == EngineState::OtherCopy(); })) << State().String();
  EXPECT_FALSE(On([&] { return engine->HasProcess(); }));
  // Health answers change nothing, nor does the copy going away.
  Advance(3s);
  ASSERT_TRUE(Until([&] { return engine->consoleName.Get() == "FOH · WING Rack"; }));
  other.Signal(SIGTERM);
  other.Wait(10s);
  Advance(3s);
  On([] {});
  EXPECT_EQ(State(), EngineState::OtherCopy());
  EXPECT_EQ(Launches().size(), 1u);  // the other copy's own
}

TEST_F(SupervisorTest, TwoStartsLaunchOneEngine) {
  Serve();
  Boot();
  On([&] {
    engine->Start();
    engine->Start();
  });
  ASSERT_TRUE(Running());
  On([&] { engine->Start(); });
  Advance(3s);
  EXPECT_EQ(Launches().size(), 1u);
}

TEST_F(SupervisorTest, NoConfigurationNoStartAndAMissingEngineSaysWhy) {
  ASSERT_EQ(::unlink(Path("config.yaml").c_str()), 0);
  Boot(Path("no-such-engine"));
  On([&] { engine->Start(); });
  EXPECT_EQ(State(), EngineState::NotSetUp());
  Write("config.yaml", "admin:\n  listen: 127.0.0.1:8089\n");
  On([&] { engine->Start(); });
  ASSERT_TRUE(Until([&] { return engine->state.Get().kind == EngineState::Kind::kStopped; }));
  EXPECT_THAT(State().text, ::testing::StartsWith("Couldn't start the engine: " + Path("no-such-engine") + ": "));
  EXPECT_EQ(On([&] { return engine->bundledVersion.Get(); }), std::nullopt);
}

TEST_F(SupervisorTest, AnEngineFoundNowhereNamesWhereItWasLookedFor) {
  testkit::ScopedEnv none("TOVANEL_ENGINE", "");
  BootWith(std::make_unique<Paths>(dir, std::nullopt, std::nullopt,
                                   EngineSearch{.programFolder = Path("app"), .prefix = Path("usr")}));
  On([&] { engine->Start(); });
  ASSERT_TRUE(Until([&] { return engine->state.Get().kind == EngineState::Kind::kStopped; }));
  EXPECT_EQ(State().text, "Couldn't start the engine: no engine program at " + Path("app/tovanel-engine") + " or " +
                              Path("usr/bin/tovanel-engine"));
  EXPECT_EQ(On([&] { return engine->bundledVersion.Get(); }), std::nullopt);
  // Stopped while the variable is still unset: the engine's threads read it.
  TearDown();
}

TEST_F(SupervisorTest, ReadsTheBundledVersion) {
  Write("engine.sh", "#!/bin/sh\necho 'tovanel v0.4.8 (abc1234, 2026-05-01)'\n", 0755);
  Boot(Path("engine.sh"));
  ASSERT_TRUE(Until([&] { return engine->bundledVersion.Get() == "0.4.8"; }));
}

}  // namespace
}  // namespace tovanel::appengine
