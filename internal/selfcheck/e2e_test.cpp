// A pass of the self check against the real engine, started by the app's
// supervisor in a network namespace of the test's own: the engine takes
// the report with the app's key, and GET /api/mac shows it.

#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/appcore/audiosystem.h"
#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/http.h"
#include "internal/selfcheck/selfcheck.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "tests/process.h"

namespace tovanel::selfcheck {
namespace {

using namespace std::chrono_literals;

bool ownNetwork = false;

TEST(SelfCheckE2E, APassReachesTheEngine) {
  if (!ownNetwork) TOVANEL_NEEDS("this machine gives the test no network namespace of its own");
  testkit::TempDir tmp("selfcheck-e2e");
  appengine::Paths paths(tmp.Path("home"), std::nullopt, testproc::kEngine);
  ASSERT_FALSE(appengine::Engine::SetUp(paths, "127.0.0.2", "E2E Mac"));

  appcore::MainLoop loop;
  appcore::Workers workers;
  appcore::Defaults defaults(tmp.Path("defaults.json"));
  auto engine = appengine::Engine::Make(loop, workers, paths);
  engine->proxy = [](const appcore::Environment&) { return appcore::Environment{}; };
  auto audio = std::make_shared<appcore::MemoryAudioSystem>();
  audio->devices = {{1, "WING", "Behringer", "wing", "usb:1397:0001", appcore::AudioDevice::Transport::kUSB, 48, 48},
                    {2, "Built-in Audio", "Intel", "pci", "", appcore::AudioDevice::Transport::kBuiltIn, 2, 2}};
  audio->defaultOutput = 1;
  audio->systemOutput = 2;
  auto check = SelfCheck::Make(loop, workers, paths, defaults, audio);
  check->hostName = [] { return std::string("E2E laptop"); };
  check->usbConsole = [] { return std::optional<std::string>(); };
  check->menuCheck = false;
  std::vector<appcore::Alert> alerts;  // on the loop
  check->shell.alert = [&](const appcore::Alert& a) {
    alerts.push_back(a);
    return appcore::AlertAnswer{};
  };
  std::jthread main([&](std::stop_token st) { loop.Serve(st); });
  auto on = [&](auto fn) {
    decltype(fn()) out{};
    loop.Call([&] { out = fn(); });
    return out;
  };
  loop.Post([&] { engine->Start(); });
  ASSERT_TRUE(testkit::Eventually(
      [&] {
        return on([&] {
          auto k = engine->state.Get().kind;
          return k == appengine::EngineState::Kind::kRunning || k == appengine::EngineState::Kind::kConsoleMissing;
        });
      },
      90s))
      << tmp.Read("home/logs/tovanel.log");

  std::atomic<bool> done = false;
  loop.Post([&] {
    check->Start(engine, {});
    check->Run([&] { done = true; });
  });
  ASSERT_TRUE(testkit::Eventually([&] { return done.load(); }, 30s));
  auto ids = on([&] {
    std::vector<std::string> out;
    for (const auto& c : check->checks.Get()) out.push_back(c.id);
    return out;
  });
  EXPECT_THAT(ids, ::testing::ElementsAre("sound", "engine", "usb", "mic", "phones", "console"));
  EXPECT_EQ(on([&] { return alerts.size(); }), 1u);  // the WING as the sound output

  auto view = appengine::Fetch(SelfCheck::RequestFor(paths, "api/mac"));
  ASSERT_TRUE(view) << view.error().Message();
  ASSERT_EQ(view->status, 200) << view->body;
  auto j = nlohmann::json::parse(view->body);
  ASSERT_TRUE(j["report"].is_object()) << view->body;
  EXPECT_EQ(j["report"]["mac"], "E2E laptop");
  ASSERT_EQ(j["report"]["checks"].size(), ids.size());
  EXPECT_EQ(j["report"]["checks"][0]["id"], "sound");
  EXPECT_EQ(j["report"]["checks"][0]["state"], "warning");
  EXPECT_EQ(j["report"]["checks"][0]["fix"], "Use this computer's speakers");  // the app's words on Linux
  EXPECT_EQ(j["report"]["checks"][1]["state"], "ok");  // this app's own engine, of the same version
  // The engine read back what the pass took from it: reaches for both rows.
  EXPECT_TRUE(j["phones"].is_object());
  EXPECT_TRUE(j["console"].is_object());

  // Without the key the engine takes no report.
  auto r = SelfCheck::RequestFor(paths, "api/mac/report", R"({"mac":"x","app":"dev","engine":"","checks":[]})");
  r.headers.erase(r.headers.begin());
  auto refused = appengine::Fetch(r);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  loop.Call([&] { engine->Stop(); });
  loop.Call([&] { check.reset(); });
  main.request_stop();
  main.join();
}

}  // namespace
}  // namespace tovanel::selfcheck

int main(int argc, char** argv) {
  // The engine's update check goes to a closed port here, never out.
  ::setenv("TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json", 1);
  tovanel::selfcheck::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
