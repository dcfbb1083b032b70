// The supervisor with the real engine on the console simulator, in a
// network namespace of the test's own (its admin port is the default one on
// 127.0.0.1): the first configuration written through the engine's init,
// the engine started as the app's child with its arguments, folder and
// environment, its health read until it reaches the console, a request with
// the app's key let in, and the stop.

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/versions.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/http.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "tests/process.h"

namespace tovanel::appengine {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

bool ownNetwork = false;

std::vector<std::string> NulSeparated(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(EngineE2E, StartsWatchesAndStopsTheRealEngine) {
  if (!ownNetwork) TOVANEL_NEEDS("this machine gives the test no network namespace of its own");
  testkit::TempDir tmp("app-e2e");
  // The console on another loopback host at its OSC port; its discovery
  // answers elsewhere, since the engine answers discovery on every address.
  auto sim = testproc::Process::Start(
      {testproc::kEngine, "sim", "-listen", "127.0.0.2:2223", "-discovery", "127.0.0.2:2224", "-name", "Stage WING"},
      {.StdoutFile = tmp.Path("sim.out")});
  ASSERT_TRUE(testproc::WaitForText(tmp.Path("sim.out"), "virtual WING on", 30s)) << tmp.Read("sim.out");

  Paths paths(tmp.Path("home"), std::nullopt, testproc::kEngine);
  ASSERT_FALSE(Engine::SetUp(paths, "127.0.0.2", "E2E Mac"));
  ASSERT_THAT(tmp.Read("home/config.yaml"), HasSubstr("listen: 127.0.0.1:8089"));
  EXPECT_EQ(Engine::SetUp(paths, "stage", "E2E Mac").Message(),
            "tovanel-engine init: -console should be the WING's IP address, like 192.168.1.20, not \"stage\"");

  appcore::MainLoop loop;
  appcore::Workers workers;
  auto engine = Engine::Make(loop, workers, paths);
  engine->proxy = [](const appcore::Environment&) { return appcore::Environment{}; };
  std::jthread main([&](std::stop_token st) { loop.Serve(st); });
  auto on = [&](auto fn) {
    decltype(fn()) out{};
    loop.Call([&] { out = fn(); });
    return out;
  };
  loop.Post([&] { engine->Start(); });
  // Answering, with its look at the console made (whether the console
  // answered it is the engine's own affair).
  auto answered = [&] {
    auto k = engine->state.Get().kind;
    return k == EngineState::Kind::kRunning || k == EngineState::Kind::kConsoleMissing;
  };
  ASSERT_TRUE(testkit::Eventually([&] { return on(answered); }, 90s))
      << on([&] { return engine->state.Get().String(); }) << "\n"
      << tmp.Read("home/logs/tovanel.log");

  pid_t pid = on([&] { return engine->ProcessID(); });
  std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(NulSeparated(testproc::ReadText(proc + "/cmdline")),
            (std::vector<std::string>{testproc::kEngine, "-config", paths.Config(), "-log", paths.Log()}));
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd").string(), paths.Support());
  auto env = NulSeparated(testproc::ReadText(proc + "/environ"));
  EXPECT_THAT(env, ::testing::Contains("TOVANEL_APP_KEY=" + Engine::AppKey()));
  EXPECT_THAT(env, ::testing::Contains("TOVANEL_EXIT_WITH_PARENT=1"));

  // What the engine reports of itself and the console.
  auto running = on([&] { return engine->runningVersion.Get(); });
  ASSERT_TRUE(running);
  EXPECT_TRUE(testkit::Eventually([&] { return on([&] { return engine->bundledVersion.Get(); }) == running; }));
  EXPECT_EQ(on([&] { return engine->ConsoleHost(); }), "127.0.0.2");
  EXPECT_TRUE(on([&] { return engine->consoleUp.Get().has_value(); }));

  // The app's key lets its requests in; without it the Mac's report is refused.
  auto withKey =
      Fetch({.method = "GET", .url = paths.AdminURL() + "api/mac", .headers = {{"X-Tovanel-App", Engine::AppKey()}}});
  ASSERT_TRUE(withKey) << withKey.error().Message();
  EXPECT_EQ(withKey->status, 200) << withKey->body;
  EXPECT_THAT(withKey->body, HasSubstr("\"house_from_mac\":"));
  auto report = Fetch({.method = "POST",
                       .url = paths.AdminURL() + "api/mac/report",
                       .headers = {{"Content-Type", "application/json"}},
                       .body = R"({"mac":"x","app":"dev","engine":"","checks":[]})"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 403) << report->body;

  loop.Call([&] { engine->Stop(); });
  EXPECT_TRUE(testkit::Eventually([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_FALSE(on([&] { return engine->HasProcess(); }));
  EXPECT_THAT(tmp.Read("home/logs/tovanel.log"), HasSubstr("msg=\"tovanel starting\""));
  main.request_stop();
  main.join();
  sim.Signal(SIGTERM);
  sim.Wait(10s);
}

}  // namespace
}  // namespace tovanel::appengine

int main(int argc, char** argv) {
  // The engine's update check goes to a closed port here, never out.
  ::setenv("TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json", 1);
  tovanel::appengine::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
