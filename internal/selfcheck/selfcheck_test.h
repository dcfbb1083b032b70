#pragma once
// The self check's test fixture: a stand-in of the engine's api/mac routes
// on loopback, a sound system in memory, a main loop on a fake clock, and a
// window layer that records every alert and answers each as told (closed
// without a choice unless told otherwise).

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/appcore/audiosystem.h"
#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/httpd/server.h"
#include "internal/selfcheck/selfcheck.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::selfcheck {

// The engine's routes for this computer.
class MacStub {
 public:
  struct Seen {
    std::string method, path, app, type, body;
  };

  MacStub() {
    srv_.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) {
      auto body = r.ReadBody(1 << 20);
      std::lock_guard lock(mu_);
      seen_.push_back({r.Method, r.Path, std::string(r.Header.Get("X-Tovanel-App")),
                       std::string(r.Header.Get("Content-Type")), body ? *body : ""});
      if (r.Method == "GET" && r.Path == "/api/mac") {
        w.WriteHeader(status_);
        w.Write(view_);
        return;
      }
      w.Header().Set("Content-Type", "application/json");
      w.Write(R"({"house_from_mac":false})");
    };
    auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
    EXPECT_TRUE(l);
    l_ = std::move(*l);
    t_ = std::jthread([this](std::stop_token st) { (void)srv_.Serve(l_, st); });
  }
  int Port() const { return l_.LocalEndpoint().Port(); }

  void View(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    view_ = std::move(body);
  }
  void View(const nlohmann::json& j) { View(200, j.dump()); }

  std::vector<Seen> Requests(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }
  std::vector<Seen> Reports() { return Requests("/api/mac/report"); }
  std::vector<Seen> Houses() { return Requests("/api/mac/house"); }
  std::vector<Seen> Views() { return Requests("/api/mac"); }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string view_ = R"({"house_from_mac":false})";
  std::vector<Seen> seen_;
  httpd::Server srv_;
  base::TcpListener l_;
  std::jthread t_;
};

inline const appcore::AudioDevice kWing{
    1, "WING", "Behringer", "wing-1", "usb:1397:0001", appcore::AudioDevice::Transport::kUSB, 48, 48};
inline const appcore::AudioDevice kSpeakers{
    2, "Built-in Audio Analog Stereo", "Intel", "pci-0000_00_1f.3", "", appcore::AudioDevice::Transport::kBuiltIn, 2,
    2};

class SelfCheckTest : public testkit::TempDirTest {
 protected:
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
  void SetUp() override {
    Write("config.yaml", "admin:\n  listen: 127.0.0.1:" + std::to_string(stub.Port()) + "\n");
    paths = std::make_unique<appengine::Paths>(Path(""), std::nullopt, Path("no-engine"));
    defaults = std::make_unique<appcore::Defaults>(Path("defaults.json"));
    audio = std::make_shared<appcore::MemoryAudioSystem>();
    audio->devices = {kWing, kSpeakers};
    audio->defaultOutput = 2;
    audio->systemOutput = 2;
    // Its errors in a Mac's words, as the fixture's self check speaks.
    audio->desktop = appcore::Desktop::kMac;
    loop.clock = &clock;
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
    Make();
  }
  void TearDown() override {
    On([&] {
      check.reset();
      engine.reset();
    });
    main.request_stop();
    main.join();
  }

  void Make(std::optional<std::string> snapshots = std::nullopt) {
    On([&] {
      check = SelfCheck::Make(loop, workers, *paths, *defaults, audio, std::move(snapshots));
      check->hostName = [] { return std::string("FOH laptop"); };
      check->appVersion = [] { return std::string("0.4.8"); };
      check->usbConsole = [] { return std::optional<std::string>(); };
      check->menuCheck = false;
      // The texts as written for a Mac; the Linux words have a test of their own.
      check->desktop = appcore::Desktop::kMac;
      check->shell.alert = [this](const appcore::Alert& a) {
        alerts.push_back(a);
        if (answers.empty()) return appcore::AlertAnswer{};
        auto ans = answers.front();
        answers.pop_front();
        return ans;
      };
      check->shell.openSoundSettings = [this] { opened.push_back("sound settings"); };
      check->shell.openMicSettings = [this] { opened.push_back("mic settings"); };
      check->shell.openPage = [this](const std::string& page) { opened.push_back(page); };
      check->shell.snapshotAlert = [this](const appcore::Alert& a, const std::string& path) {
        pictures.push_back(path);
        alerts.push_back(a);
      };
    });
  }
  // An engine supervisor that has started nothing.
  void MakeEngine() {
    On([&] {
      engine = appengine::Engine::Make(loop, workers, *paths);
      engine->proc = Path("no-proc");  // no process table: no old copy found
    });
  }

  // Lets what the loop and the worker have to do run, hop by hop (a pass
  // goes loop, worker, loop, worker, loop).
  void Settle(int hops = 4) {
    for (int i = 0; i < hops; ++i) {
      On([] {});
      std::promise<void> ran;
      workers.Run([&](std::stop_token) { ran.set_value(); });
      ran.get_future().wait();
    }
    On([] {});
  }
  void Advance(base::Duration d) {
    clock.Advance(d);
    Settle();
  }
  // One pass, waited for.
  void Pass() {
    std::atomic<bool> done = false;
    On([&] { check->Run([&] { done = true; }); });
    Settle();
    ASSERT_TRUE(done);
  }
  std::vector<std::string> IDs() {
    std::vector<std::string> out;
    for (const auto& c : On([&] { return check->checks.Get(); })) out.push_back(c.id);
    return out;
  }
  appcore::Check Row(const std::string& id) {
    for (const auto& c : On([&] { return check->checks.Get(); })) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  MacStub stub;
  base::FakeClock clock;
  appcore::MainLoop loop;
  appcore::Workers workers{1};  // one: a job queued after another runs after it
  std::unique_ptr<appengine::Paths> paths;
  std::unique_ptr<appcore::Defaults> defaults;
  std::shared_ptr<appcore::MemoryAudioSystem> audio;
  std::shared_ptr<appengine::Engine> engine;
  std::shared_ptr<SelfCheck> check;
  std::jthread main;

  // The window layer's record, on the loop.
  std::vector<appcore::Alert> alerts;
  std::deque<appcore::AlertAnswer> answers;
  std::vector<std::string> opened;
  std::vector<std::string> pictures;
};

}  // namespace tovanel::selfcheck
