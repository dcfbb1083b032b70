// Whole runs of the engine in this process, on loopback, for what Run wires
// beside the core: the discovery responder, the outbound proxy's notice and
// warning, the browser console's listener and certificate, and the planning,
// virtual-console and update managers and the run-sheet reader of the live
// web server, reached before their pages arrive through what the run built
// (RunOptions); the settings pages of a run started from a file, up to the
// restart a save asks.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/cloud_link.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/plans.h"
#include "internal/app/startup.h"
#include "internal/app/virtual.h"
#include "internal/app/web.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/claude/reader.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/handoff/store.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/planning/manager.h"
#include "internal/settings/current.h"
#include "internal/settings/settings.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/env.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/updates/client.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/keys_test.h"
#include "internal/updates/manager.h"
#include "internal/virtualwing/manager.h"
#include "internal/virtualwing/store.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "app-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    native = testkit::FreeUDPPort();
    osc = testkit::FreeUDPPort();
    ASSERT_NE(native, 0);
    ASSERT_NE(osc, 0);
  }
  void TearDown() override {
    Stop();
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
    run = std::jthread(
        [this, cfg](std::stop_token st) { runErr = app::RunWith(st, cfg, logs.Logger(), {.Lasting = lasting}); });
  }
  // Starts the run and waits until it is built: what it built.
  app::Built StartBuilt(const config::Config& cfg) {
    auto got = std::make_shared<std::promise<app::Built>>();
    auto future = got->get_future();
    run = std::jthread([this, cfg, got](std::stop_token st) {
      RunOptions opts{.OnBuilt = [got](const app::Built& b) { got->set_value(b); }, .Lasting = lasting};
      runErr = app::RunWith(st, cfg, logs.Logger(), opts);
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {};
    return future.get();
  }
  // Where the run's admin pages listen, once they do.
  std::optional<base::Endpoint> AdminListening() {
    if (!logs.WaitFor("msg=\"admin UI listening\"")) return std::nullopt;
    std::string text = logs.Text();
    size_t at = text.find("url=http://") + 11;
    auto admin = base::Endpoint::Parse(text.substr(at, text.find('/', at) - at));
    if (!admin) return std::nullopt;
    return *admin;
  }
  void Stop() {
    if (!run.joinable()) return;
    run.request_stop();
    run.join();
    EXPECT_FALSE(runErr) << runErr.Message();
  }

  std::string dir;
  uint16_t native = 0, osc = 0;
  // The update check goes to a closed port here, never to the service.
  testkit::ScopedEnv closedFeed{"TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json"};
  testkit::LogWaiter logs;
  // What outlives a run, as the process's main keeps it.
  std::shared_ptr<Lasting> lasting = NewLasting();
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
  config::Config bad = Cfg("");
  bad.Cloud.Proxy = "http://[::1";
  Start(bad);
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"", 2)) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("level=WARN msg=\"cloud.proxy: not used\" error="), 1u) << logs.Text();
  EXPECT_EQ(logs.Count("through a proxy"), 1u) << logs.Text();
}

// Web logins need a user who can log in.
constexpr std::string_view kWebUser =
    "users: [{name: u, role: operator, login: {password_hash: "
    "'$argon2id$v=19$m=65536,t=3,p=2$dG92YW5lbC1maXh0dXJlMQ$X7LYX8SdGTBolgVkJ9M71vbpP4qOFLrNtL7UvDl3Xyc'}}]\n";

// The value of the attribute key= on the first line holding what.
std::string AttrOf(const std::string& text, std::string_view what, std::string_view key) {
  size_t at = text.find(what);
  if (at == std::string::npos) return {};
  size_t eol = text.find('\n', at);
  std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
  size_t k = line.find(" " + std::string(key) + "=");
  if (k == std::string::npos) return {};
  k += key.size() + 2;
  return line.substr(k, line.find(' ', k) - k);
}

TEST_F(RunTest, TheBrowserConsoleMakesItsCertificateOnceAndServesOverTLS) {
  const std::string web =
      fmt::format("web:\n  listen: 127.0.0.1:0\n  cert: {0}/tls/web.crt\n  key: {0}/tls/web.key\n", dir);
  Start(Cfg(web + std::string(kWebUser)));
  ASSERT_TRUE(logs.WaitFor("msg=\"web API listening\" url=https://127.0.0.1:")) << logs.Text();
  Stop();
  const std::string made =
      "level=WARN msg=\"web: generated a self-signed certificate; browsers will warn until it's trusted\"";
  ASSERT_EQ(logs.Count(made), 1u) << logs.Text();
  EXPECT_EQ(AttrOf(logs.Text(), made, "cert"), dir + "/tls/web.crt");
  const std::string first = AttrOf(logs.Text(), made, "sha256");
  EXPECT_EQ(first.size(), 64u) << logs.Text();
  EXPECT_TRUE(testkit::Exists(dir + "/tls/web.key"));

  // The next run loads the same pair: browsers told to trust it still do.
  Start(Cfg(web + std::string(kWebUser)));
  ASSERT_TRUE(logs.WaitFor("msg=\"web API listening\"", 2)) << logs.Text();
  Stop();
  const std::string loaded = "level=INFO msg=\"web: certificate\"";
  EXPECT_EQ(logs.Count(made), 1u);
  EXPECT_EQ(AttrOf(logs.Text(), loaded, "sha256"), first) << logs.Text();
}

TEST_F(RunTest, WithoutTLSOrWithoutAListenerNoCertificateIsTouched) {
  Start(Cfg(
      fmt::format("web:\n  listen: 127.0.0.1:0\n  tls: false\n  cert: {0}/tls/web.crt\n  key: {0}/tls/web.key\n", dir) +
      std::string(kWebUser)));
  ASSERT_TRUE(logs.WaitFor("msg=\"web API listening\" url=http://127.0.0.1:")) << logs.Text();
  Stop();
  EXPECT_FALSE(testkit::Exists(dir + "/tls")) << "no certificate files touched";

  Start(Cfg(fmt::format("web:\n  listen: \"off\"\n  cert: {0}/tls/web.crt\n  key: {0}/tls/web.key\n", dir) +
            std::string(kWebUser)));
  ASSERT_TRUE(logs.WaitFor("msg=\"tovanel starting\"", 2)) << logs.Text();
  Stop();
  EXPECT_EQ(logs.Count("web API listening"), 1u) << "only the first run's";
  EXPECT_FALSE(testkit::Exists(dir + "/tls"));
}

TEST_F(RunTest, AKeyWithoutItsCertificateEndsTheRun) {
  ASSERT_FALSE(base::EnsureDir(dir + "/tls", 0750));
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/tls/web.key", "key", 0600));
  Start(Cfg(fmt::format("web:\n  listen: 127.0.0.1:0\n  cert: {0}/tls/web.crt\n  key: {0}/tls/web.key\n", dir) +
            std::string(kWebUser)));
  run.join();
  ASSERT_TRUE(runErr);
  EXPECT_EQ(runErr.Message(), fmt::format("web: tls: need both {0}/tls/web.crt and {0}/tls/web.key (or neither, to "
                                          "generate them)",
                                          dir));
  runErr = {};
  EXPECT_FALSE(testkit::Exists(dir + "/tls/web.crt"));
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
  lasting->Startup->Choose(w->ID);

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
  EXPECT_TRUE(store.Active().second);  // still switched: the next start asks
}

// The run's locks, once they protect apps, keep an app's write to a locked
// strip from the console; a write beside it gets through.
TEST_F(RunTest, AnAppsWriteToALockedStripNeverReachesTheConsole) {
  auto console = wingsim::TestConsole::Start();
  ASSERT_TRUE(console) << console.error().Message();
  osc = (*console)->OSCPort();
  native = (*console)->DiscoveryPort();
  config::Config cfg = Cfg("admin:\n  listen: \"off\"\nproxy:\n  answer_discovery: false\n");
  cfg.Console.Host = "127.0.0.1";
  app::Built built = StartBuilt(cfg);
  ASSERT_TRUE(built.Core && built.Core->Locks) << logs.Text();
  ASSERT_FALSE(built.Core->Locks->Add(locks::Lock{.Target = "/ch/40", .Reason = "house feed"}).second);
  ASSERT_FALSE(built.Core->Locks->SetProtectApps(true));
  auto fader = [&](const std::string& path) {
    auto leaf = (*console)->Sim().Leaf(path);
    if (!leaf) return std::string("<none>");
    osc::Message m = leaf->Message(path);
    return m.Args.empty() ? std::string("<none>") : osc::ValueText(m.Args.front());
  };
  const std::string locked_before = fader("/ch/40/fdr"), free_before = fader("/ch/39/fdr");
  ASSERT_EQ(locked_before, free_before);

  auto app = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(app);
  auto listener = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", osc));
  auto locked = osc::New("/ch/40/fdr", 0.125f)->Encode();
  auto free = osc::New("/ch/39/fdr", 0.125f)->Encode();
  ASSERT_TRUE(locked && free);
  // Sent in this order, one after the other, until the free one lands: the
  // locked one went first every time.
  ASSERT_TRUE(testkit::Eventually([&] {
    if (app->SendTo(*locked, listener) || app->SendTo(*free, listener)) return false;
    return fader("/ch/39/fdr") != free_before;
  })) << logs.Text();
  EXPECT_EQ(fader("/ch/40/fdr"), locked_before);
}

TEST_F(RunTest, AVirtualConsoleLeftMarkedIsAskedAboutBeforeTheRunConnects) {
  virtualwing::Store store(dir + "/virtual");
  wingsim::Snapshot snap = SmallConsole();
  auto w = store.Create({.Name = "Sunday", .Snapshot = &snap});
  ASSERT_TRUE(w) << w.error().Message();
  ASSERT_FALSE(store.SetActive({.ID = w->ID, .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}}));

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
  Start(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
  Stop();  // no error
  EXPECT_EQ(logs.Count("virtual WING: startup choice"), 0u);
  EXPECT_EQ(logs.Count("discovery responder listening"), 0u);
  EXPECT_TRUE(store.Active().second);  // asked again at the next start
}

// The journal's file is read beside the start: the pages answer before it
// is read, and what needs the journal is held with a sentence until it is.
// The file here is a pipe that holds the read until the test writes it.
TEST_F(RunTest, TheFirstAnswersDontWaitForTheJournal) {
  const std::string journal = dir + "/journal.jsonl";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0640), 0);
  // Should the test end early, the pipe's end lets the read finish.
  struct Unblock {
    const std::string& path;
    ~Unblock() {
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  } unblock{journal};
  Start(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  auto admin = AdminListening();
  ASSERT_TRUE(admin) << logs.Text();
  auto c = httpd::TestClient::Dial(*admin);
  ASSERT_TRUE(c);
  auto health = c->Do("GET", "/api/health");
  ASSERT_TRUE(health) << health.error().Message();
  EXPECT_EQ(health->Status, 200);
  auto held = c->Do("GET", "/api/changes/recent");
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(held->Status, 503);
  EXPECT_EQ(base::ParseJSON(held->Body).value_or(base::Json()),
            (base::Json{{"error", "Still reading the undo history (0%)…"}, {"percent", 0}, {"reading", true}}));

  {
    const std::string line =
        R"({"id":1,"time":"2026-01-01T10:00:00Z","actor":"ana","reason":"kick up","changes":[]})"
        "\n";
    int fd = ::open(journal.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  ASSERT_TRUE(logs.WaitFor("msg=\"assistant: journal read\"")) << logs.Text();
  auto recent = c->Do("GET", "/api/changes/recent");
  ASSERT_TRUE(recent) << recent.error().Message();
  ASSERT_EQ(recent->Status, 200) << recent->Body;
  // (A pipe can't be read back at an entry's place: the id is what shows.)
  EXPECT_NE(recent->Body.find("\"id\":1"), std::string::npos) << recent->Body;
}

TEST_F(RunTest, AShowOpensThroughItsPagesAndReadsItsConsole) {
  std::filesystem::create_directories(dir + "/planning/shows/gala");
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/planning/shows/gala/show.json",
                                     R"({"id":"gala","name":"Gala","date":"2026-10-04"})", 0640));
  ASSERT_FALSE(SmallConsole().Save(dir + "/planning/shows/gala/console.json.gz"));
  Start(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  auto admin = AdminListening();
  ASSERT_TRUE(admin) << logs.Text();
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
  // The live console, where nobody answers, is another matter (its read
  // gives up after its attempts, which may take longer than the show's).
  EXPECT_TRUE(testkit::Eventually(
      [&] {
        r = c->Do("GET", "/api/state");
        return r && r->Body.find("\"last_error\":\"/: no reply\"") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << (r ? r->Body : r.error().Message());

  r = c->Do("GET", "/plan/nosuch/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 404) << r->Body;
  Stop();
  EXPECT_THAT(base::ReadFile(dir + "/planning/state.json").value_or(""), ::testing::HasSubstr("\"gala\""));
}

// A run started from a file: its settings pages read that file, and a save
// is answered in full over the wire before the run ends to restart.
TEST_F(RunTest, ASaveFromTheSettingsPageIsAnsweredThenRestartsTheRun) {
  const std::string path = dir + "/config.yaml";
  const std::string text = fmt::format(
      "proxy:\n  name: Before\nconsole:\n  host: 127.0.0.3\n  osc_port: {}\n  native_port: {}\n"
      "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
      "admin:\n  listen: \"127.0.0.1:0\"\nmeters:\n  enabled: false\n",
      osc, native);
  ASSERT_FALSE(base::WriteFileAtomic(path, text, 0600));
  auto cfg = config::Load(path);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  app::Built built = StartBuilt(*cfg);
  ASSERT_TRUE(built.Admin) << logs.Text();
  ASSERT_TRUE(built.Web);
  ASSERT_TRUE(built.Web->Settings->Store);
  EXPECT_EQ(built.Web->Settings->Store->Path, path);
  // The admin login and the settings' passwords derive through the run's one
  // gate.
  ASSERT_TRUE(built.Web->Gate);
  EXPECT_EQ(built.Web->Settings->Store->Gate, built.Web->Gate);
  EXPECT_EQ(built.Admin->Login.Gate, built.Web->Gate);
  // Show mode follows the stage's rack lock, unlocked here.
  ASSERT_TRUE(built.Web->Updates->RackLocked);
  EXPECT_FALSE(built.Web->Updates->RackLocked());

  auto admin = AdminListening();
  ASSERT_TRUE(admin) << logs.Text();
  auto c = httpd::TestClient::Dial(*admin);
  ASSERT_TRUE(c);
  auto r = c->Do("GET", "/api/settings");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Status, 200) << r->Body;
  auto read = base::ParseJSON(r->Body);
  ASSERT_TRUE(read);
  base::Json edit = (*read)["settings"];
  edit["proxy"]["name"] = "After";
  base::Json body = base::Json::object();
  body["settings"] = edit;
  body["rev"] = (*read)["rev"];
  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  r = c->Do("POST", "/api/settings/save", json, body.dump());
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Status, 200) << r->Body;
  EXPECT_THAT(r->Body, ::testing::HasSubstr("\"restarting\":true"));

  run.join();  // ends by itself
  EXPECT_TRUE(base::Is(runErr, app::ErrRestart)) << runErr.Message();
  runErr = {};
  auto now = config::Load(path);
  ASSERT_TRUE(now) << now.error().Message();
  EXPECT_EQ(now->Proxy.Name, "After");
}

TEST_F(RunTest, TheLiveServerAndTheShowsShareTheRunsStores) {
  for (const char* id : {"gala", "sunday"}) {
    std::filesystem::create_directories(dir + "/planning/shows/" + id);
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/planning/shows/" + id + "/show.json",
                                       fmt::format(R"({{"id":"{}","name":"{}","date":"2026-10-04"}})", id, id), 0640));
    ASSERT_FALSE(SmallConsole().Save(dir + "/planning/shows/" + id + "/console.json.gz"));
  }
  app::Built built = StartBuilt(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  ASSERT_TRUE(built.Admin) << logs.Text();
  ASSERT_TRUE(built.Web);
  std::shared_ptr<pairing::Store> pairings = built.Web->Phones->Pairings;
  ASSERT_TRUE(pairings);
  ASSERT_TRUE(built.Web->Cloud->Handoffs);
  EXPECT_EQ(pairings->File, dir + "/phones.json");
  EXPECT_EQ(built.Web->Cloud->Handoffs->File, dir + "/handoffs.json");
  ASSERT_TRUE(logs.WaitFor("msg=\"admin UI listening\"")) << logs.Text();
  std::string text = logs.Text();
  size_t at = text.find("url=http://") + 11;
  auto admin = base::Endpoint::Parse(text.substr(at, text.find('/', at) - at));
  ASSERT_TRUE(admin) << text;
  auto c = httpd::TestClient::Dial(*admin);
  ASSERT_TRUE(c);

  // The library and the source types answer from the run's record.
  for (const char* path : {"/api/library", "/api/sourcetypes"}) {
    auto r = c->Do("GET", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200) << path << ": " << r->Body;
  }

  // Two shows' servers and the live one: one pairing store. A code made
  // on the run and claimed shows on every server's pairing page.
  for (const char* id : {"gala", "sunday"}) {
    auto r = c->Do("GET", fmt::format("/plan/{}/", id));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Status, 200) << r->Body;
    ASSERT_TRUE(built.Plans->SessionServer(id)) << id;
  }
  // Two hours, not the night: the same length whatever hour the test runs
  // at.
  auto code = pairings->NewFor("band", base::Now().Add(std::chrono::hours(2)), "Sam", "Nora");
  ASSERT_TRUE(code) << code.error().Message();
  auto pairPage = [&](const std::string& at) {
    auto r = c->Do("GET", at + "/api/pair");
    EXPECT_TRUE(r) << at;
    if (!r) return base::Json();
    EXPECT_EQ(r->Status, 200) << at << ": " << r->Body;
    return base::ParseJSON(r->Body).value_or(base::Json());
  };
  for (const std::string at : {"", "/plan/gala", "/plan/sunday"}) {
    base::Json page = pairPage(at);
    ASSERT_EQ(page["codes"].size(), 1u) << at << ": " << page.dump();
    EXPECT_EQ(page["codes"][0].value("code", ""), code->Code) << at;
  }
  ASSERT_TRUE(pairings->Claim(code->Code, std::string(40, 'p'), "127.0.0.1"));
  for (const std::string at : {"", "/plan/gala", "/plan/sunday"}) {
    base::Json page = pairPage(at);
    ASSERT_EQ(page["phones"].size(), 1u) << at << ": " << page.dump();
    EXPECT_EQ(page["phones"][0].value("for", ""), "Nora") << at;
  }
  EXPECT_EQ(built.Plans->SessionServer("nosuch"), nullptr);
  Stop();
  EXPECT_EQ(std::filesystem::status(dir + "/phones.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

using testkit::ScopedEnv;

TEST_F(RunTest, TheLiveServerPlansShowsAndKeepsVirtualConsoles) {
  // A console that answers, for the rig profile to capture.
  wingsim::TestConsole::Options opts;
  opts.Native = true;
  auto console = wingsim::TestConsole::Start(std::move(opts));
  ASSERT_TRUE(console) << console.error().Message();
  osc = (*console)->OSCPort();
  native = (*console)->DiscoveryPort();
  // The simulator answers discovery at the console's port itself.
  config::Config cfg = Cfg("admin:\n  listen: \"127.0.0.1:0\"\nproxy:\n  answer_discovery: false\n");
  cfg.Console.Host = "127.0.0.1";
  app::Built built = StartBuilt(cfg);
  ASSERT_TRUE(built.Admin) << logs.Text();
  std::shared_ptr<planning::Manager> plan = built.Admin->Planning;
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->Status().Available) << plan->Status().Reason;
  EXPECT_EQ(plan->Status().Mode, "live");

  // A rig profile captured from the live console, and a show made from it.
  ASSERT_FALSE(plan->CaptureProfileFrom("Main rig", ""));
  plan->WaitJobs();
  planning::Status st = plan->Status();
  ASSERT_EQ(st.Profiles.size(), 1u) << st.Capture.Error;
  EXPECT_EQ(st.Capture.Done, st.Profiles[0].ID);
  EXPECT_EQ(st.Profiles[0].Source, "captured");
  auto show = plan->CreateShow({.Name = "Gala", .Date = "2026-10-04", .From = "profile", .Source = st.Profiles[0].ID});
  ASSERT_TRUE(show) << show.error().Message();
  ASSERT_EQ(plan->Status().Shows.size(), 1u);
  // Opened next to the live console, with its own simulated console.
  base::Error opened = plan->Open(show->ID);
  ASSERT_FALSE(opened) << opened.Message();
  EXPECT_TRUE(logs.WaitFor("msg=\"planning: a show is open next to the live console\" show=" + show->ID))
      << logs.Text();
  ASSERT_EQ(plan->Status().Sessions.size(), 1u);
  EXPECT_EQ(plan->Status().Sessions[0].ID, show->ID);
  ASSERT_FALSE(plan->Close(show->ID));
  EXPECT_TRUE(plan->Status().Sessions.empty());

  // Virtual consoles: one made blank, then switched to, which restarts the
  // run on it.
  std::shared_ptr<virtualwing::Manager> virt = built.Web->Banners->Virtual;
  ASSERT_TRUE(virt);
  EXPECT_TRUE(virt->Status().Available) << virt->Status().Reason;
  auto blank = virt->Blank("Sunday", "wing-rack", {});
  ASSERT_TRUE(blank) << blank.error().Message();
  ASSERT_EQ(virt->Status().Wings.size(), 1u);
  EXPECT_EQ(virt->Status().Wings[0].Name, "Sunday");
  ASSERT_FALSE(virt->SwitchTo(blank->ID));
  run.join();
  EXPECT_TRUE(base::Is(runErr, ErrRestart)) << runErr.Message();
  runErr = {};
  virtualwing::Store store(dir + "/virtual");
  EXPECT_EQ(store.Active().first.ID, blank->ID);
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

TEST_F(RunTest, TheLiveServerReadsRunSheetsWithTheAssistantsKeyAndModel) {
  config::Config cfg = Cfg("admin:\n  listen: \"127.0.0.1:0\"\n");
  cfg.Assistant.AnthropicKey = "sk-of-this-test";
  cfg.Assistant.Model = "claude-opus-5";
  app::Built built = StartBuilt(cfg);
  ASSERT_TRUE(built.Admin) << logs.Text();
  const auto* reader = dynamic_cast<const claude::RundownReader*>(built.RundownReader.get());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->Ready());
  ASSERT_TRUE(reader->Client);
  EXPECT_EQ(reader->Client->Key, "sk-of-this-test");
  EXPECT_EQ(reader->Client->Model, "claude-opus-5");
  // Pasted text is read here and now; nothing goes to the service.
  auto drafts = reader->Split(base::Context(), {.Text = "9:30 Welcome (the pastor) - lights down"});
  ASSERT_TRUE(drafts) << drafts.error().Message();
  EXPECT_EQ(*drafts, (std::vector<cues::Draft>{{"Welcome", "the pastor; lights down", "09:30"}}));
  Stop();
  EXPECT_THAT(logs.Text(), ::testing::Not(::testing::HasSubstr("sk-of-this-test")));
}

TEST_F(RunTest, AnUpdateSignedByTheTrustedKeyIsCheckedAndHandedToTheMacAppThere) {
  // The update service on loopback: a feed signed by a key of this test's
  // own, its release, and the download.
  updates::testing::KeyPair key("test-1");
  const std::string app = "Tovanel 9.0.0 for Mac, zipped";
  const std::string sha = Sha256Hex(app);
  auto listener = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(listener);
  const std::string base = "http://" + listener->LocalEndpoint().String();
  base::Json doc{{"version", "9.0.0"},
                 {"url", base + "/Tovanel-9.0.0.zip"},
                 {"sha256", sha},
                 {"size", static_cast<int64_t>(app.size())},
                 {"minimumMacOS", "13.0"},
                 {"notes", "Faster pages"},
                 {"signature", key.SignArtifact("9.0.0", sha)},
                 {"keyId", key.ID()}};
  const std::string feed = doc.dump();
  std::string sig = key.SigFile(feed);
  std::mutex sig_mu;
  httpd::Server service;
  service.Handler = [&](httpd::ResponseWriter& w, httpd::Request& r) {
    std::string body;
    if (r.Path == "/latest.json") {
      body = feed;
    } else if (r.Path == "/latest.json.sig") {
      std::lock_guard lock(sig_mu);
      body = sig;
    } else if (r.Path == "/releases.json") {
      body = "[]";
    } else if (r.Path == "/Tovanel-9.0.0.zip") {
      body = app;
    } else {
      w.WriteHeader(404);
      return;
    }
    w.WriteHeader(200);
    (void)w.Write(body);
  };
  std::jthread serving([&](std::stop_token st) { (void)service.Serve(*listener, st); });

  ScopedEnv feedAt("TOVANEL_UPDATE_FEED", base + "/latest.json");
  ScopedEnv releases("TOVANEL_UPDATE_RELEASES", base + "/releases.json");
  ScopedEnv trusted("TOVANEL_UPDATE_KEY", key.ID() + " " + key.Public().Public);
  ScopedEnv macApp("TOVANEL_APP_KEY", "mac-app-key-of-this-test");
  app::Built built = StartBuilt(Cfg("admin:\n  listen: \"127.0.0.1:0\"\n"));
  ASSERT_TRUE(built.Admin) << logs.Text();
  std::shared_ptr<updates::Manager> upd = built.Web->Updates->Manager;
  ASSERT_TRUE(upd);

  // The feed is fetched and its signature holds.
  std::stop_source stop;
  ASSERT_FALSE(upd->Check(stop.get_token())) << upd->View("").LastError;
  updates::View v = upd->View("");
  EXPECT_TRUE(v.Available);
  EXPECT_EQ(v.Latest, "9.0.0");
#if defined(__APPLE__)
  EXPECT_EQ(v.Mode, "mac-app");
  // The app asks; once it is seen the install can start, and its order
  // names the download and its signature.
  EXPECT_FALSE(upd->MacPoll());
  ASSERT_FALSE(upd->InstallNow(true, false));
  auto order = upd->MacPoll();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->Version, "9.0.0");
  EXPECT_EQ(order->URL, base + "/Tovanel-9.0.0.zip");
  EXPECT_EQ(order->SHA256, sha);
  EXPECT_EQ(order->KeyID, key.ID());
  // The app downloads it and checks it against the same key.
  updates::Client c;
  c.Keys = *updates::KeysFrom(key.ID() + " " + key.Public().Public);
  updates::Asset asset{order->URL, order->SHA256, order->Size, order->Signature, order->KeyID};
  ASSERT_FALSE(c.VerifyAsset(order->Version, asset));
  ASSERT_FALSE(c.Download(stop.get_token(), asset, dir + "/Tovanel-9.0.0.zip", std::chrono::minutes(1)));
  EXPECT_EQ(base::ReadFile(dir + "/Tovanel-9.0.0.zip").value_or(""), app);
  ASSERT_FALSE(upd->MacResult("9.0.0", "installing", ""));
  ASSERT_TRUE(upd->View("").Install);
  EXPECT_EQ(upd->View("").Install->State, "installing");

#else
  // The desktop app's own engine from a build folder on Linux is updated
  // by hand, as Linux updates one: no order for an app, no Mac words.
  EXPECT_EQ(v.Mode, "");
  EXPECT_FALSE(upd->MacPoll());
  for (const auto& drop : updates::Drops(v.Mode)) EXPECT_EQ(drop.find("Mac"), std::string::npos) << drop;
#endif

  // A feed signed by any other key is refused.
  {
    std::lock_guard lock(sig_mu);
    sig = updates::testing::KeyPair("test-1").SigFile(feed);
  }
  base::Error refused = upd->Check(stop.get_token());
  EXPECT_TRUE(base::Is(refused, updates::ErrUnsigned)) << refused.Message();
  Stop();
}

}  // namespace
}  // namespace tovanel::app
