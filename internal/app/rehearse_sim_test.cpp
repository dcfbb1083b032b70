// Go Live rehearsed on shows being planned: a whole run on the console
// simulator, on loopback, with two shows open next to the live console, each
// on its own simulated console with a planning listener of its own and
// today's show in its own plans. GO and Back under a show's prefix,
// "/proxy/golive/" at a show's listener (a Go panel press too) and a GO
// button's note step that show's run alone; the live listener's GO finds no show of its own. What each console holds is
// asked of that console.

#include <array>
#include <cstddef>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/ask_test.h"
#include "internal/app/core.h"
#include "internal/app/plans.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/console/client.h"
#include "internal/httpd/testclient.h"
#include "internal/osc/osc.h"
#include "internal/planning/manager.h"
#include "internal/serviceplan/store.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/env.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Today's show: a start point, a song whose cue mutes channel 1, the end,
// and a Go panel button that mutes channel 1 too.
base::Json TodaysPlans(const std::string& today, const std::string& title) {
  const base::Json none = base::Json::array();
  const base::Json service = {
      {"id", today},
      {"date", today},
      {"title", title},
      {"panel", base::Json::array({{{"id", "b1"}, {"label", "Quiet"}, {"kind", "cue"}, {"mute", {"/ch/1"}}}})},
      {"timeline",
       base::Json::array({{{"id", "p1"}, {"time", "00:00"}, {"name", "Doors"}, {"kind", "start"}, {"actions", none},
                           {"items", base::Json::array({{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}}})}},
                          {{"id", "p2"}, {"time", "23:59"}, {"name", "Goodbye"}, {"kind", "end"}, {"actions", none},
                           {"items", none}}})}};
  return {{"services", base::Json::array({service})},
          {"library", {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song"}, {"mute", {"/ch/1"}}}})}}}};
}

class RehearsalTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    auto sim = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(sim) << sim.error().Message();
    live = std::move(*sim);
    ASSERT_FALSE(live->Sim().Set("/ch/1/mute", osc::Value(int32_t{0})));
    // A planning listener per show, on a loopback host of this test's own.
    own = testkit::OwnHostPorts(4);
    ASSERT_EQ(own.Ports.size(), 4u);
    const std::string host = own.Host.Address();
    std::string text = fmt::format(
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "planning:\n  listeners:\n"
        "    - {{name: one, address: {}, osc_port: {}, native_port: {}, allow: [127.0.0.0/8]}}\n"
        "    - {{name: two, address: {}, osc_port: {}, native_port: {}, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n"
        "proxy:\n  answer_discovery: false\n"
        "admin:\n  listen: \"127.0.0.1:0\"\n",
        live->OSCPort(), live->DiscoveryPort(), dir, host, own.Ports[0], own.Ports[1], host, own.Ports[2],
        own.Ports[3]);
    auto cfg = config::Parse(text);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto got = std::make_shared<std::promise<app::Built>>();
    auto future = got->get_future();
    run = std::jthread([this, cfg = *cfg, got](std::stop_token st) {
      RunOptions opts{.OnBuilt = [got](const app::Built& b) { got->set_value(b); }};
      runErr = app::RunWith(st, cfg, logs.Logger(), opts);
    });
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    built = future.get();
    ASSERT_TRUE(built.Admin && built.Plans) << logs.Text();
    ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
    std::string all = logs.Text();
    size_t at = all.find("url=http://") + 11;
    auto a = base::Endpoint::Parse(all.substr(at, all.find('/', at) - at));
    ASSERT_TRUE(a) << all;
    admin = *a;
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(s);
    app = std::move(*s);
  }
  void TearDown() override {
    if (run.joinable()) {
      run.request_stop();
      run.join();
      EXPECT_FALSE(runErr) << runErr.Message();
    }
  }

  // A show made from a stock WING Rack with today's show in its plans,
  // opened in that order (so it takes the next planning listener), its
  // console read in full: its id.
  std::string Open(const std::string& name) {
    std::shared_ptr<planning::Manager> plan = built.Admin->Planning;
    auto profile = plan->StockProfile(name + " rig", "wing-rack", {});
    EXPECT_TRUE(profile) << profile.error().Message();
    if (!profile) return "";
    const std::string today = serviceplan::Store().Clock().Format("2006-01-02");
    auto show = plan->CreateShow({.Name = name, .Date = today, .From = "profile", .Source = profile->ID});
    EXPECT_TRUE(show) << show.error().Message();
    if (!show) return "";
    auto data = plan->Store->DataDir(show->ID);
    EXPECT_TRUE(data);
    EXPECT_FALSE(base::WriteFileAtomic(*data + "/services.json", TodaysPlans(today, name).dump(), 0640));
    EXPECT_FALSE(plan->Open(show->ID));
    std::shared_ptr<Core> core = built.Plans->SessionCore(show->ID);
    EXPECT_TRUE(core && core->Cache);
    if (!core || !core->Cache) return "";
    EXPECT_TRUE(testkit::Eventually([&] { return !core->Cache->Ready(); }, 60s)) << "the show's first full read";
    consoles[show->ID] = fmt::format("127.0.0.1:{}", core->Config.Console.OSCPort);
    return show->ID;
  }

  httpd::TestClient::Response Ask(std::string method, std::string target, const base::Json& body = nullptr) {
    return testing::AskServer(admin, method, target, body);
  }
  // Where a show's run stands, as its Go Live page reads it: the step on
  // now's id ("at") and name, empty before the first.
  std::pair<std::string, std::string> Run(const std::string& id) {
    auto r = Ask("GET", fmt::format("/plan/{}/api/golive", id));
    EXPECT_EQ(r.Status, 200) << r.Body;
    auto j = base::ParseJSON(r.Body).value_or(base::Json::object());
    const base::Json run = j.value("run", base::Json::object());
    const base::Json current = run.value("current", base::Json());
    return {run.value("at", ""), current.is_object() ? current.value("name", "") : ""};
  }
  std::string At(const std::string& id) { return Run(id).second; }
  // A Go Live step from the Go Live page of the show, from where it stands.
  void Step(const std::string& id, const std::string& how) {
    auto r = Ask("POST", fmt::format("/plan/{}/api/golive/step", id), {{"do", how}, {"at", Run(id).first}});
    EXPECT_EQ(r.Status, 200) << how << ": " << r.Body;
  }
  // The relay's answer to an OSC app's message at a listener.
  std::string Send(const base::Endpoint& to, const std::string& address, const std::string& arg = "") {
    osc::Message m;
    m.Address = address;
    if (!arg.empty()) {
      m.Tags = "s";
      m.Args = {osc::Value(arg)};
    }
    auto bytes = m.Encode();
    EXPECT_TRUE(bytes);
    if (!bytes) return "";
    EXPECT_FALSE(app.SendTo(*bytes, to));
    std::array<std::byte, 2048> buf{};
    auto got = app.RecvFrom(buf, std::stop_token(), 10s);
    EXPECT_TRUE(got) << address;
    if (!got) return "(no answer)";
    auto answer = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
    EXPECT_TRUE(answer);
    return answer ? osc::ValueText(answer->Args.back()) : "";
  }
  // Channel 1's mute as the console at addr holds it.
  std::string Mute(const std::string& addr) {
    console::Client c;
    c.Addr = addr;
    auto v = c.Get(console::Context(), "/ch/1/mute");
    return v ? v->String() : v.error().Message();
  }
  // Every console's channel 1 mute: the live one's under "live".
  std::map<std::string, std::string> Mutes() {
    std::map<std::string, std::string> out{{"live", Mute(fmt::format("127.0.0.1:{}", live->OSCPort()))}};
    for (const auto& [id, addr] : consoles) out[id] = Mute(addr);
    return out;
  }

  testkit::ScopedEnv closedFeed{"TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json"};
  std::unique_ptr<wingsim::TestConsole> live;
  testkit::OwnPorts own;
  // The second show's planning listener's OSC relay, and the live one's.
  base::Endpoint Sunday() const { return own.Host.WithPort(own.Ports[2]); }
  base::Endpoint Live() const { return testkit::Host(2, live->OSCPort()); }
  testkit::LogWaiter logs;
  std::jthread run;
  base::Error runErr;
  app::Built built;
  base::Endpoint admin;
  base::UdpSocket app;
  std::map<std::string, std::string> consoles;  // show id: its console's OSC address
};

TEST_F(RehearsalTest, EachShowStepsItsOwnRunOnItsOwnConsole) {
  const std::string gala = Open("Gala");
  const std::string sunday = Open("Sunday");
  ASSERT_FALSE(gala.empty() || sunday.empty());
  const std::map<std::string, std::string> open{{"live", "0"}, {gala, "0"}, {sunday, "0"}};
  ASSERT_EQ(Mutes(), open);

  // The Gala's Go Live page: GO on the start point and the song.
  Step(gala, "go");
  Step(gala, "go");
  EXPECT_EQ(At(gala), "Opening song");
  EXPECT_EQ(At(sunday), "");
  EXPECT_EQ(Mutes(), (std::map<std::string, std::string>{{"live", "0"}, {gala, "1"}, {sunday, "0"}}));

  // Sunday's listener: an OSC app's GO, twice, and its Back.
  EXPECT_THAT(Send(Sunday(), "/proxy/golive/go"), HasSubstr("Doors"));
  EXPECT_THAT(Send(Sunday(), "/proxy/golive/go"), HasSubstr("Opening song"));
  EXPECT_EQ(Mutes(), (std::map<std::string, std::string>{{"live", "0"}, {gala, "1"}, {sunday, "1"}}));
  EXPECT_THAT(Send(Sunday(), "/proxy/golive/back"), HasSubstr("Doors"));
  EXPECT_EQ(At(sunday), "Doors");
  EXPECT_EQ(At(gala), "Opening song");

  // The live listener's GO: the live console plans no show of its own.
  EXPECT_THAT(Send(Live(), "/proxy/golive/go"), HasSubstr("no show is planned"));
  // Back on the Gala's page.
  Step(gala, "back");
  EXPECT_EQ(At(gala), "Doors");
  EXPECT_EQ(Mutes(), open);

  // A GO put on one of the Gala's console buttons, and its note.
  const base::Json go = {{"slot", "/$ctl/user/2/1/bu"}, {"action", "go"}};
  auto planned = Ask("POST", fmt::format("/plan/{}/api/buttons/plan", gala), go);
  ASSERT_EQ(planned.Status, 200) << planned.Body;
  base::Json assign = go;
  assign["expect"] = base::ParseJSON(planned.Body).value_or(base::Json::object()).value("token", "");
  auto assigned = Ask("POST", fmt::format("/plan/{}/api/buttons/assign", gala), assign);
  ASSERT_EQ(assigned.Status, 200) << assigned.Body;
  auto pressed = Ask("POST", fmt::format("/plan/{}/api/buttons/midi", gala), {{"message", {0x9F, 0x01, 0x7F}}});
  EXPECT_EQ(pressed.Status, 200) << pressed.Body;
  EXPECT_EQ(At(gala), "Opening song");
  EXPECT_EQ(At(sunday), "Doors");
  EXPECT_EQ(Mutes(), (std::map<std::string, std::string>{{"live", "0"}, {gala, "1"}, {sunday, "0"}}));

  // Sunday's Go panel pressed from its listener.
  EXPECT_THAT(Send(Sunday(), "/proxy/golive/press", "Quiet"), HasSubstr("Quiet"));
  EXPECT_EQ(Mutes(), (std::map<std::string, std::string>{{"live", "0"}, {gala, "1"}, {sunday, "1"}}));

  // Each run is kept in its show's folder; the live console keeps none, and
  // its journal has no GO.
  for (const std::string& id : {gala, sunday}) {
    auto data = built.Admin->Planning->Store->DataDir(id);
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::filesystem::exists(*data + "/golive.json")) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/golive.json"));
  auto recent = Ask("GET", "/api/changes/recent");
  EXPECT_EQ(recent.Status, 200) << recent.Body;
  EXPECT_THAT(recent.Body, ::testing::Not(HasSubstr("GO")));
}

}  // namespace
}  // namespace tovanel::app
