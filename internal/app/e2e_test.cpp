// Whole runs of the engine in this process, on loopback, for what Run wires
// beside the core: the discovery responder, the outbound proxy's notice and
// warning, and the web listener this build does not serve.

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/app/app.h"
#include "internal/app/startup.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/httpd/testclient.h"
#include "internal/osc/osc.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/waiters.h"
#include "internal/virtualwing/store.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

// A UDP port free on every address just now.
uint16_t FreeUDPPort() {
  auto s = base::UdpSocket::Listen(base::Endpoint::Any(0));
  return s ? s->LocalEndpoint().Port() : 0;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "app-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    native = FreeUDPPort();
    osc = FreeUDPPort();
    ASSERT_NE(native, 0);
    ASSERT_NE(osc, 0);
  }
  void TearDown() override {
    Stop();
    (void)proxyenv::Configure({});
    std::filesystem::remove_all(dir);
  }

  // No console answers at 127.0.0.3; the one listener is on 127.0.0.2.
  config::Config Cfg(const std::string& extra) {
    std::string text = fmt::format(
        "console:\n  host: 127.0.0.3\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n"
        "{}",
        osc, native, dir, extra);
    auto c = config::Parse(text);
    EXPECT_TRUE(c) << c.error().Message() << "\n" << text;
    return c ? *c : config::Config{};
  }

  void Start(const config::Config& cfg) {
    run = std::jthread([this, cfg](std::stop_token st) { runErr = app::Run(st, cfg, logs.Logger()); });
  }
  void Stop() {
    if (!run.joinable()) return;
    run.request_stop();
    run.join();
    EXPECT_FALSE(runErr) << runErr.Message();
  }

  std::string dir;
  uint16_t native = 0, osc = 0;
  testkit::LogWaiter logs;
  std::jthread run;
  base::Error runErr;
};

TEST_F(RunTest, TheDiscoveryResponderAnswersForTheListenersAtTheConsolesPort) {
  Start(Cfg(""));
  ASSERT_TRUE(logs.WaitFor(fmt::format("msg=\"discovery responder listening\" address=0.0.0.0:{} listeners=1", native)))
      << logs.Text();

  // A request to the listener's address reaches the listener's target; with
  // no console to learn the identity from, it stays silent and says why.
  auto app = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(app);
  ASSERT_FALSE(app->SendTo(std::string_view("WING?"), *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", native))));
  EXPECT_TRUE(
      logs.WaitFor("msg=\"discovery: console identity unknown (console unreachable?); not answering\" listener=foh"))
      << logs.Text();
  // The identity is asked of the configured console at its native port.
  EXPECT_TRUE(
      logs.WaitFor("msg=\"discovery: console identity unavailable\" error=\"console 127.0.0.3 did not answer WING?\""))
      << logs.Text();
}

TEST_F(RunTest, TheOutboundProxyIsToldAndABadOneWarnedAbout) {
  Start(Cfg("cloud:\n  proxy: 127.0.0.1:3128\n  proxy_user: stage\n  proxy_password: s3cret\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"")) << logs.Text();
  Stop();
  EXPECT_THAT(logs.Text(),
              ::testing::HasSubstr(fmt::format(
                  "msg=\"{} through a proxy\" proxy=127.0.0.1:3128 from=settings login=true", config::kCloudHost)));
  EXPECT_THAT(logs.Text(), ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_EQ(logs.Count("cloud.proxy: not used"), 0u);

  // One that the checks let through but the proxy settings refuse: warned
  // about, and the run goes on without it.
  (void)proxyenv::Configure({});
  config::Config bad = Cfg("");
  bad.Cloud.Proxy = "http://[::1";
  Start(bad);
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"", 2)) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("level=WARN msg=\"cloud.proxy: not used\" error="), 1u) << logs.Text();
  EXPECT_EQ(logs.Count("through a proxy"), 1u) << logs.Text();
}

TEST_F(RunTest, AWebListenerIsWarnedAboutAsNotServed) {
  // Web logins need a user who can log in.
  const std::string user =
      "users: [{name: u, role: operator, login: {password_hash: "
      "'$argon2id$v=19$m=65536,t=3,p=2$dG92YW5lbC1maXh0dXJlMQ$X7LYX8SdGTBolgVkJ9M71vbpP4qOFLrNtL7UvDl3Xyc'}}]\n";
  Start(Cfg("web:\n  listen: 127.0.0.1:0\n" + user));
  ASSERT_TRUE(logs.WaitFor("web.listen is not served")) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("level=WARN msg=\"web: the browser console isn't in this build; web.listen is not served\" "
                       "listen=127.0.0.1:0"),
            1u)
      << logs.Text();

  Start(Cfg("web:\n  listen: \"off\"\n" + user));
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"", 2)) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("web.listen is not served"), 1u) << logs.Text();
}

// A small console: one channel named Kick.
wingsim::Snapshot SmallConsole() {
  wingsim::Snapshot snap;
  snap.Identity = "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1";
  snap.Nodes["/"] = {"ch"};
  snap.Nodes["/ch"] = {"1"};
  snap.Nodes["/ch/1"] = {"name"};
  snap.Leaves["/ch/1/name"] = wingsim::Reply{"s", {std::string("Kick")}};
  return snap;
}

TEST_F(RunTest, OnAVirtualConsoleAppsKeepTheirPortsAndReachTheSimulator) {
  virtualwing::Store store(dir + "/virtual");
  wingsim::Snapshot snap = SmallConsole();
  auto w = store.Create({.Name = "Sunday", .Snapshot = &snap});
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_FALSE(store.SetActive({.ID = w->ID, .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}}));
  // As a switch in this process leaves it: chosen, so nothing is asked.
  Choose(w->ID);

  Start(Cfg("admin:\n  listen: \"off\"\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"virtual WING: Tovanel is on a virtual WING; the real console isn't connected\" id=" +
                           w->ID + " name=Sunday console=127.0.0.1:"))
      << logs.Text();

  // An OSC app at the listener's usual port reads the virtual console.
  auto app = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(app);
  auto ask = osc::New("/ch/1/name")->Encode();
  ASSERT_TRUE(ask);
  auto listener = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", osc));
  std::string name;
  ASSERT_TRUE(testkit::Eventually([&] {
    if (app->SendTo(*ask, listener)) return false;
    std::vector<std::byte> buf(2048);
    std::stop_source never;
    auto got = app->RecvFrom(std::span<std::byte>(buf), never.get_token(), std::chrono::milliseconds(200));
    if (!got) return false;
    auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
    if (!m || m->Address != "/ch/1/name" || m->Args.empty()) return false;
    name = osc::ValueText(m->Args[0]);
    return true;
  }));
  EXPECT_EQ(name, "Kick");
  Stop();
  Choose("");
  EXPECT_TRUE(store.Active().second);  // still switched: the next start asks
}

TEST_F(RunTest, AVirtualConsoleLeftMarkedIsAskedAboutBeforeTheRunConnects) {
  virtualwing::Store store(dir + "/virtual");
  wingsim::Snapshot snap = SmallConsole();
  auto w = store.Create({.Name = "Sunday", .Snapshot = &snap});
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_FALSE(store.SetActive({.ID = w->ID, .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}}));
  Choose("");

  // No admin page to ask on: the answer is "connect" at once.
  Start(Cfg("admin:\n  listen: \"off\"\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"discovery responder listening\"")) << logs.Text();
  Stop();
  std::string text = logs.Text();
  size_t asked = text.find(
      "msg=\"virtual WING: startup choice\" choice=connect default=false "
      "by=\"no admin page to ask on\" id=" +
      w->ID);
  ASSERT_NE(asked, std::string::npos) << text;
  EXPECT_LT(text.find("connecting to nothing until someone chooses"), asked);
  EXPECT_LT(asked, text.find("msg=\"discovery responder listening\""));
  EXPECT_EQ(logs.Count("Tovanel is on a virtual WING"), 0u);
  EXPECT_FALSE(store.Active().second);
  EXPECT_TRUE(store.Previous().second);
}

TEST_F(RunTest, StoppingWhileTheQuestionWaitsIsACleanStop) {
  virtualwing::Store store(dir + "/virtual");
  wingsim::Snapshot snap = SmallConsole();
  auto w = store.Create({.Name = "Sunday", .Snapshot = &snap});
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_FALSE(store.SetActive({.ID = w->ID, .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}}));
  Choose("");
  Start(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
  Stop();  // no error
  EXPECT_EQ(logs.Count("virtual WING: startup choice"), 0u);
  EXPECT_EQ(logs.Count("discovery responder listening"), 0u);
  EXPECT_TRUE(store.Active().second);  // asked again at the next start
}

TEST_F(RunTest, AShowOpensThroughItsPagesAndReadsItsConsole) {
  std::filesystem::create_directories(dir + "/planning/shows/gala");
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/planning/shows/gala/show.json",
                                     R"({"id":"gala","name":"Gala","date":"2026-10-04"})", 0640));
  ASSERT_FALSE(SmallConsole().Save(dir + "/planning/shows/gala/console.json.gz"));
  Start(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
  std::string text = logs.Text();
  size_t at = text.find("url=http://") + 11;
  auto admin = base::Endpoint::Parse(text.substr(at, text.find('/', at) - at));
  ASSERT_TRUE(admin) << text;
  auto c = httpd::TestClient::Dial(*admin);
  ASSERT_TRUE(c);

  // Only the show window's start page opens a show.
  auto r = c->Do("GET", "/plan/gala/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 409) << r->Body;
  r = c->Do("GET", "/plan/gala/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 200);
  EXPECT_THAT(r->Body, ::testing::HasSubstr("<title>Tovanel</title>"));
  EXPECT_TRUE(logs.WaitFor("msg=\"planning: a show is open next to the live console\" show=gala")) << logs.Text();

  // Its state page: the show's own console, read in full.
  ASSERT_TRUE(testkit::Eventually(
      [&] {
        r = c->Do("GET", "/plan/gala/api/state");
        return r && r->Status == 200 && r->Body.find("\"reading\":false") != std::string::npos &&
               r->Body.find("\"last_read\":\"0001-01-01T00:00:00Z\"") == std::string::npos;
      },
      std::chrono::seconds(60)))
      << (r ? r->Body : r.error().Message());
  EXPECT_THAT(r->Body, ::testing::HasSubstr("\"read_errors\":0"));
  // The live console, where nobody answers, is another matter.
  r = c->Do("GET", "/api/state");
  ASSERT_TRUE(r);
  EXPECT_THAT(r->Body, ::testing::HasSubstr("\"last_error\":\"/: no reply\""));

  r = c->Do("GET", "/plan/nosuch/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 404) << r->Body;
  Stop();
  EXPECT_THAT(base::ReadFile(dir + "/planning/state.json").value_or(""), ::testing::HasSubstr("\"gala\""));
}

}  // namespace
}  // namespace tovanel::app
