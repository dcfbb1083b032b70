// The built engine started before its console answers, and two engines on
// one computer, each with its simulator. The whole test runs in a network of
// its own (its main enters it before any thread), where loopback is the only
// interface: the console's address can be missing (no route), refuse or
// stay silent, and the fixed ports are this test's alone.

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/httpd/testclient.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"

namespace tovanel {

bool ownNetwork = false;

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using testproc::kEngine;

// The engine's calls out go to a closed port of this network.
const std::vector<std::string> kClosedOutside = {"TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json",
                                                 "TOVANEL_UPDATE_RELEASES=http://127.0.0.1:9/releases.json",
                                                 "TOVANEL_TELEMETRY_URL=http://127.0.0.1:9/"};

// The ports a console has.
constexpr uint16_t kOSC = 2223;
constexpr uint16_t kNative = 2222;

// A configuration for a console at host, with its one listener on listen (at
// the console's ports) and its pages at admin, meters on.
std::string Config(std::string_view host, std::string_view listen, std::string_view admin) {
  return fmt::format(
      "proxy:\n  answer_discovery: false\n"
      "console:\n  host: {}\n"
      "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
      "admin:\n  listen: {}\n",
      host, listen, admin);
}

// One request to an engine's pages; the answer's JSON, or null.
base::Json Get(const base::Endpoint& admin, std::string_view target) {
  auto web = httpd::TestClient::Dial(admin);
  if (!web) return nullptr;
  auto r = web->Do("GET", target);
  if (!r || r->Status != 200) return nullptr;
  return base::ParseJSON(r->Body).value_or(base::Json());
}

// An engine on its own folder; stopped by SIGTERM (it must end with 0) when
// the test is done with it.
struct Engine {
  Engine(const testkit::TempDir& tmp, std::string_view name, const std::string& config)
      : config_file(tmp.Write(fmt::format("{}/config.yaml", name), config)),
        log(tmp.Path(fmt::format("{}/engine.log", name))),
        proc(testproc::Process::Start({kEngine, "-config", config_file, "-log", log},
                                      {.Env = kClosedOutside, .Dir = tmp.Path(name)})) {}
  bool Running() { return !proc.Wait(0ms); }
  std::string Log() const { return testproc::ReadText(log); }
  void Stop() {
    proc.Signal(SIGTERM);
    auto code = proc.Wait(30s);
    ASSERT_TRUE(code) << "the engine didn't stop";
    EXPECT_EQ(*code, 0) << Log();
  }

  std::string config_file;  // in a folder of its own, where it runs
  std::string log;
  testproc::Process proc;
};

// The console simulator as a process of its own at host, OSC and the native
// protocol at a console's ports; once it says it answers.
struct Sim {
  Sim(const testkit::TempDir& tmp, std::string_view name, std::string_view host)
      : out(tmp.Path(fmt::format("{}-sim.log", name))),
        proc(testproc::Process::Start({kEngine, "sim", "-listen", fmt::format("{}:{}", host, kOSC), "-discovery",
                                       fmt::format("{}:{}", host, kNative)},
                                      {.Dir = tmp.Dir(), .StdoutFile = out, .StderrFile = out})) {
    EXPECT_TRUE(testproc::WaitForText(out, "virtual WING on", 30s)) << testproc::ReadText(out);
  }
  std::string out;
  testproc::Process proc;
};

// The engine reads the console once it answers: the monitor sees it, the
// whole tree is read, and the meters come.
void ExpectReadsTheConsole(const base::Endpoint& admin, Engine& engine) {
  base::Json health;
  EXPECT_TRUE(testkit::Eventually(
      [&] {
        health = Get(admin, "/api/health");
        return health.is_object() && health["console"]["reachable"] == true;
      },
      60s))
      << health.dump() << "\n"
      << engine.Log();
  EXPECT_FALSE(health["console"].contains("error")) << health.dump();
  std::string values;
  EXPECT_TRUE(testkit::Eventually(
      [&] {
        values = Get(admin, "/api/state/values").dump();
        return values.find("\"/ch/1/fdr\"") != std::string::npos;
      },
      60s))
      << values.substr(0, 300) << "\n"
      << engine.Log();
  base::Json meters;
  EXPECT_TRUE(testkit::Eventually(
      [&] {
        meters = Get(admin, "/api/stage/meters");
        return meters.is_object() && meters["live"] == true;
      },
      30s))
      << meters.dump() << "\n"
      << engine.Log();
}

class EngineReach : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ownNetwork) TOVANEL_NEEDS("no network namespace of its own for the test (unshare)");
  }
  testkit::TempDir tmp{"engine-reach"};
};

// How a console can be out of reach when the engine starts, and how it
// comes within reach.
struct Away {
  std::string name;
  std::string host;    // the console's address
  std::string listen;  // the engine's listener
  uint16_t admin;      // its pages' port on 127.0.0.1
  std::string said;    // what the health record says of the console meanwhile
  std::string logged;  // a line of the engine's log meanwhile
};

TEST_F(EngineReach, AConsoleOutOfReachAtStartIsWaitedForAndReadOnceItAnswers) {
  const std::vector<Away> cases = {
      {"no route", "10.9.9.1", "127.0.0.11", 8101,
       "this computer has no way to 10.9.9.1: check its network cable or Wi-Fi, and console.host",
       "msg=\"subscription: no socket to the console yet\" error=\"udp connect 10.9.9.1:2223: network is "
       "unreachable\""},
      {"refused", "127.0.0.5", "127.0.0.12", 8102,
       "nothing answers at 127.0.0.5: check that the console is on, and that console.host is its address",
       "msg=\"meters: reconnecting\" error=\"tcp connect 127.0.0.5:2222: connection refused\""},
      {"silent", "127.0.0.6", "127.0.0.13", 8103, "console 127.0.0.6 did not answer WING?",
       "msg=\"subscription: holding the console's change subscription\""},
  };
  for (const Away& c : cases) {
    SCOPED_TRACE(c.name);
    // A silent console: its ports are held by sockets that never answer.
    std::optional<base::UdpSocket> quietOSC, quietNative;
    if (c.name == "silent") {
      auto o = base::UdpSocket::Listen(*base::Endpoint::FromAddress(c.host, kOSC));
      auto n = base::UdpSocket::Listen(*base::Endpoint::FromAddress(c.host, kNative));
      ASSERT_TRUE(o && n);
      quietOSC = std::move(*o);
      quietNative = std::move(*n);
    }
    const base::Endpoint admin = base::Endpoint::Loopback(c.admin);
    Engine engine(tmp, c.name, Config(c.host, c.listen, admin.String()));

    // It serves and says why it can't reach the console.
    ASSERT_TRUE(testproc::WaitForText(engine.log, "msg=\"admin UI listening\"", 60s)) << engine.Log();
    base::Json health;
    ASSERT_TRUE(testkit::Eventually(
        [&] {
          health = Get(admin, "/api/health");
          return health.is_object() && health["console"]["last_check"] != "0001-01-01T00:00:00Z";
        },
        30s))
        << health.dump();
    EXPECT_EQ(health["console"]["reachable"], false) << health.dump();
    EXPECT_EQ(health["console"].value("error", ""), c.said) << health.dump();
    ASSERT_TRUE(testproc::WaitForText(engine.log, c.logged, 30s)) << engine.Log();
    EXPECT_TRUE(engine.Running()) << engine.Log();

    // The console comes within reach: its address appears, or it starts
    // where nothing listened or nothing answered.
    if (c.name == "no route") {
      ASSERT_EQ(std::system(("ip addr add " + c.host + "/32 dev lo").c_str()), 0);
    }
    quietOSC.reset();
    quietNative.reset();
    Sim sim(tmp, c.name, c.host);
    ExpectReadsTheConsole(admin, engine);
    EXPECT_TRUE(engine.Running());
    engine.Stop();
    EXPECT_THAT(engine.Log(), ::testing::Not(HasSubstr("level=ERROR"))) << engine.Log();
  }
}

// Two people's engines on one computer, each on its simulator: both get
// their meters, and neither takes a meter port on every address.
TEST_F(EngineReach, TwoEnginesOnOneComputerBothGetTheirMeters) {
  Sim simA(tmp, "a", "127.0.0.7");
  Sim simB(tmp, "b", "127.0.0.8");
  const base::Endpoint adminA = base::Endpoint::Loopback(8111), adminB = base::Endpoint::Loopback(8112);
  Engine a(tmp, "a", Config("127.0.0.7", "127.0.0.21", adminA.String()));
  ASSERT_TRUE(testproc::WaitForText(a.log, "msg=\"meters: subscribed\"", 60s)) << a.Log();
  Engine b(tmp, "b", Config("127.0.0.8", "127.0.0.22", adminB.String()));
  ASSERT_TRUE(testproc::WaitForText(b.log, "msg=\"meters: subscribed\"", 60s)) << b.Log();
  for (auto [admin, engine] : {std::pair{adminA, &a}, std::pair{adminB, &b}}) {
    base::Json meters;
    EXPECT_TRUE(testkit::Eventually(
        [&] {
          meters = Get(admin, "/api/stage/meters");
          return meters.is_object() && meters["live"] == true && meters["channels"].size() == 40;
        },
        30s))
        << meters.dump() << "\n"
        << engine->Log();
  }
  EXPECT_THAT(a.Log() + b.Log(), ::testing::Not(HasSubstr("meters: reconnecting")));
  a.Stop();
  b.Stop();
}

}  // namespace
}  // namespace tovanel

int main(int argc, char** argv) {
  // Before any thread: every thread and process of the test is then in it.
  tovanel::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
