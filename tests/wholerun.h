// A whole run of the engine on the console simulator, for the tests that
// walk every route of its own table: started after the console has what a
// test sets on it, asked through the server's guards once the first full
// read is done, and stopped with the test. Its home, data and feed are the
// test's own, so nothing of a user's is read or written and no update check
// leaves the machine. Each test's main enters a network of its own first
// (testkit::EnterOwnNetwork) and says so in ownNetwork.
//
//   class MyWalk : public WholeRun {
//     MyWalk() : WholeRun("my-walk", kBand) {}
//   };
//
// A walk that must see what a route does to stored things starts from the
// walks' shared fixture instead (testdata/walk, its README says what each
// file holds): a band file with every part a route writes, its strips and a
// data folder of filled stores, copied into the run's folder before it
// starts.
//
//   class MyWalk : public WholeRun {
//     MyWalk() : WholeRun("my-walk", WalkFixture{}) {}
//   };
//   for (const std::string& name : FixtureFiles())
//     EXPECT_EQ(base::ReadFile(tmp.Path(name)).value_or(""), FixtureBytes(name)) << name;
//
// The tests that include this header are given TOVANEL_SOURCE_DIR by their
// CMake target.

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/httpd/recorder.h"
#include "internal/state/cache.h"
#include "internal/testkit/env.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {

// Whether main could put the test in a network of its own.
extern bool ownNetwork;

// The band of the walks: a singer and a guitarist, each on a channel.
inline constexpr const char* kWholeRunBand = R"(band: Grace
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Elin
    role: vocals
    sings: lead
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Elin Vox, kind: vocal-mic, channel: 1}
  - name: Tom
    role: guitar
    position: {x_m: -1, y_m: 1, facing: 0}
    sources:
      - {name: Tom Gtr, kind: guitar-amp, channel: 2}
)";

// The walks' shared fixture: the folder whose files a run starts from. A
// file's "@RUN@" stands for the run's own folder (where a store keeps the
// band file's path).
inline std::string WalkFixtureDir() { return std::string(TOVANEL_SOURCE_DIR) + "/testdata/walk"; }
inline constexpr std::string_view kRunFolderMark = "@RUN@";

// Asks WholeRun to start from the shared fixture.
struct WalkFixture {};

class WholeRun : public ::testing::Test {
 protected:
  explicit WholeRun(const char* name, std::string band = kWholeRunBand) : tmp{name}, band_(std::move(band)) {}
  WholeRun(const char* name, WalkFixture) : tmp{name}, fixture_(true) {}

  // The fixture's files by their names in the run's folder (the README
  // left out), sorted; none for a run from a band alone.
  std::vector<std::string> FixtureFiles() const {
    std::vector<std::string> out;
    if (!fixture_) return out;
    for (const auto& e : std::filesystem::directory_iterator(WalkFixtureDir())) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name != "README.md") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // What the run's folder was given for that file: the fixture's bytes with
  // the run's folder in place of its mark.
  std::string FixtureBytes(const std::string& name) const {
    auto bytes = base::ReadFile(WalkFixtureDir() + "/" + name);
    EXPECT_TRUE(bytes) << name;
    std::string out = bytes.value_or("");
    const std::string dir = tmp.Dir();
    for (size_t at = 0; (at = out.find(kRunFolderMark, at)) != std::string::npos; at += dir.size()) {
      out.replace(at, kRunFolderMark.size(), dir);
    }
    return out;
  }

  // What the console holds before the engine first reads it.
  virtual void BeforeTheRun(wingsim::TestConsole&) {}

  void SetUp() override {
    using namespace std::chrono_literals;
    if (!ownNetwork) TOVANEL_NEEDS("network namespaces are not permitted here");
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    auto sim = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(sim) << sim.error().Message();
    console = std::move(*sim);
    BeforeTheRun(*console);
    if (HasFatalFailure()) return;
    if (fixture_) {
      const std::vector<std::string> files = FixtureFiles();
      ASSERT_NE(std::find(files.begin(), files.end(), "band.yaml"), files.end()) << WalkFixtureDir();
      for (const std::string& name : files) tmp.Write(name, FixtureBytes(name), name == "band.yaml" ? 0640 : 0600);
    } else {
      tmp.Write("band.yaml", band_, 0640);
    }
    const std::string path = tmp.Path("config.yaml");
    tmp.Write(
        "config.yaml",
        fmt::format("proxy:\n  answer_discovery: false\n"
                    "band: {{file: {}}}\n"
                    "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                    "assistant:\n  journal: {}\n"
                    "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
                    "meters:\n  enabled: false\n"
                    "admin:\n  listen: \"127.0.0.1:0\"\n",
                    tmp.Path("band.yaml"), console->OSCPort(), console->DiscoveryPort(), tmp.Path("journal.jsonl")),
        0600);
    auto cfg = config::Load(path);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto got = std::make_shared<std::promise<app::Built>>();
    auto future = got->get_future();
    run = std::jthread([this, cfg = *cfg, got](std::stop_token st) {
      RunOptions opts{.OnBuilt = [got](const app::Built& b) { got->set_value(b); }};
      runErr = app::RunWith(st, cfg, logs.Logger(), opts);
      ended.store(true);
    });
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    built = future.get();
    ASSERT_TRUE(built.Admin && built.Core && built.Core->Cache) << logs.Text();
    // The core is the run's: it goes when the run ends.
    ASSERT_TRUE(testkit::Eventually([&] { return ended.load() || !built.Core->Cache->Ready(); }, 60s))
        << "the first full read";
    ASSERT_FALSE(ended.load()) << runErr.Message() << "\n" << logs.Text();
    handler = built.Admin->SessionHandler();
  }

  void TearDown() override {
    if (run.joinable()) {
      run.request_stop();
      run.join();
      EXPECT_FALSE(runErr) << runErr.Message();
    }
  }

  // One request through the server's guards, as the pages send it.
  std::unique_ptr<httpd::ResponseRecorder> Ask(const std::string& method, const std::string& target,
                                               const std::string& body) {
    auto r = httpd::Request::New(method, target, body);
    EXPECT_TRUE(r) << target;
    auto w = std::make_unique<httpd::ResponseRecorder>();
    if (!r) return w;
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    if (method != "GET") r->Header.Set("Content-Type", "application/json");
    // An event stream ends as soon as it opens: its client is gone.
    std::stop_source stop;
    r->SetStop(stop.get_token());
    r->SetOnStream([&stop] { stop.request_stop(); });
    r->SetGone([] { return true; });
    handler(*w, *r);
    return w;
  }

  testkit::TempDir tmp;
  testkit::ScopedEnv home{"HOME", tmp.Dir()};
  testkit::ScopedEnv closedFeed{"TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json"};
  std::unique_ptr<wingsim::TestConsole> console;
  testkit::LogWaiter logs;
  std::jthread run;
  std::atomic<bool> ended{false};
  base::Error runErr;
  app::Built built;
  httpd::Handler handler;

 private:
  std::string band_;
  bool fixture_ = false;
};

}  // namespace tovanel::app
