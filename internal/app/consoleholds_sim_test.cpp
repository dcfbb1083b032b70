// A core on the console simulator, on loopback: what the engine says the
// console holds is what the simulator holds. An app's writes through the
// relay (oscsend's) show as the console kept them, in the cache, the
// change log and the MCP tools; another console answering in the place of
// the first is read again, with the tools held until it is, and so is the
// same console back from a restart however short.

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/app/simcore_test.h"
#include "internal/assistant/service.h"
#include "internal/assistant/tools.h"
#include "internal/base/json.h"
#include "internal/discovery/discovery.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/state/refresher.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;
using std::string;

class ConsoleHoldsOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    if (std::system("command -v oscsend >/dev/null 2>&1") != 0) TOVANEL_NEEDS("oscsend (liblo-tools) isn't installed");
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    const int port = console->DiscoveryPort();
    ASSERT_NO_FATAL_FAILURE(StartCore([this, port](Core& c) {
      c.Monitor->ProbeEvery = 250ms;
      // The console's identity probe, which a test can hold at its last
      // answer while it puts another console in place.
      c.Monitor->Query = [this, port](std::stop_token st) -> base::Result<wing::Identity> {
        {
          std::lock_guard lock(probe_mu);
          if (hold_probe) {
            ++held_probes;
            return last_answer;
          }
        }
        base::Result<wing::Identity> id = discovery::QueryConsole(st, "127.0.0.1", port, 2s);
        std::lock_guard lock(probe_mu);
        last_answer = id;
        return id;
      };
    }));
    tools = assistant::NewServer(core->Assistant);
  }
  // Holds the identity probe at its last answer, once a probe has been
  // held (so none is on its way to the console), or lets it go.
  void HoldProbe(bool hold) {
    {
      std::lock_guard lock(probe_mu);
      hold_probe = hold;
      held_probes = 0;
    }
    if (!hold) return;
    ASSERT_TRUE(testkit::Eventually([&] {
      std::lock_guard lock(probe_mu);
      return held_probes > 0;
    }));
  }

  // An app's write through the relay, sent by oscsend: its tags and
  // arguments as oscsend takes them.
  void Send(const string& path, const string& args) {
    ASSERT_EQ(std::system(fmt::format("oscsend 127.0.0.2 {} {} {}", console->OSCPort(), path, args).c_str()), 0);
  }
  // The simulator's value at a path in its text form; "(none)" where it has
  // no such parameter.
  string SimText(const string& path) {
    auto leaf = console->Sim().Leaf(path);
    if (!leaf) return "(none)";
    osc::Message m = leaf->Message(path);
    return m.Args.empty() ? "(none)" : osc::ValueText(m.Args.back());
  }
  string CacheText(const string& path) {
    auto v = core->Cache->Get(path);
    return v ? osc::ValueText(v->Value) : "(none)";
  }
  // Whether the cache holds what the simulator holds at path (nothing
  // where it has nothing): the same text, or a number within a hair.
  bool CacheHolds(const string& path) {
    auto v = core->Cache->Get(path);
    auto leaf = console->Sim().Leaf(path);
    if (!leaf) return !v;
    osc::Message m = leaf->Message(path);
    return v && !m.Args.empty() && state::Same(m.Args.back(), "", v->Value, "") &&
           (!std::holds_alternative<string>(v->Value) || CacheText(path) == SimText(path));
  }
  // One tool call's result: its structured content, or its error text.
  base::Json Call(const string& tool, const base::Json& args) {
    base::Json req{{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "tools/call"},
                   {"params", {{"name", tool}, {"arguments", args}}}};
    auto answer = tools->Handle(req.dump(), mcp::Call{});
    auto j = base::ParseJSON(answer.Body);
    EXPECT_TRUE(j) << answer.Body;
    if (!j) return nullptr;
    const base::Json& result = (*j)["result"];
    if (result.value("isError", false)) return result["content"][0]["text"];
    return result["structuredContent"];
  }

  std::unique_ptr<mcp::Server> tools;
  std::mutex probe_mu;
  bool hold_probe = false;
  int held_probes = 0;
  base::Result<wing::Identity> last_answer = std::unexpected(base::NewError("not asked yet"));
};

// What an app sends through the relay is shown as sent only until the
// console answers: then as it kept it (a name cut short, a write of two
// values it didn't take), or not at all for a parameter it lacks. Recent
// changes and the MCP tools read the same.
TEST_F(ConsoleHoldsOnTheSimulator, AnAppsWriteShowsWhatTheConsoleKept) {
  ASSERT_EQ(SimText("/ch/8/in/set/g"), "(none)") << "a path the console lacks";
  ASSERT_FALSE(console->Sim().Set("/ch/9/fdr", -10.0));
  ASSERT_FALSE(console->Sim().Set("/ch/13/name", string("Keys")));
  ASSERT_TRUE(testkit::Eventually([&] { return CacheHolds("/ch/9/fdr"); }));
  ASSERT_TRUE(testkit::Eventually([&] { return CacheText("/ch/13/name") == "Keys"; }));
  const int64_t since = core->Cache->Seq();

  struct Case {
    string path;
    string args;
  };
  const std::vector<Case> cases = {
      {"/ch/13/name", "s " + string(60000, 'K')},
      {"/ch/9/fdr", "ff -20 -10"},
      {"/ch/8/in/set/g", "f 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_NO_FATAL_FAILURE(Send(c.path, c.args));
  }
  ASSERT_TRUE(testkit::Eventually([&] { return core->Cache->Stats().Writes >= 3; })) << "the relay carried them";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(testkit::Eventually([&] { return CacheHolds(c.path); }, 10s))
        << "the cache holds " << CacheText(c.path).substr(0, 40) << ", the console " << SimText(c.path);
  }
  ASSERT_EQ(SimText("/ch/13/name").size(), 16u) << "the console cut the name short";

  // Recent changes: the name as the console kept it, nothing else.
  const auto log = core->Cache->Changes(since, "", 0).Changes;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Path, "/ch/13/name");
  EXPECT_EQ(osc::ValueText(log[0].After), SimText("/ch/13/name"));
  auto recent = core->Assistant->Changes(since, "", "", 0);
  ASSERT_EQ(recent.Changes.size(), 1u);
  EXPECT_EQ(recent.Changes[0].Path, "/ch/13/name");

  // The MCP tools.
  base::Json got = Call("get", {{"paths", {"/ch/13/name", "/ch/9/fdr"}}});
  ASSERT_TRUE(got.is_object()) << got.dump();
  EXPECT_EQ(got["values"][0]["value"], SimText("/ch/13/name"));
  EXPECT_NEAR(got["values"][1]["value"].get<double>(), SimNumber("/ch/9/fdr"), 0.01);
  EXPECT_EQ(Call("get", {{"paths", {"/ch/8/in/set/g"}}}),
            "/ch/8/in/set/g isn't in the cache; try live, or check the path with find");
  EXPECT_EQ(Call("set", {{"reason", "gain"}, {"changes", {{{"path", "/ch/8/in/set/g"}, {"value", 3}}}}}),
            "the console has no /ch/8/in/set/g");
}

// Another console answering where the first was (a restart as another
// console, on the same ports) is read again, as after an outage: the MCP
// tools say they are still reading until it is, and then answer with the
// new console's values.
TEST_F(ConsoleHoldsOnTheSimulator, AnotherConsoleIsReadAgain) {
  ASSERT_FALSE(console->Sim().Set("/ch/1/name", string("Kick")));
  ASSERT_TRUE(testkit::Eventually([&] { return CacheText("/ch/1/name") == "Kick"; }));
  const uint16_t osc_port = console->OSCPort(), discovery_port = console->DiscoveryPort();
  // The probe never sees the console away: only another console's answer
  // tells it that it changed.
  ASSERT_NO_FATAL_FAILURE(HoldProbe(true));
  console.reset();

  wingsim::TestConsole::Options opts;
  opts.Native = true;
  opts.OSCPort = osc_port;
  opts.DiscoveryPort = discovery_port;
  opts.Identity = "WING,127.0.0.1,Church Compact,wing-compact,S2,3.1-0";
  // Its own name for channel 1 from the start, which no change event brings.
  auto tree = wingsim::Builtin();
  ASSERT_TRUE(tree) << tree.error().Message();
  tree->Leaves["/ch/1/name"] = wingsim::Reply{"s", {string("Pulpit")}};
  opts.Snapshot = std::move(*tree);
  auto other = wingsim::TestConsole::Start(std::move(opts));
  ASSERT_TRUE(other) << other.error().Message();
  console = std::move(*other);
  ASSERT_EQ(SimText("/ch/1/name"), "Pulpit");
  HoldProbe(false);

  string held;
  ASSERT_TRUE(testkit::Eventually(
      [&] {
        if (core->Cache->Readiness().Complete) return false;
        held = Call("describe_console", base::Json::object()).get<string>();
        return true;
      },
      30s))
      << "never read again";
  // Read once whole before, the console at the address is one come back:
  // said as the pages and plans say it.
  EXPECT_TRUE(held.starts_with("The console came back and is being read again (")) << held;
  EXPECT_TRUE(held.ends_with("%): nothing is planned on what it held before it went away; try again in a moment")) << held;
  ASSERT_TRUE(testkit::Eventually([&] { return core->Cache->Readiness().Complete; }, 120s));
  EXPECT_EQ(CacheText("/ch/1/name"), "Pulpit");
  EXPECT_EQ(core->Monitor->ConsoleIdentity().first.Name, "Church Compact");
}

// The core as an engine runs by default: the meter link on and the monitor
// probing at its own pace, so a console away for less than a probe's
// interval is seen only by what it closes.
class ConsoleBackOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    if (std::system("command -v oscsend >/dev/null 2>&1") != 0) TOVANEL_NEEDS("oscsend (liblo-tools) isn't installed");
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    auto cfg = config::Parse(fmt::format(
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n",
        console->OSCPort(), console->DiscoveryPort(), tmp.Dir()));
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto c = BuildCoreWith(stop.get_token(), *cfg, tmp.Dir(), nullptr, false, "");
    ASSERT_TRUE(c) << c.error().Message();
    core = std::move(*c);
    ASSERT_TRUE(core->MeterClient) << "the meter link is on by default";
    run = std::jthread([this](std::stop_token st) { (void)RunAll(st, core->Services); });
    ASSERT_TRUE(testkit::Eventually([&] { return !core->Cache->Ready(); }, 60s)) << "the first full read";
  }

  double CacheNumber(const string& path) {
    auto v = core->Cache->Get(path);
    return v ? state::Number(v->Value).value_or(-1000) : -1000;
  }
  string CacheText(const string& path) {
    auto v = core->Cache->Get(path);
    return v ? osc::ValueText(v->Value) : "(none)";
  }
  bool HealthSaysReadingAgain() {
    for (const string& p : core->Monitor->Problems()) {
      if (p == state::kReadingAgain) return true;
    }
    return false;
  }
};

// The console restarted (its values back to power-on, the subscription
// forgotten) and a name set on it before anything of the engine's reached
// it: however short the gap, the engine's copy comes to hold what the
// console holds, and health says it is reading it again meanwhile.
TEST_F(ConsoleBackOnTheSimulator, AConsoleRestartedIsReadAgainHoweverShortItsAbsence) {
  const uint16_t osc_port = console->OSCPort(), discovery_port = console->DiscoveryPort();
  struct Case {
    std::chrono::milliseconds away;
    string name;  // channel 7's name on the console that comes back
  };
  const std::vector<Case> cases = {{1000ms, "Back 1s"}, {3000ms, "Back 3s"}, {8000ms, "Back 8s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testkit::Eventually([&] { return core->MeterClient->Status().Live; }, 30s)) << "the meter link";
    ASSERT_EQ(std::system(fmt::format("oscsend 127.0.0.2 {} /ch/6/fdr f -3", osc_port).c_str()), 0);
    ASSERT_TRUE(testkit::Eventually([&] { return std::abs(CacheNumber("/ch/6/fdr") + 3) < 0.1; }))
        << "the relay's write in the copy";
    ASSERT_TRUE(testkit::Eventually([&] { return std::abs(SimNumber("/ch/6/fdr") + 3) < 0.1; }));

    console.reset();
    // The console is off this long: the case itself, nothing to wait for.
    std::this_thread::sleep_for(c.away);
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    opts.OSCPort = osc_port;
    opts.DiscoveryPort = discovery_port;
    auto tree = wingsim::Builtin();
    ASSERT_TRUE(tree) << tree.error().Message();
    tree->Leaves["/ch/7/name"] = wingsim::Reply{"s", {c.name}};
    opts.Snapshot = std::move(*tree);
    auto back = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(back) << back.error().Message();
    console = std::move(*back);
    const double power_on = SimNumber("/ch/6/fdr");
    ASSERT_GT(std::abs(power_on + 3), 1) << "the fader is back at its power-on value";

    EXPECT_TRUE(testkit::Eventually([&] { return HealthSaysReadingAgain(); }, 30s)) << "health never said so";
    EXPECT_TRUE(testkit::Eventually(
        [&] { return CacheText("/ch/7/name") == c.name && std::abs(CacheNumber("/ch/6/fdr") - power_on) < 0.1; },
        60s))
        << "the copy holds " << CacheText("/ch/7/name") << " and " << CacheNumber("/ch/6/fdr") << ", the console "
        << c.name << " and " << power_on;
    EXPECT_TRUE(testkit::Eventually([&] { return !HealthSaysReadingAgain() && core->Cache->Readiness().Complete; }, 60s))
        << "health still says it is reading again";
  }
}

}  // namespace
}  // namespace tovanel::app
