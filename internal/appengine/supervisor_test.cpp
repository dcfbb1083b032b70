// The engine supervisor over the stand-in engine: how it starts, passes its
// arguments and environment, restarts after an exit with a growing delay,
// says why a start failed and stops trying after three, keeps the engine's
// standard error in the log within its bound,
// stays stopped after a stop, kills a child that ignores the stop, and
// leaves another copy on the port alone.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appengine/supervisor_test.h"
#include "internal/base/text.h"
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
}

TEST_F(SupervisorTest, RestartsAfterAnExitWithAGrowingDelay) {
  // An engine that ran past its start's grace without answering, then ended:
  // no failed start, so it is tried again and again.
  Plan(nlohmann::json::object());
  Boot();
  On([&] { engine->Start(); });
  const int delays[] = {2, 4, 8, 16, 30, 30};
  for (int i = 0; i < 6; ++i) {
    int restarts = i + 1;
    // Killed once it has begun, past the grace.
    ASSERT_TRUE(Until([&] { return Launches().size() == size_t(restarts); })) << "start " << restarts;
    Advance(5s);
    ASSERT_EQ(::kill(On([&] { return engine->ProcessID(); }), SIGKILL), 0);
    ASSERT_TRUE(Until([&] { return engine->Restarts() == restarts; })) << "exit " << restarts;
    EXPECT_EQ(State(), EngineState::Stopped("The engine stopped (code 9); restarting…"));
    int waited = 0;
    while (!On([&] { return engine->ProcessID() != -1; }) && waited < 60) {
      Advance(1s);
      ++waited;
    }
    EXPECT_EQ(waited, delays[i]) << "exit " << restarts;
  }
  EXPECT_TRUE(Until([&] { return Launches().size() == 7u; }));
}

TEST_F(SupervisorTest, ItsOwnRestartNeverLooksLikeAnotherCopy) {
  // Whatever the state's change wakes (the menu's engine line) asks whether
  // the engine is this app's: between its end and the next start, with the
  // version still known, the answer is that this app restarts it.
  Serve();
  Boot();
  std::vector<std::string> otherCopy;
  On([&] {
    engine->state.Observe([&](const EngineState& s) {
      if (engine->runningVersion.Get() && !engine->HasProcess() && !engine->Restarting() && !engine->GaveUp()) {
        otherCopy.push_back(s.String());
      }
    });
    engine->Start();
  });
  ASSERT_TRUE(Running());
  ASSERT_EQ(::kill(On([&] { return engine->ProcessID(); }), SIGKILL), 0);
  ASSERT_TRUE(Until([&] { return engine->Restarts() == 1; }));
  EXPECT_EQ(State(), EngineState::Stopped("The engine stopped (code 9); restarting…"));
  EXPECT_TRUE(On([&] { return engine->Restarting(); }));
  EXPECT_TRUE(On([&] { return otherCopy; }).empty()) << On([&] { return otherCopy; })[0];
}

// The stand-in's line of a configuration it can't read, as the engine says it.
const std::string kConfigError = "tovanel: config.yaml: yaml: line 23: did not find expected key";

// The engine's standard error as the log holds it.
std::string Logged(const std::string& line) {
  return "level=WARN msg=\"engine: standard error\" line=" + base::Quote(line) + "\n";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(SupervisorTest, AFailedStartSaysTheEnginesLastLineAndTheThirdStopsTheTries) {
  struct Case {
    const char* name;
    nlohmann::json plan;
    std::vector<std::string> logged;  // each start's lines in the log
    std::string stopped;              // after the first and second
    std::string gaveUp;               // after the third
  };
  const Case cases[] = {
      {"a configuration it can't read",
       {{"exit", 2}, {"say", {kConfigError}}},
       {kConfigError},
       "The engine stopped (code 2): " + kConfigError + "; restarting…",
       "The engine can't start: " + kConfigError + ". Show the log for more."},
      {"the last line with text says why",
       {{"exit", 1},
        {"say", {"tovanel starting", "tovanel: admin: listen tcp 127.0.0.1:8089: bind: address already in use", "  "}}},
       {"tovanel starting", "tovanel: admin: listen tcp 127.0.0.1:8089: bind: address already in use"},
       "The engine stopped (code 1): tovanel: admin: listen tcp 127.0.0.1:8089: bind: address already in use; "
       "restarting…",
       "The engine can't start: tovanel: admin: listen tcp 127.0.0.1:8089: bind: address already in use. Show the log "
       "for more."},
      {"a line that ends its own sentence",
       {{"exit", 2}, {"say", {"tovanel: no console is set up."}}},
       {"tovanel: no console is set up."},
       "The engine stopped (code 2): tovanel: no console is set up.; restarting…",
       "The engine can't start: tovanel: no console is set up. Show the log for more."},
      {"an engine that says nothing",
       {{"exit", 2}},
       {},
       "The engine stopped (code 2); restarting…",
       "The engine can't start (code 2). Show the log for more."},
  };
  Boot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan(c.plan);
    size_t launched = Launches().size();
    std::string log = Path("logs/tovanel.log");
    size_t logSize = testkit::Exists(log) ? Read("logs/tovanel.log").size() : 0;
    // The person's Restart starts from zero, also after the tries stopped.
    Advancing([&] { engine->Restart(); });
    Advance(1s);
    const int delays[] = {2, 4};
    for (int start = 1; start <= 3; ++start) {
      ASSERT_TRUE(Until([&] { return engine->Restarts() == start; })) << "start " << start;
      if (start == 3) break;
      EXPECT_EQ(State(), EngineState::Stopped(c.stopped)) << "start " << start;
      EXPECT_EQ(On([&] { return engine->SplashStatus(); }), appcore::SplashMachine::Status::Failed(c.stopped));
      Advance(std::chrono::seconds(delays[start - 1]));
    }
    EXPECT_EQ(State(), EngineState::Stopped(c.gaveUp));
    Advance(60s);
    EXPECT_EQ(Launches().size(), launched + 3) << "not started again";
    EXPECT_EQ(State(), EngineState::Stopped(c.gaveUp));
    std::string added = Read("logs/tovanel.log").substr(logSize);
    EXPECT_EQ(Count(added, "msg=\"engine: standard error\""), 3 * c.logged.size()) << added;
    for (const auto& line : c.logged) EXPECT_EQ(Count(added, Logged(line)), 3u) << line << "\n" << added;
  }
}

TEST_F(SupervisorTest, OnlyFailedStartsInARowStopTheTries) {
  // Each start of the engine in turn: it answers and is then killed, or it
  // ends before it answers.
  const nlohmann::json answers = {{"serve", true}, {"health", HealthyAnswer()}, {"say", {"tovanel: serving"}}};
  const nlohmann::json fails = {{"exit", 2}, {"say", {kConfigError}}};
  // Moves the clock on a second at a time until the engine is launched
  // again (and may have ended already), a minute at most; seen on the loop
  // as the relaunch happens, so the clock is not ahead of the new start.
  auto Relaunched = [&] {
    int restarts = On([&] { return engine->Restarts(); });
    auto launched = [&] { return engine->ProcessID() != -1 || engine->Restarts() != restarts; };
    for (int waited = 0; waited < 60 && !On(launched); ++waited) Advance(1s);
    return On(launched);
  };
  struct Case {
    const char* name;
    std::vector<bool> answered;
    bool stops;
    std::string last;  // the state's text after the last
  };
  const std::string again = "The engine stopped (code 2): " + kConfigError + "; restarting…";
  const Case cases[] = {
      {"three failed starts",
       {false, false, false},
       true,
       "The engine can't start: " + kConfigError + ". Show the log for more."},
      {"an engine that answered, after every crash",
       {true, true, true, true},
       false,
       "The engine stopped (code 9); restarting…"},
      {"an answer starts the count again", {false, false, true, false, false}, false, again},
      {"three failures after an answer",
       {true, false, false, false},
       true,
       "The engine can't start: " + kConfigError + ". Show the log for more."},
  };
  Boot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t launched = Launches().size();
    Plan(c.answered[0] ? answers : fails);
    Advancing([&] { engine->Restart(); });
    Advance(1s);
    for (size_t i = 0; i < c.answered.size(); ++i) {
      ASSERT_TRUE(Until([&] { return Launches().size() == launched + i + 1; })) << "start " << i + 1;
      if (c.answered[i]) {
        ASSERT_TRUE(Running()) << State().String();
        ASSERT_EQ(::kill(On([&] { return engine->ProcessID(); }), SIGKILL), 0);
      }
      ASSERT_TRUE(Until([&] { return engine->ProcessID() == -1; })) << "start " << i + 1;
      if (i + 1 == c.answered.size()) break;
      Plan(c.answered[i + 1] ? answers : fails);
      ASSERT_TRUE(Relaunched()) << "start " << i + 2;
    }
    EXPECT_EQ(State(), EngineState::Stopped(c.last));
    EXPECT_EQ(Relaunched(), !c.stops);
    if (c.stops) continue;
    // The start just made notes itself and reads its plan as it begins: it
    // is let do both before the next case counts starts and writes a plan.
    ASSERT_TRUE(Until([&] { return Launches().size() == launched + c.answered.size() + 1; }));
    if (c.answered.back()) {
      ASSERT_TRUE(Running()) << State().String();
    } else {
      ASSERT_TRUE(Until([&] { return engine->ProcessID() == -1; }));
    }
  }
}

TEST_F(SupervisorTest, AFloodOfStandardErrorNeitherStopsTheEngineNorFillsTheLog) {
  Plan({{"serve", true}, {"health", HealthyAnswer()}, {"chatter", 10 << 20}, {"say", {"tovanel: done"}}});
  Boot();
  On([&] { engine->Start(); });
  // It serves only once all of it is written.
  ASSERT_TRUE(Running()) << State().String();
  std::string log = Read("logs/tovanel.log");
  EXPECT_LE(log.size(), 1u << 20);
  EXPECT_GT(Count(log, "standin: chatter"), 1000u);
  EXPECT_EQ(Count(log, "msg=\"engine: the rest of its standard error is left out of this log\"\n"), 1u);
  EXPECT_EQ(Count(log, "tovanel: done"), 0u);
}

TEST_F(SupervisorTest, AStopIsNotRestartedAndAManualRestartStartsAfresh) {
  Plan({{"exit", 3}});
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Until([&] { return engine->Restarts() == 1; }));
  Advance(2s);
  ASSERT_TRUE(Until([&] { return engine->Restarts() == 2; }));
  EXPECT_TRUE(On([&] { return engine->Restarting(); })) << "its relaunch waits";
  // A restart while the delay runs: the count goes back, one start a second later.
  Serve();
  On([&] { engine->Restart(); });
  EXPECT_EQ(On([&] { return engine->Restarts(); }), 0);
  Advance(999ms);
  EXPECT_EQ(Launches().size(), 2u);
  EXPECT_TRUE(On([&] { return engine->Restarting() && !engine->HasProcess(); })) << "the restart waits";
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
  EXPECT_FALSE(On([&] { return engine->Restarting(); }));

  // A stop while a Restart waits keeps it stopped.
  On([&] { engine->Restart(); });
  On([&] { engine->Stop(); });
  EXPECT_FALSE(On([&] { return engine->Restarting(); }));
  Advance(5s);
  EXPECT_EQ(Launches().size(), 3u);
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
  EXPECT_FALSE(On([&] { return engine->Restarting(); }));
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
