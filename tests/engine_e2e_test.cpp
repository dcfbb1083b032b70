// The built engine against the console simulator on loopback: it reads the
// whole console, takes the first backup, relays OSC and native clients under
// the access policy, serves its pages and event stream, and a stop signal
// ends it quickly with every log line written. Its stage pages work as a
// user gets them: presets saved into the source types, the floorplan in the
// units and the first connect in the words of the edition chosen, the
// console remembered, inputs assigned to a stage box put on the floorplan,
// the talent library, and the people the first connect found remembered
// by role.

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/httpd/testclient.h"
#include "internal/osc/osc.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"
#include "tests/process.h"

namespace tovanel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using testproc::kEngine;

// The engine's update check goes to a closed port on this machine, never to
// the update service.
const std::string kClosedFeed = "TOVANEL_UPDATE_FEED=http://127.0.0.1:9/latest.json";


// One OSC app: a socket of its own, asking and waiting for the answer.
class OSCApp {
 public:
  explicit OSCApp(base::Endpoint relay) : relay_(relay) {
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(s) << s.error().Message();
    sock_ = std::move(*s);
  }
  void Send(const osc::Message& m) {
    auto bytes = m.Encode();
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(sock_.SendTo(*bytes, relay_));
  }
  // The next message at address, skipping others (change events).
  std::optional<osc::Message> Next(std::string_view address, base::Duration timeout = 10s) {
    base::Deadline end(timeout);
    std::array<std::byte, 65536> buf;
    while (!end.Expired()) {
      auto got = sock_.RecvFrom(buf, std::stop_token(), end.Remaining());
      if (!got) return std::nullopt;
      auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
      if (m && m->Address == address) return *m;
    }
    return std::nullopt;
  }
  std::optional<osc::Message> Ask(const osc::Message& m, base::Duration timeout = 10s) {
    return Ask(m, m.Address, timeout);
  }
  // Asks and waits for the answer at another address (the identity comes at "/*").
  std::optional<osc::Message> Ask(const osc::Message& m, std::string_view answer, base::Duration timeout) {
    Send(m);
    return Next(answer, timeout);
  }

 private:
  base::Endpoint relay_;
  base::UdpSocket sock_;
};

std::string Text(const osc::Message& m) { return m.String(); }

// The simulator on 127.0.0.1, with the native protocol on its discovery
// port as a console has it, and the engine's files in a folder of the
// test's own.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(c) << c.error().Message();
    console = std::move(*c);
    // The engine binds its admin port itself: one on a loopback host of this
    // test's own, where nothing else takes it.
    auto own = testkit::OwnHostPorts(1);
    ASSERT_EQ(own.Ports.size(), 1u);
    host = own.Host;
    admin = own.Host.WithPort(own.Ports[0]);
  }
  std::string Path(std::string_view rel) const { return tmp.Path(rel); }

  // One request to the engine's pages; the answer's JSON, or null.
  base::Json Ask(std::string_view method, std::string_view target, const base::Json& body = nullptr,
                 int want = 200) {
    auto web = httpd::TestClient::Dial(admin);
    EXPECT_TRUE(web) << web.error().Message();
    if (!web) return nullptr;
    httpd::Headers h;
    std::string text;
    if (!body.is_null()) {
      h.Set("Content-Type", "application/json");
      text = body.dump();
    }
    auto r = web->Do(method, target, h, text);
    EXPECT_TRUE(r) << r.error().Message();
    if (!r) return nullptr;
    EXPECT_EQ(r->Status, want) << method << " " << target << ": " << r->Body;
    return base::ParseJSON(r->Body).value_or(base::Json());
  }

  testkit::TempDir tmp{"engine-e2e"};
  std::string dir = tmp.Dir();
  std::unique_ptr<wingsim::TestConsole> console;
  base::Endpoint host;  // this test's own loopback host
  base::Endpoint admin;
};

// Parameter: the stop signal the run ends with.
class EngineE2E : public EngineTest, public ::testing::WithParamInterface<int> {
 protected:
  // The engine's listener on 127.0.0.2 at the console's ports, as a real
  // installation has them on another address.
  std::string Config() const {
    return fmt::format(
        "proxy:\n  name: E2E Stage\n  answer_discovery: false\n"
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "listeners:\n"
        "  - name: foh\n    address: 127.0.0.2\n    allow: [127.0.0.0/8]\n    virtual_name: FOH Rack\n"
        "admin:\n  listen: {}\n"
        "meters:\n  enabled: false\n"
        "connection_log: logs/connections.jsonl\n"
        "audit_log: logs/audit.jsonl\n",
        console->OSCPort(), console->DiscoveryPort(), admin.String());
  }
};

std::vector<base::Json> JSONLines(const std::string& text) {
  std::vector<base::Json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto j = base::ParseJSON(line);
    EXPECT_TRUE(j) << line;
    if (j) out.push_back(*j);
  }
  return out;
}

// Waits until done() holds, looking again at every write in the folder;
// whether it held before the timeout.
bool WaitForWrites(const std::string& folder, const std::function<bool()>& done, base::Duration timeout) {
  int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
  base::Deadline end(timeout);
  bool held = done();
  while (!held && !end.Expired()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[4096];
      [[maybe_unused]] ssize_t drained = ::read(fd, buf, sizeof buf);
    }
    held = done();
  }
  ::close(fd);
  return held;
}

TEST_P(EngineE2E, ServesTheConsoleAndStopsCleanly) {
  ASSERT_FALSE(base::WriteFileAtomic(Path("config.yaml"), Config(), 0644));
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir});

  // The first full read of the console.
  auto log = testproc::WaitForText(Path("engine.log"), "msg=\"state: read complete\"", 120s);
  ASSERT_TRUE(log) << testproc::ReadText(Path("engine.log"));
  EXPECT_THAT(*log, HasSubstr("msg=\"tovanel starting\" version="));
  EXPECT_THAT(*log, HasSubstr("msg=listener name=foh address=127.0.0.2 virtual_name=\"FOH Rack\" "
                              "default_role=operator allow=[127.0.0.0/8] planning=false"));

  // The first automatic backup of the console as it was before Tovanel.
  std::string backups = Path("backups");
  auto backupFiles = [&] {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(backups, ec)) {
      if (e.path().extension() == ".json") files.push_back(e.path().string());
    }
    return files;
  };
  ASSERT_TRUE(testproc::WaitUntil({dir, backups}, [&] { return !backupFiles().empty(); }, 120s))
      << testproc::ReadText(Path("engine.log"));
  std::string backup = testproc::ReadText(backupFiles().front());
  EXPECT_THAT(backup, HasSubstr("\"name\":\"Before Tovanel, "));

  // An OSC app through the relay.
  OSCApp app(*base::Endpoint::Parse("127.0.0.2:" + std::to_string(console->OSCPort())));
  std::optional<osc::Message> who;
  for (int i = 0; i < 20 && !(who && Text(*who).find("FOH Rack") != std::string::npos); ++i) {
    who = app.Ask(osc::Message{"/?", "", {}}, "/*", 2s);
  }
  ASSERT_TRUE(who) << "no identity";
  EXPECT_THAT(Text(*who), HasSubstr(",127.0.0.2,FOH Rack,"));
  auto wrote = [&] { app.Send(osc::Message{"/ch/1/fdr", "f", {-10.0f}}); };
  wrote();
  auto fader = app.Ask(osc::Message{"/ch/1/fdr", "", {}});
  ASSERT_TRUE(fader);
  EXPECT_THAT(Text(*fader), HasSubstr("-10"));
  auto trigger = app.Ask(osc::Message{"/proxy/macro/go", "", {}});
  ASSERT_TRUE(trigger);
  // The triggers answer: no macro has been saved yet.
  osc::Message reply{"/proxy/macro/go", "s", {std::string("error: the end of the cue list: choose a macro to go next")}};
  EXPECT_EQ(Text(*trigger), Text(reply));

  // A native client (WING Edit) through the other relay stays connected.
  auto native = base::TcpConn::Connect(
      *base::Endpoint::Parse("127.0.0.2:" + std::to_string(console->DiscoveryPort())), 5s, std::stop_token());
  ASSERT_TRUE(native) << native.error().Message();

  // The pages: health, the monitor's status, the state pages, the event stream.
  auto web = httpd::TestClient::Dial(admin);
  ASSERT_TRUE(web) << web.error().Message();
  auto health = web->Do("GET", "/api/health");
  ASSERT_TRUE(health) << health.error().Message();
  EXPECT_EQ(health->Status, 200);
  auto status = web->Do("GET", "/api/status");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->Status, 200) << status->Body;
  auto st = base::ParseJSON(status->Body);
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["proxy"]["name"], "E2E Stage");
  EXPECT_EQ((*st)["console"]["reachable"], true);
  EXPECT_EQ((*st)["listeners"][0]["name"], "foh");
  bool oscSession = false;
  for (const auto& s : (*st)["sessions"]) oscSession = oscSession || s["listener"] == "foh/osc";
  EXPECT_TRUE(oscSession) << status->Body;
  auto state = web->Do("GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Status, 200) << state->Body;
  auto values = web->Do("GET", "/api/state/values");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->Status, 200);
  EXPECT_THAT(values->Body, HasSubstr("\"/ch/1/fdr\""));

  auto events = httpd::TestClient::Dial(admin);
  ASSERT_TRUE(events);
  ASSERT_FALSE(events->Send("GET", "/api/events"));
  auto head = events->ReadHeader();
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->Status, 200);
  auto first = events->NextEvent();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(first->Name.empty());

  // A request whose body is still coming: its handler reads the body (the
  // engine asks for it with 100 Continue), and the body never completes.
  auto post = base::TcpConn::Connect(admin, 5s, std::stop_token());
  ASSERT_TRUE(post) << post.error().Message();
  ASSERT_FALSE(post->WriteAll(fmt::format("POST /api/units HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\n"
                                          "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
                                          admin.String()),
                              std::stop_token(), 5s));
  auto readUntil = [&](std::string_view want) {
    std::string got;
    std::array<char, 4096> buf;
    while (got.find(want) == std::string::npos) {
      auto n = post->ReadSome(buf, std::stop_token(), 30s);
      if (!n || *n == 0) break;
      got.append(buf.data(), *n);
    }
    return got;
  };
  ASSERT_THAT(readUntil("\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 100 Continue\r\n"));
  ASSERT_FALSE(post->WriteAll(std::string_view("{\"units\": \"f"), std::stop_token(), 5s));

  // A stop with every kind of client connected: quick, clean, complete.
  // Timed from the signal to the process's end (its pidfd), nothing else.
  auto asked = std::chrono::steady_clock::now();
  engine.Signal(GetParam());
  auto code = engine.Wait(30s);
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(code) << "the engine didn't stop";
  auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  RecordProperty("stop_ms", std::to_string(tookMs));
  EXPECT_EQ(*code, 0);
  EXPECT_LT(took, 2s) << "stopping took " << tookMs << " ms";
  std::string all = testproc::ReadText(Path("engine.log"));
  size_t stopped = 0;
  for (size_t at = all.find("msg=\"tovanel stopped\""); at != std::string::npos;
       at = all.find("msg=\"tovanel stopped\"", at + 1)) {
    ++stopped;
  }
  EXPECT_EQ(stopped, 1u) << all;
  EXPECT_THAT(all, ::testing::Not(HasSubstr("level=ERROR")));
  // The body that never completed was cut at the stop, and the handler
  // still answered, in the time answers being written are given.
  EXPECT_THAT(readUntil("\n\n\n"), ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));

  // Every session made it into the connection log, the write into the audit log.
  auto connections = JSONLines(testproc::ReadText(Path("logs/connections.jsonl")));
  bool oscEnded = false, nativeEnded = false;
  for (const auto& c : connections) {
    if (c["listener"] == "foh/osc" && c.value("reason", "") == "proxy stopped") oscEnded = true;
    if (c["listener"] == "foh") nativeEnded = true;
  }
  EXPECT_TRUE(oscEnded) << testproc::ReadText(Path("logs/connections.jsonl"));
  EXPECT_TRUE(nativeEnded) << testproc::ReadText(Path("logs/connections.jsonl"));
  auto audit = JSONLines(testproc::ReadText(Path("logs/audit.jsonl")));
  bool writeAudited = false;
  for (const auto& a : audit) {
    writeAudited = writeAudited || (a["event"] == "osc" && a.value("address", "") == "/ch/1/fdr" &&
                                    a["verdict"] == "allowed");
  }
  EXPECT_TRUE(writeAudited) << testproc::ReadText(Path("logs/audit.jsonl"));
}

// The engine with a band on stage, for its stage pages.
class EngineStage : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
  - name: Ben
    role: bass
    position: {x_m: -2, y_m: 3}
    sources: [{name: Bass, kind: di, port: A.4-5, channel: 2, stereo: true}]
)",
                                       0644));
    ASSERT_FALSE(base::WriteFileAtomic(
        Path("config.yaml"),
        fmt::format("proxy:\n  name: E2E Stage\n  answer_discovery: false\n"
                    "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                    "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
                    "admin:\n  listen: {}\n"
                    "meters:\n  enabled: false\n"
                    "band:\n  file: band.yaml\n"
                    "ui:\n  units: m\n",
                    console->OSCPort(), console->DiscoveryPort(), host.Address(), admin.String()),
        0644));
  }
};

TEST_F(EngineStage, TheStagePagesWorkAsAUserGetsThem) {
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir});
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"state: read complete\"", 120s))
      << testproc::ReadText(Path("engine.log"));

  // A channel's treatment saved as a preset lands in the source types.
  base::Json saved = Ask("POST", "/api/stage/treatment/save", {{"path", "/ch/1"}, {"name", "Warm"}});
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["preset"]["name"], "Warm");
  EXPECT_THAT(testproc::ReadText(Path("source-types.json")), HasSubstr("\"Warm\""));

  // The first connect speaks the edition chosen on the pages, at once.
  EXPECT_EQ(Ask("GET", "/api/discover")["band_label"], "Your band's name");
  Ask("POST", "/api/edition", {{"edition", "church"}});
  EXPECT_EQ(Ask("GET", "/api/discover")["band_label"], "Your church's name");

  // A stage box put on a venue's floorplan takes the inputs nearest to it;
  // the floorplan is in the configured metres, then in the feet chosen.
  Ask("POST", "/api/venues", {{"name", "Hall"}});
  base::Json drop = Ask("POST", "/api/stage/floorplan/drop",
                        {{"label", "A1"}, {"port", "A"}, {"chain", 1}, {"model", "SD16"}, {"first", 1}, {"last", 16},
                         {"at", {{"x", 0.5}, {"y", 0.2}}}});
  ASSERT_TRUE(drop["assigned"].is_object()) << drop.dump();
  EXPECT_EQ(drop["assigned"]["basis"], "floorplan");
  ASSERT_EQ(drop["assigned"]["moves"].size(), 1u) << drop.dump();
  EXPECT_EQ(drop["assigned"]["moves"][0]["to"], "A.1-2");
  EXPECT_THAT(testproc::ReadText(Path("band.yaml")), HasSubstr("A.1-2"));
  EXPECT_EQ(Ask("GET", "/api/stage/floorplan")["floorplan"]["units"], "m");
  Ask("POST", "/api/units", {{"units", "ft"}});
  EXPECT_EQ(Ask("GET", "/api/stage/floorplan")["floorplan"]["units"], "ft");

  // The console is remembered once it answers.
  base::Json reach;
  ASSERT_TRUE(testkit::Eventually(
      [&] {
        reach = Ask("GET", "/api/stage/patchbay")["reach"];
        return reach["state"] == "answering";
      },
      30s))
      << reach.dump();
  auto records = base::ParseJSON(testproc::ReadText(Path("consoles.json")));
  ASSERT_TRUE(records && records->is_object() && !records->empty()) << testproc::ReadText(Path("consoles.json"));
  const base::Json& record = records->begin().value();
  EXPECT_EQ(record["host"], "127.0.0.1");
  EXPECT_EQ(record["hardware"], "wing-rack");
  EXPECT_TRUE(record.contains("last_seen"));

  // The talent library is there, with its built-in line-ups.
  base::Json library = Ask("GET", "/api/library");
  EXPECT_FALSE(library["bands"].empty()) << library.dump().substr(0, 400);
  EXPECT_THAT(testproc::ReadText(Path("engine.log")), ::testing::Not(HasSubstr("talent library unavailable")));

  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// Every route of the engine says what it touches, and the guards that read
// it hold on the running engine: a body far over its limit is answered, a
// handoff starts from the levels the console has, and from the mains at
// minus infinity only at a level the engineer chooses.
TEST_F(EngineStage, EveryRouteIsMarkedAndTheGuardsHold) {
  auto routes = testproc::Run({kEngine, "routes", "-marks", "-config", Path("config.yaml")},
                              {.Env = {kClosedFeed}, .Dir = dir});
  ASSERT_EQ(routes.Code, 0) << routes.Err;
  std::istringstream lines(routes.Out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_NE(line.substr(tab + 1), "unmarked") << line.substr(0, tab);
  }
  EXPECT_GT(count, 300);
  EXPECT_THAT(routes.Out, HasSubstr("POST /api/settings/save\tsettings\n"));
  EXPECT_THAT(routes.Out, HasSubstr("POST /api/handoff\tconsole secret live-links\n"));

  ASSERT_FALSE(console->Sim().Set("/main/1/fdr", osc::Value(-20.0f)));
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir});
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"state: read complete\"", 120s))
      << testproc::ReadText(Path("engine.log"));

  // 20 MiB to a route that reads a small body: 413, not a reset.
  {
    auto web = httpd::TestClient::Dial(admin);
    ASSERT_TRUE(web);
    httpd::Headers h;
    h.Set("Content-Type", "application/json");
    auto r = web->Do("POST", "/api/handoff", h, std::string(20 << 20, ' '));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Status, 413);
    EXPECT_EQ(r->Body, "http: request body too large\n");
  }

  auto fader = [&] {
    auto leaf = console->Sim().Leaf("/main/1/fdr");
    return leaf && !leaf->Args.empty() ? wingsim::TextOf(leaf->Args[0]) : std::string();
  };
  // The main's level of the volunteer's link, as the handoff file keeps it.
  auto mainLevel = [&](std::string_view who) {
    auto file = base::ParseJSON(testproc::ReadText(Path("handoffs.json"))).value_or(base::Json());
    const base::Json links = file.value("links", base::Json::object());
    for (const auto& [token, l] : links.items()) {
      if (l.value("name", "") != who) continue;
      const base::Json levels = l["grant"].value("levels", base::Json::array());
      for (const auto& lv : levels) {
        if (lv.value("path", "") == "/main/1/fdr") return lv;
      }
    }
    return base::Json();
  };
  // A handoff from the mains at -20 dB: the first Louder is 2 dB louder.
  base::Json made = Ask("POST", "/api/handoff", {{"volunteer", "Ana"}, {"main", true}}, 200);
  ASSERT_TRUE(made.contains("link")) << made.dump();
  EXPECT_EQ(mainLevel("Ana").value("base", 0.0), -20) << testproc::ReadText(Path("handoffs.json"));
  const std::string token = made["link"]["token"];
  Ask("POST", "/api/h/" + token + "/do", {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}, 200);
  EXPECT_TRUE(testproc::WaitUntil({dir}, [&] { return fader() == "-18.0"; }, 10s)) << fader();
  Ask("POST", "/api/handoff/takeback", base::Json::object(), 200);

  // From minus infinity the dialog's starting level is asked for.
  ASSERT_FALSE(console->Sim().Set("/main/1/fdr", osc::Value(-144.0f)));
  OSCApp app(*base::Endpoint::Parse(host.Address() + ":" + std::to_string(console->OSCPort())));
  app.Send(osc::Message{"/main/1/fdr", "f", {-144.0f}});
  ASSERT_TRUE(testproc::WaitUntil({dir}, [&] {
    return Ask("GET", "/api/handoff", nullptr, 200)["main"].value("off", false);
  }, 20s));
  base::Json off = Ask("POST", "/api/handoff", {{"volunteer", "Ben"}, {"main", true}}, 409);
  EXPECT_EQ(off["main_off"], true);
  EXPECT_EQ(off["error"], "The mains are at \u2212\u221e: from there the volunteer can't bring them up. Choose a "
                          "level for them to start from.");
  made = Ask("POST", "/api/handoff", {{"volunteer", "Ben"}, {"main", true}, {"main_start", -10}}, 200);
  ASSERT_TRUE(made.contains("link")) << made.dump();
  EXPECT_EQ(mainLevel("Ben").value("base", 0.0), -10) << testproc::ReadText(Path("handoffs.json"));

  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}


// Discovery answered on the console's native port, which the simulator on
// this machine holds as a console's discovery port: the engine runs on
// without discovery, its relays and pages working, and says why in its
// health and its log.
TEST_F(EngineTest, ADiscoveryPortInUseCostsDiscoveryAlone) {
  ASSERT_FALSE(base::WriteFileAtomic(
      Path("config.yaml"),
      fmt::format("console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                  "listeners:\n  - name: foh\n    address: 127.0.0.2\n    allow: [127.0.0.0/8]\n"
                  "    virtual_name: FOH Rack\n"
                  "admin:\n  listen: {}\n"
                  "meters:\n  enabled: false\n",
                  console->OSCPort(), console->DiscoveryPort(), admin.String()),
      0644));
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir});
  auto log = testproc::WaitForText(Path("engine.log"), "msg=\"discovery: can't listen", 120s);
  ASSERT_TRUE(log) << testproc::ReadText(Path("engine.log"));

  base::Json health;
  ASSERT_TRUE(testkit::Eventually([&] {
    auto web = httpd::TestClient::Dial(admin);
    if (!web) return false;
    auto r = web->Do("GET", "/api/health");
    if (!r || r->Status != 200) return false;
    health = base::ParseJSON(r->Body).value_or(base::Json());
    return true;
  }, 60s)) << testproc::ReadText(Path("engine.log"));
  ASSERT_TRUE(health.contains("warnings")) << health.dump();
  EXPECT_EQ(health["warnings"],
            base::Json::array({fmt::format("Apps can't find Tovanel on the network: UDP port {} is in use by another "
                                           "program on this computer. Close it (Tovanel tries the port again every "
                                           "half minute), or set proxy.answer_discovery to false in the settings.",
                                           console->DiscoveryPort())}));

  // The relay works.
  OSCApp app(*base::Endpoint::Parse("127.0.0.2:" + std::to_string(console->OSCPort())));
  std::optional<osc::Message> who;
  for (int i = 0; i < 20 && !(who && Text(*who).find("FOH Rack") != std::string::npos); ++i) {
    who = app.Ask(osc::Message{"/?", "", {}}, "/*", 2s);
  }
  ASSERT_TRUE(who) << "no identity";
  EXPECT_THAT(Text(*who), HasSubstr(",127.0.0.2,FOH Rack,"));

  engine.Signal(SIGTERM);
  EXPECT_EQ(engine.Wait(30s), 0) << testproc::ReadText(Path("engine.log"));
}

// Settings a restart can't serve on never take the engine down: a save
// that names an address this computer lacks, or a port another program
// holds, is refused with what to change; a file changed outside the page
// that a restart can't serve on leaves the engine on the settings that
// served, the refused file kept beside it, and health and the Settings
// page saying why until the next restart.
TEST_F(EngineTest, SettingsARestartCantServeOnNeverTakeTheEngineDown) {
  const std::string config = fmt::format(
      "proxy:\n  answer_discovery: false\n"
      "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
      "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
      "admin:\n  listen: {}\n"
      "phones:\n  local: false\n"
      "meters:\n  enabled: false\n",
      console->OSCPort(), console->DiscoveryPort(), host.Address(), admin.String());
  ASSERT_FALSE(base::WriteFileAtomic(Path("config.yaml"), config, 0644));
  // A port another program holds on this test's own host.
  auto held = base::TcpListener::Listen(host.WithPort(0));
  ASSERT_TRUE(held) << held.error().Message();
  const std::string taken = held->LocalEndpoint().String();
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir, .StderrFile = Path("stderr.txt")});
  auto listening = [&] {
    const std::string log = testproc::ReadText(Path("engine.log"));
    size_t n = 0;
    for (size_t at = log.find("msg=\"admin UI listening\""); at != std::string::npos;
         at = log.find("msg=\"admin UI listening\"", at + 1)) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(testproc::WaitUntil(
      {dir}, [&] { return listening() == 1; }, 120s))
      << testproc::ReadText(Path("engine.log"));
  const std::string foreign =
      "listeners[0].address \"203.0.113.7\": 203.0.113.7 is no address of this computer (its "
      "addresses: 127.0.0.1";
  const std::string foreignEnd = "): give the listener one of these";
  const std::string inUse = fmt::format(
      "admin.listen \"{}\": the port {} is in use by another program on this "
      "computer: stop that program, or give admin.listen another port",
      taken, held->LocalEndpoint().Port());

  // Saved from the Settings page: refused, with the setting and what to do.
  base::Json read = Ask("GET", "/api/settings");
  ASSERT_TRUE(read.contains("settings")) << read.dump();
  EXPECT_FALSE(read.contains("refused"));
  base::Json lacks = read["settings"];
  lacks["listeners"][0]["address"] = "203.0.113.7";
  base::Json answer = Ask("POST", "/api/settings/check", {{"settings", lacks}});
  ASSERT_EQ(answer["problems"].size(), 1u) << answer.dump();
  EXPECT_THAT(answer["problems"][0].get<std::string>(), ::testing::StartsWith(foreign));
  EXPECT_THAT(answer["problems"][0].get<std::string>(), ::testing::EndsWith(foreignEnd));
  answer = Ask("POST", "/api/settings/save", {{"settings", lacks}, {"rev", read["rev"]}, {"confirm", true}}, 422);
  ASSERT_EQ(answer["problems"].size(), 1u) << answer.dump();
  EXPECT_THAT(answer["problems"][0].get<std::string>(), ::testing::StartsWith(foreign));
  base::Json occupied = read["settings"];
  occupied["admin"]["listen"] = taken;
  answer = Ask("POST", "/api/settings/save", {{"settings", occupied}, {"rev", read["rev"]}, {"confirm", true}}, 422);
  EXPECT_EQ(answer["problems"], base::Json::array({inUse})) << answer.dump();
  EXPECT_EQ(testproc::ReadText(Path("config.yaml")), config);
  // No copy of the settings kept for a save refused: the console's own
  // first backup may land in the same folder meanwhile, and counts not.
  std::error_code none;
  for (const auto& e : std::filesystem::directory_iterator(Path("backups"), none)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("config")) << e.path();
  }
  // The settings as they are pass: the engine's own ports count as free.
  answer = Ask("POST", "/api/settings/check", {{"settings", read["settings"]}});
  EXPECT_EQ(answer["problems"], base::Json::array()) << answer.dump();

  // The file changed outside the page, then a restart asked for there.
  struct Case {
    std::string name, from, to, problem, problemEnd;
  };
  const std::vector<Case> cases = {
      {"an address this computer lacks", "    address: " + host.Address() + "\n", "    address: 203.0.113.7\n", foreign,
       foreignEnd},
      {"a port another program holds", "  listen: " + admin.String() + "\n", "  listen: " + taken + "\n", inUse, ""},
  };
  size_t runs = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = config;
    ASSERT_NE(edited.find(c.from), std::string::npos);
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    ASSERT_FALSE(base::WriteFileAtomic(Path("config.yaml"), edited, 0644));
    Ask("POST", "/api/restart", {{"confirm", true}});
    ++runs;
    ASSERT_TRUE(testproc::WaitUntil(
        {dir}, [&] { return listening() == runs; }, 120s))
        << testproc::ReadText(Path("engine.log"));

    // Back on the settings that served, the refused file kept beside them.
    EXPECT_EQ(testproc::ReadText(Path("config.yaml")), config);
    EXPECT_EQ(testproc::ReadText(Path("config.refused.yaml")), edited);
    base::Json health;
    ASSERT_TRUE(testkit::Eventually(
        [&] {
          auto web = httpd::TestClient::Dial(admin);
          if (!web) return false;
          auto r = web->Do("GET", "/api/health");
          if (!r || r->Status != 200) return false;
          health = base::ParseJSON(r->Body).value_or(base::Json());
          return health.contains("warnings");
        },
        60s))
        << testproc::ReadText(Path("engine.log"));
    ASSERT_EQ(health["warnings"].size(), 1u) << health.dump();
    const std::string warning = health["warnings"][0];
    EXPECT_THAT(warning, HasSubstr("Tovanel couldn't start on the settings saved last and is back on the ones before "
                                   "them: " +
                                   c.problem));
    EXPECT_THAT(warning, HasSubstr("What was saved is kept in " + Path("config.refused.yaml") +
                                   "; change what this says on the Settings page and save again."));
    base::Json shown = Ask("GET", "/api/settings");
    ASSERT_TRUE(shown.contains("refused")) << shown.dump();
    ASSERT_EQ(shown["refused"]["problems"].size(), 1u) << shown.dump();
    EXPECT_THAT(shown["refused"]["problems"][0].get<std::string>(), ::testing::StartsWith(c.problem));
    EXPECT_THAT(shown["refused"]["problems"][0].get<std::string>(), ::testing::EndsWith(c.problemEnd));
    EXPECT_EQ(shown["refused"]["kept"], Path("config.refused.yaml"));
    EXPECT_THAT(testproc::ReadText(Path("engine.log")),
                HasSubstr("level=ERROR msg=\"restart: the new settings can't serve; back on the ones before them\""));
  }

  // Still the relay it was: an OSC app reaches the console through it.
  OSCApp app(host.WithPort(static_cast<uint16_t>(console->OSCPort())));
  std::optional<osc::Message> who;
  for (int i = 0; i < 20 && !who; ++i) who = app.Ask(osc::Message{"/?", "", {}}, "/*", 2s);
  EXPECT_TRUE(who) << "no identity through the relay";
  engine.Signal(SIGTERM);
  EXPECT_EQ(engine.Wait(30s), 0) << testproc::ReadText(Path("engine.log"));
  EXPECT_THAT(testproc::ReadText(Path("engine.log")), ::testing::Not(HasSubstr("msg=\"tovanel failed\"")));
}

INSTANTIATE_TEST_SUITE_P(StopSignals, EngineE2E, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// What the tests of an engine killed mid-change share: its settings with a
// journal, its start in a data folder, a request the kill cuts off, the
// kill itself and the clean stop at the end.
class EngineKillTest : public EngineTest {
 protected:
  // The engine on the simulator with its journal, and the lines of more
  // (a band file, an edition) after.
  std::string KillConfig(std::string_view more = "") const {
    return fmt::format("proxy:\n  name: E2E Stage\n  answer_discovery: false\n"
                       "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                       "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
                       "admin:\n  listen: {}\n"
                       "assistant:\n  journal: journal.jsonl\n"
                       "meters:\n  enabled: false\n{}",
                       console->OSCPort(), console->DiscoveryPort(), host.Address(), admin.String(), more);
  }
  // The engine on folder's config.yaml, logging to log there, once it has
  // read the console.
  testproc::Process Start(const std::string& folder, const std::string& log) {
    auto p = testproc::Process::Start({kEngine, "-config", folder + "/config.yaml", "-log", folder + "/" + log},
                                      {.Env = {kClosedFeed}, .Dir = folder});
    EXPECT_TRUE(testproc::WaitForText(folder + "/" + log, "msg=\"state: read complete\"", 120s))
        << testproc::ReadText(folder + "/" + log);
    return p;
  }
  // A POST on its own thread, which the kill cuts off; headers beside the
  // content type, such as the Accept of a tool call.
  std::jthread CutOff(std::string target, base::Json body, std::vector<std::pair<std::string, std::string>> more = {}) {
    return std::jthread([this, target = std::move(target), body = std::move(body), more = std::move(more)] {
      auto web = httpd::TestClient::Dial(admin);
      if (!web) return;
      httpd::Headers h;
      h.Set("Content-Type", "application/json");
      for (const auto& [name, value] : more) h.Set(name, value);
      (void)web->Do("POST", target, h, body.dump());
    });
  }
  // Kills the engine and waits for it and the cut-off request; whether it
  // ended.
  static bool Kill(testproc::Process& engine, std::jthread& asker) {
    engine.Signal(SIGKILL);
    const bool ended = static_cast<bool>(engine.Wait(30s));
    asker.join();
    return ended;
  }
  // The engine stops on SIGTERM, cleanly.
  static void Stops(testproc::Process& engine) {
    engine.Signal(SIGTERM);
    auto code = engine.Wait(30s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
  }
};

// A change whose engine is killed in its settle wait, between the journal
// entry and its read-back: the next start completes the entry from the
// console, and the undo needs no force.
class EngineKill : public EngineKillTest {
 protected:
  void SetUp() override {
    EngineKillTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(base::WriteFileAtomic(Path("config.yaml"), KillConfig(), 0644));
  }
  std::string Name(const std::string& path) {
    auto leaf = console->Sim().Leaf(path);
    if (!leaf || leaf->Args.empty()) return "?";
    const auto* s = std::get_if<std::string>(&leaf->Args[0]);
    return s ? *s : "?";
  }
};

TEST_F(EngineKill, AChangeCutOffInItsSettleWaitIsCompletedAtTheNextStart) {
  ASSERT_FALSE(console->Sim().Set("/ch/7/name", std::string("VOX")));
  const std::string journal = Path("journal.jsonl");
  // The entry's line is in the file before the settle wait begins; the
  // kill follows its appearance at once. A kill too late finds the read-back
  // done, and the change is tried again.
  std::optional<base::Json> cut;
  for (int attempt = 1; attempt <= 5 && !cut; ++attempt) {
    SCOPED_TRACE(attempt);
    testproc::Process engine = Start(dir, fmt::format("engine-{}.log", attempt));
    // Whole lines only: the file may be read while a line is written.
    auto lineCount = [&] {
      const std::string text = testproc::ReadText(journal);
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const size_t lines = lineCount();
    const base::Json call = {
        {"jsonrpc", "2.0"},
        {"id", attempt},
        {"method", "tools/call"},
        {"params",
         {{"name", "set"},
          {"arguments",
           {{"reason", "venue patch"},
            {"changes", {{{"path", "/ch/7/name"}, {"value", fmt::format("VEN VOCALS {}", attempt)}}}}}}}}};
    std::jthread asker = CutOff("/mcp", call, {{"Accept", "application/json, text/event-stream"}});
    (void)WaitForWrites(dir, [&] { return lineCount() != lines; }, 60s);
    ASSERT_TRUE(Kill(engine, asker));
    const std::vector<base::Json> now = JSONLines(testproc::ReadText(journal));
    ASSERT_GT(now.size(), lines) << "the entry was never added";
    const base::Json& last = now.back();
    ASSERT_EQ(last["changes"].size(), 1u) << last.dump();
    EXPECT_EQ(Name("/ch/7/name"), fmt::format("VEN VOCALS {}", attempt)) << "the console has the change";
    if (last["changes"][0]["after"].is_null()) cut = last;
  }
  ASSERT_TRUE(cut) << "no kill landed in the settle wait";
  const int64_t id = (*cut)["id"].get<int64_t>();
  const std::string left = Name("/ch/7/name");

  testproc::Process engine = Start(dir, "engine-again.log");
  ASSERT_TRUE(testproc::WaitForText(Path("engine-again.log"), "a change cut off before its read-back is completed", 60s))
      << testproc::ReadText(Path("engine-again.log"));
  const base::Json completed = JSONLines(testproc::ReadText(journal)).back();
  EXPECT_EQ(completed["id"], id);
  EXPECT_EQ(completed["changes"][0]["after"], left) << completed.dump();

  base::Json recent = Ask("GET", "/api/changes/recent");
  EXPECT_THAT(recent.dump(), ::testing::Not(HasSubstr("<nil>")));
  base::Json undone = Ask("POST", "/api/changes/undo", {{"id", id}, {"force", false}});
  EXPECT_EQ(undone["undoes"], id) << undone.dump();
  EXPECT_EQ(Name("/ch/7/name"), (*cut)["changes"][0]["before"].get<std::string>());
  Stops(engine);
}

// A changeover's console step whose engine is killed between its writes
// and their read-back, in the festival edition: the line-up never recorded
// the step, so the next start completes the journal's entry, the step
// pressed again takes that entry as its own, and its Undo puts the console
// back as it was before the step.
class EngineKillStep : public EngineKillTest {
 protected:
  // A data folder of the attempt's own, with the night's two band files.
  // The next act's names carry the attempt, so that the console set up by
  // an earlier attempt still differs from it.
  std::string Folder(int attempt) {
    const std::string at = Path(fmt::format("try-{}", attempt));
    std::filesystem::create_directories(at);
    EXPECT_FALSE(base::WriteFileAtomic(at + "/config.yaml",
                                       KillConfig("band:\n  file: band.yaml\nui:\n  edition: festival\n"), 0644));
    EXPECT_FALSE(base::WriteFileAtomic(at + "/band.yaml",
                                       "band: Juniper Lane\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                       "  - name: Ana\n    sources:\n"
                                       "      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}\n",
                                       0640));
    EXPECT_FALSE(base::WriteFileAtomic(
        at + "/next.yaml",
        fmt::format("band: The Foos\nstage: {{width_m: 6, depth_m: 4}}\nmusicians:\n"
                    "  - name: Mo\n    sources:\n"
                    "      - {{name: Lead {0}, kind: vocal-mic, port: LCL.2, channel: 1}}\n"
                    "      - {{name: Keys {0}, kind: di, port: LCL.3, channel: 2}}\n",
                    attempt),
        0640));
    return at;
  }
  // Each leaf whose value differs, "path: was -> is". A number the
  // simulator took from a write is kept as a double where its own was a
  // whole number: the same value.
  static std::vector<std::string> Differences(const wingsim::Snapshot& was, const wingsim::Snapshot& is) {
    auto shown = [](const wingsim::Reply* r) {
      if (r == nullptr) return std::string("(none)");
      std::string out = r->Tags + ":";
      for (const wingsim::Arg& a : r->Args) {
        std::visit([&](const auto& v) { out += fmt::format(" {}", v); }, a);
      }
      return out;
    };
    std::vector<std::string> out;
    for (const auto& [path, reply] : is.Leaves) {
      auto it = was.Leaves.find(path);
      const std::string before = shown(it == was.Leaves.end() ? nullptr : &it->second), after = shown(&reply);
      if (before != after) out.push_back(path + ": " + before + " -> " + after);
    }
    return out;
  }
  // The console step of the changeover to the act, as the page reads it.
  base::Json ConsoleStep(const std::string& to) {
    base::Json state = Ask("GET", "/api/changeover?to=" + to);
    for (const base::Json& s : state["plan"]["steps"]) {
      if (s["kind"] == "console") return s;
    }
    ADD_FAILURE() << "no console step: " << state.dump();
    return {};
  }
};

TEST_F(EngineKillStep, TheConsoleStepCutOffByAKillIsPutBackByItsUndo) {
  struct Cut {
    std::string folder, to;
    int changes = 0;  // what the step offered to write
    wingsim::Snapshot before;
    base::Json entry;
  };
  std::optional<Cut> cut;
  // The kill follows the entry's line at once; one too late finds the
  // read-back done, and a fresh night tries again.
  for (int attempt = 1; attempt <= 5 && !cut; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string folder = Folder(attempt);
    const std::string journal = folder + "/journal.jsonl";
    testproc::Process engine = Start(folder, "engine.log");
    Ask("POST", "/api/changeover/house", base::Json::object());
    Ask("POST", "/api/lineup/act", {{"name", "Juniper Lane"}, {"band", folder + "/band.yaml"}});
    base::Json night = Ask("POST", "/api/lineup/act", {{"name", "The Foos"}, {"band", folder + "/next.yaml"}});
    base::Json& acts = night["state"]["lineup"]["acts"];
    ASSERT_EQ(acts.size(), 2u) << night.dump();
    const std::string to = acts[1]["id"];
    Ask("POST", "/api/lineup/stage", {{"id", acts[0]["id"]}});
    Ask("POST", "/api/changeover/step", {{"to", to}, {"step", "save"}, {"skip", true}});
    for (const char* kind : {"house", "band"}) {
      Ask("POST", "/api/changeover/step", {{"to", to}, {"step", kind}, {"expect", 0}});
    }
    base::Json step = ConsoleStep(to);
    ASSERT_EQ(step["state"], "ready") << step.dump();
    ASSERT_GT(step["changes"].get<int>(), 0) << step.dump();

    const std::string reason = "changeover: set up the console for The Foos";
    const wingsim::Snapshot before = console->Sim().Snapshot();
    std::jthread asker = CutOff(
        "/api/changeover/step", {{"to", to}, {"step", "console"}, {"expect", step["changes"]}, {"token", step["token"]}});
    ASSERT_TRUE(WaitForWrites(folder, [&] { return testproc::ReadText(journal).find(reason + "\"") != std::string::npos; },
                              60s))
        << "the step's entry never came: " << testproc::ReadText(folder + "/engine.log");
    ASSERT_TRUE(Kill(engine, asker));
    // Whole lines only: the kill may have cut the last one.
    const std::vector<base::Json> entries = JSONLines(testproc::ReadText(journal));
    ASSERT_FALSE(entries.empty());
    base::Json last = entries.back();
    ASSERT_EQ(last["reason"], reason) << last.dump();
    ASSERT_FALSE(last["changes"].empty()) << last.dump();
    if (last["changes"][0]["after"].is_null()) cut = Cut{folder, to, step["changes"].get<int>(), before, last};
  }
  ASSERT_TRUE(cut) << "no kill landed between the step's writes and their read-back";
  const int64_t id = cut->entry["id"].get<int64_t>();
  // What the step wrote is on the console (some of it the console held already).
  EXPECT_FALSE(Differences(cut->before, console->Sim().Snapshot()).empty()) << "the console never took the step";

  testproc::Process engine = Start(cut->folder, "engine-again.log");
  ASSERT_TRUE(testproc::WaitForText(cut->folder + "/engine-again.log",
                                    "a change cut off before its read-back is completed", 60s))
      << testproc::ReadText(cut->folder + "/engine-again.log");

  // Nothing left to write: read again, the step is the cut-off entry, done
  // with its Undo before anyone presses it.
  base::Json step = ConsoleStep(cut->to);
  ASSERT_EQ(step["state"], "done") << step.dump();
  ASSERT_EQ(step["changes"], 0) << step.dump();
  EXPECT_EQ(step["undo"], true) << step.dump();
  EXPECT_EQ(step["result"]["entry"], id) << step.dump();

  base::Json undone = Ask("POST", "/api/changeover/undo", {{"step", "console"}});
  EXPECT_EQ(undone["ok"], true) << undone.dump();
  EXPECT_THAT(Differences(cut->before, console->Sim().Snapshot()), ::testing::IsEmpty())
      << "the console isn't as it was before the step: " << testproc::ReadText(cut->folder + "/journal.jsonl");
  // And the page offers the step again, as before it.
  EXPECT_EQ(ConsoleStep(cut->to)["changes"], cut->changes);
  Stops(engine);
}

// Go Live's GO whose engine is killed between the step's journal entry and
// its record in golive.json: the next start reads the entry as the step,
// so the page stands on Prayer with its entry, and Back puts the console
// back leaf by leaf as it was on Hymn.
class EngineKillGoLive : public EngineKillStep {
 protected:
  static std::string Today() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  // A data folder of the attempt's own: the duo, today's service of Doors,
  // Hymn and Prayer, whose cue mutes channels 1 and 2.
  std::string GoLiveFolder(int attempt) {
    const std::string at = Path(fmt::format("golive-{}", attempt));
    std::filesystem::create_directories(at);
    EXPECT_FALSE(base::WriteFileAtomic(at + "/config.yaml",
                                       KillConfig("band:\n  file: band.yaml\nui:\n  edition: church\n"), 0644));
    EXPECT_FALSE(base::WriteFileAtomic(at + "/band.yaml",
                                       "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                       "  - name: Cleo\n    sources:\n"
                                       "      - {name: Cleo Keys, kind: di, port: LCL.1, channel: 1}\n"
                                       "  - name: Ben\n    sources:\n"
                                       "      - {name: Ben Bass, kind: di, port: LCL.2, channel: 2}\n",
                                       0640));
    const base::Json none = base::Json::array();
    const base::Json service = {
        {"id", Today()},
        {"date", Today()},
        {"title", "Sunday"},
        {"timeline",
         base::Json::array({{{"id", "p1"}, {"time", "00:00"}, {"name", "Doors"}, {"kind", "rehearsal"}, {"actions", none},
                             {"items", base::Json::array({{{"id", "i1"}, {"name", "Hymn"}, {"cue", "c1"}},
                                                          {{"id", "i2"}, {"name", "Prayer"}, {"cue", "c2"}}})}},
                            {{"id", "p2"}, {"time", "23:59"}, {"name", "Goodbye"}, {"kind", "end"}, {"actions", none},
                             {"items", none}}})}};
    const base::Json library = {
        {"cues", base::Json::array({{{"id", "c1"}, {"name", "Hymn"}, {"unmute", {"/ch/1", "/ch/2"}}},
                                    {{"id", "c2"}, {"name", "Prayer"}, {"mute", {"/ch/1", "/ch/2"}}}})}};
    EXPECT_FALSE(base::WriteFileAtomic(at + "/services.json",
                                       base::Json{{"services", base::Json::array({service})}, {"library", library}}.dump(),
                                       0640));
    return at;
  }
  // The step the run stands on as golive.json holds it, "" for none.
  static std::string Recorded(const std::string& folder) {
    auto doc = base::ParseJSON(testproc::ReadText(folder + "/golive.json"));
    if (!doc || !doc->contains("states")) return "";
    return (*doc)["states"].value(Today(), base::Json::object()).value("at", "");
  }
  std::string Leaf(const std::string& path) {
    auto leaf = console->Sim().Leaf(path);
    if (!leaf || leaf->Args.empty()) return "?";
    std::string out;
    std::visit([&](const auto& v) { out = fmt::format("{}", v); }, leaf->Args[0]);
    return out;
  }
  base::Json Move(const std::string& how, const std::string& at) {
    return Ask("POST", "/api/golive/step", {{"service_id", Today()}, {"do", how}, {"to", ""}, {"at", at}});
  }
};

TEST_F(EngineKillGoLive, AGoCutOffByAKillShowsDoneAndBackPutsTheConsoleBack) {
  struct Cut {
    std::string folder;
    wingsim::Snapshot before;  // the console on Hymn
    int64_t entry = 0;
  };
  std::optional<Cut> cut;
  // The kill follows the entry's line at once; one too late finds the step
  // recorded, and a fresh folder tries again.
  for (int attempt = 1; attempt <= 5 && !cut; ++attempt) {
    SCOPED_TRACE(attempt);
    for (const char* path : {"/ch/1/mute", "/ch/2/mute"}) ASSERT_FALSE(console->Sim().Set(path, osc::Value(int32_t{1})));
    const std::string folder = GoLiveFolder(attempt);
    const std::string journal = folder + "/journal.jsonl";
    testproc::Process engine = Start(folder, "engine.log");
    Move("go", "");
    base::Json hymn = Move("go", "p1");
    ASSERT_EQ(hymn["state"]["at"], "i1") << hymn.dump();
    ASSERT_EQ(Leaf("/ch/1/mute"), "0") << "Hymn opens Cleo Keys";

    const wingsim::Snapshot before = console->Sim().Snapshot();
    std::jthread asker =
        CutOff("/api/golive/step", {{"service_id", Today()}, {"do", "go"}, {"to", ""}, {"at", "i1"}});
    ASSERT_TRUE(WaitForWrites(folder, [&] { return testproc::ReadText(journal).find("GO: Prayer\"") != std::string::npos; },
                              60s))
        << "the step's entry never came: " << testproc::ReadText(folder + "/engine.log");
    ASSERT_TRUE(Kill(engine, asker));
    const std::vector<base::Json> entries = JSONLines(testproc::ReadText(journal));
    ASSERT_FALSE(entries.empty());
    const base::Json& last = entries.back();
    ASSERT_EQ(last["reason"], "GO: Prayer") << last.dump();
    if (Recorded(folder) == "i1") cut = Cut{folder, before, last["id"].get<int64_t>()};
  }
  ASSERT_TRUE(cut) << "no kill landed between the step's entry and its record";
  EXPECT_FALSE(Differences(cut->before, console->Sim().Snapshot()).empty()) << "the console never took Prayer";

  testproc::Process engine = Start(cut->folder, "engine-again.log");
  base::Json view = Ask("GET", "/api/golive");
  EXPECT_EQ(view["state"]["at"], "i2") << view.dump();
  EXPECT_EQ(view["state"]["at_entry"], cut->entry) << view.dump();
  EXPECT_EQ(view["run"]["current"]["name"], "Prayer") << view.dump();
  EXPECT_EQ(Recorded(cut->folder), "i2") << "golive.json records the step";

  base::Json back = Move("back", "i2");
  EXPECT_EQ(back["state"]["at"], "i1") << back.dump();
  EXPECT_THAT(Differences(cut->before, console->Sim().Snapshot()), ::testing::IsEmpty())
      << "the console isn't as it was on Hymn: " << testproc::ReadText(cut->folder + "/journal.jsonl");
  Stops(engine);
}

// The engine on a band file, asked through its JSON routes.
class EngineWeb : public EngineE2E {
 protected:
  // Writes the configuration with band.yaml of that text in use and starts
  // the engine.
  void StartWithBand(std::string_view band) {
    ASSERT_FALSE(base::WriteFileAtomic(Path("config.yaml"), Config() + "band:\n  file: band.yaml\n", 0644));
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), band, 0640));
    engine.emplace(testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                            {.Env = {kClosedFeed}, .Dir = dir}));
    ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"admin UI listening\"", 120s))
        << testproc::ReadText(Path("engine.log"));
  }
  // StartWithBand on a band of that name with one player, Nora on guitar
  // in channel 1.
  void StartWithNora(std::string_view name) {
    StartWithBand(fmt::format(R"(band: {}
stage: {{width_m: 8, depth_m: 6}}
musicians:
  - name: Nora
    role: guitar
    position: {{x_m: 0, y_m: 1.2}}
    sources:
      - {{name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}}
)",
                              name));
  }
  void StopCleanly() {
    engine->Signal(GetParam());
    auto code = engine->Wait(30s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
  }

  std::optional<testproc::Process> engine;
};

// The Stage page's removal of one input on the engine as a user runs it:
// the library cues kept with the service plans that use its channel are
// named, rewritten without it, and put back by the restore.
class EngineCues : public EngineWeb {};

TEST_P(EngineCues, AnInputTakenOutOfItsCuesAndPutBack) {
  const std::string plans =
      R"({"services": [{"id": "2026-10-04", "date": "2026-10-04", "title": "Sunday Worship", "rev": 1,
    "timeline": [{"id": "p1", "time": "10:00", "name": "Service start", "cue": "c1", "items": []}]}],
    "library": {"cues": [{"id": "c1", "name": "Band in", "unmute": ["/ch/2"], "mute": ["/ch/1"], "updated": "2026-10-01T09:00:00Z"}]}})";
  ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), plans, 0640));
  ASSERT_NO_FATAL_FAILURE(StartWithBand(R"(band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    position: {x_m: 0, y_m: 1.2}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
      - {name: Nora.VOX, kind: vocal-mic, port: A.2, channel: 2}
)"));
  auto post = [&](std::string_view target, const base::Json& body) { return Ask("POST", target, body); };
  auto library = [&] { return base::ParseJSON(testproc::ReadText(Path("services.json"))).value_or(base::Json())["library"]; };
  const base::Json before = library()["cues"];

  const base::Json body{{"musician", "Nora"}, {"source", "Nora.GTR"}};
  const base::Json uses = base::Json::parse(
      R"([{"id": "c1", "name": "Band in", "does": ["mute"], "in": ["Sunday Worship (2026-10-04): Service start"]}])");
  EXPECT_EQ(post("/api/stage/source/remove?preview=1", body)["cues"], uses);
  EXPECT_EQ(testproc::ReadText(Path("services.json")), plans) << "a preview changes nothing";

  const base::Json gone = post("/api/stage/source/remove", body);
  EXPECT_EQ(gone["cues"], uses);
  EXPECT_EQ(library()["cues"][0]["unmute"], base::Json::array({"/ch/2"}));
  EXPECT_FALSE(library()["cues"][0].contains("mute")) << "the channel is out of the cue";
  ASSERT_EQ(gone["removed"]["undo"]["cues"].size(), 1u);

  EXPECT_EQ(post("/api/stage/source/restore", gone["removed"]["undo"]), (base::Json{{"ok", true}}));
  EXPECT_EQ(library()["cues"], before);
  EXPECT_THAT(testproc::ReadText(Path("band.yaml")), HasSubstr("Nora.GTR"));
  StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(Once, EngineCues, ::testing::Values(SIGTERM));

// The talent library as the engine wires it: the built-in catalogue, a
// line-up installed once into the bands folder and reused after, only a
// listed band file offered (its note cut, sent by "admin"), a line-up's
// players for the builder, and a build that keeps a player's phone.
class EngineLibrary : public EngineWeb {};

TEST_P(EngineLibrary, LineUpsOnStageOfferedAndBuilt) {
  ASSERT_NO_FATAL_FAILURE(StartWithNora("Duo"));
  const base::Json list = Ask("GET", "/api/library");
  EXPECT_EQ(list["submissions"], base::Json::array());
  EXPECT_FALSE(list["source"].get<std::string>().empty());
  bool listed = false;
  for (const auto& b : list["bands"]) listed = listed || b["id"] == "visiting-band";
  EXPECT_TRUE(listed) << list.dump().substr(0, 400);

  struct Refusal {
    base::Json body;
    int status;
    std::string error;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {{{"id", "visiting-band"}, {"drums", "Stereo"}}, 400, R"(drums should be "mics" or "stereo", not "Stereo")"},
           {{{"id", "no-such-act"}}, 404, R"("no-such-act": not in the talent library)"},
       }) {
    EXPECT_EQ(Ask("POST", "/api/library/use", c.body, c.status), (base::Json{{"error", c.error}})) << c.body.dump();
  }

  const std::string file = Path("bands/visiting-band/visiting-band-drums-lr.yaml");
  base::Json used = Ask("POST", "/api/library/use", {{"id", "visiting-band"}, {"drums", "stereo"}});
  EXPECT_EQ(used["file"], file);
  EXPECT_EQ(used["existed"], false);
  EXPECT_EQ(used["band"], "Visiting band");
  EXPECT_TRUE(used.contains("assigned"));
  EXPECT_EQ(Ask("GET", "/api/stage/bands")["current"], file);
  // The saved copy, edited since, is what goes on stage the next time.
  const std::string edited = testproc::ReadText(file) + "# our own notes\n";
  ASSERT_FALSE(base::WriteFileAtomic(file, edited, 0640));
  used = Ask("POST", "/api/library/use", {{"id", "visiting-band"}, {"drums", "stereo"}});
  EXPECT_EQ(used["existed"], true);
  EXPECT_EQ(testproc::ReadText(file), edited);
  EXPECT_THAT(testproc::ReadText(Path("engine.log")),
              HasSubstr("msg=\"admin: band from the library\" band=\"Visiting band\""));

  EXPECT_EQ(Ask("POST", "/api/library/submit", {{"file", Path("config.yaml")}}, 404),
            (base::Json{{"error", "not one of the band files listed here"}}));
  const base::Json sent = Ask("POST", "/api/library/submit", {{"file", file}, {"note", std::string(700, 'n')}});
  EXPECT_EQ(sent["receipt"]["band"], "Visiting band");
  EXPECT_EQ(sent["receipt"]["submission"]["note"], std::string(500, 'n'));
  EXPECT_EQ(sent["receipt"]["submission"]["by"], "admin");
  EXPECT_EQ(Ask("GET", "/api/library")["submissions"].size(), 1u);

  for (const auto& [query, status, error] : std::vector<std::tuple<std::string, int, std::string>>{
           {"id=visiting-band&stand=Guitar", 400, "stand is member:alternate"},
           {"id=visiting-band&out=Guitar", 400,
            "Guitar is a featured member of Visiting band: featured members are always live"},
           {"id=visiting-band&drums=kit", 400, R"(drums should be "mics" or "stereo", not "kit")"},
           {"id=nobody", 404, R"("nobody": not in the talent library)"},
       }) {
    EXPECT_EQ(Ask("GET", "/api/library/roster?" + query, nullptr, status), (base::Json{{"error", error}})) << query;
  }
  base::Json roster = Ask("GET", "/api/library/roster?id=visiting-band&drums=stereo");
  ASSERT_TRUE(roster.is_object() && roster["players"].is_array()) << roster.dump();
  EXPECT_EQ(roster["band"], "Visiting band");
  EXPECT_EQ(roster["routing"], nullptr);
  EXPECT_EQ(roster["players"].size(), 4u);

  base::Json players = roster["players"];
  ASSERT_FALSE(players.empty());
  players[0]["phone"] = "+4712345678";
  const base::Json built =
      Ask("POST", "/api/stage/build", {{"band", "Our Band"}, {"players", players}});
  EXPECT_EQ(built["built"]["path"], Path("bands/our-band/our-band.yaml"));
  EXPECT_THAT(testproc::ReadText(Path("people.json")), HasSubstr("+4712345678"));
  StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(Once, EngineLibrary, ::testing::Values(SIGTERM));

// The service plans through the engine's own wiring: a show started for
// the band in use, a template saved from it, and today's service, once it
// runs, making the show live for the pages that ask before changing what
// people hear.
class EngineServices : public EngineWeb {};

TEST_P(EngineServices, AShowForTheBandAndTodaysServiceRunning) {
  ASSERT_NO_FATAL_FAILURE(StartWithNora("Riverside Band"));
  const base::Json show = Ask("POST", "/api/services/new", {{"date", "2026-10-04"}, {"from", "show"}}, 200);
  EXPECT_EQ(show["title"], "Riverside Band, Oct 4");
  EXPECT_EQ(show["roles"], base::Json::parse(R"([{"role":"guitar","name":"Nora"}])"));
  EXPECT_EQ(Ask("POST", "/api/services/profiles", {{"name", "Band night"}, {"service", show["id"]}}, 200)["id"],
            "band-night");
  EXPECT_EQ(Ask("POST", "/api/services/new", {{"date", "2026-10-11"}, {"from", "profile"}, {"profile", "gone"}}, 404),
            (base::Json{{"error", "there's no such service or template"}}));
  const base::Json view = Ask("GET", "/api/services", nullptr, 200);
  ASSERT_EQ(view["services"].size(), 1u);
  EXPECT_EQ(view["profiles"][0]["title"], "Riverside Band, {date}");

  // Today by the engine's clock: started in golive.json, the service is
  // running and the line check says so.
  const std::string today = base::Now().Format("2006-01-02");
  const base::Json sunday = Ask("POST", "/api/services/new", {{"date", today}}, 200);
  EXPECT_EQ(Ask("GET", "/api/stage/linecheck/autogain", nullptr, 200)["live"], "");
  ASSERT_FALSE(base::WriteFileAtomic(
      Path("golive.json"),
      base::Json{{"states", {{sunday["id"].get<std::string>(), {{"started_at", "2026-10-04T09:58:00Z"}}}}}}.dump(),
      0640));
  const base::Json autogain = Ask("GET", "/api/stage/linecheck/autogain", nullptr, 200);
  if (base::Now().Format("2006-01-02") == today) {  // not across midnight
    EXPECT_EQ(autogain["live"], "\"Sunday Worship\" is running");
  }
  Ask("POST", "/api/services/delete", {{"id", sunday["id"]}}, 200);
  EXPECT_EQ(base::ParseJSON(testproc::ReadText(Path("golive.json"))).value_or(base::Json())["states"],
            base::Json::object())
      << "its live state goes with it";
  StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(Once, EngineServices, ::testing::Values(SIGTERM));

// The people who serve through the engine's own wiring: the first connect
// on the simulator remembers the people it found, each in the role it
// suggests, and the People page's rename carries a contact card along.
class EnginePeople : public EngineWeb {};

TEST_P(EnginePeople, TheFirstConnectRemembersItsPeople) {
  ASSERT_FALSE(console->Sim().Set("/ch/1/name", std::string("Anna Vox")));
  ASSERT_FALSE(console->Sim().Set("/ch/2/name", std::string("Ben Bass")));
  ASSERT_FALSE(base::WriteFileAtomic(Path("contacts.json"),
                                     R"([{"name": "Anna", "phone": "+15415550123", "updated": "2026-10-01T09:00:00Z"}])",
                                     0600));
  ASSERT_NO_FATAL_FAILURE(StartWithNora("Trio"));
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"state: read complete\"", 120s))
      << testproc::ReadText(Path("engine.log"));

  // On the reading the page would have shown: its token goes back.
  const std::string token = Ask("GET", "/api/discover", nullptr, 200).value("token", "");
  const base::Json answer =
      Ask("POST", "/api/discover/save", {{"band", "Grace Chapel"}, {"venue", "Main Hall"}, {"token", token}}, 200);
  ASSERT_TRUE(answer.contains("saved")) << answer.dump();
  const base::Json& saved = answer["saved"];
  ASSERT_TRUE(saved.contains("roles") && !saved["roles"].empty()) << saved.dump();
  base::Json people = Ask("GET", "/api/services", nullptr, 200)["people"];
  std::string anna_role;
  for (const auto& r : saved["roles"]) {
    const std::string role = r["role"], name = r["name"];
    EXPECT_EQ(people[role][0], name) << "remembered in " << role << ": " << people.dump();
    if (name == "Anna") anna_role = role;
  }
  ASSERT_FALSE(anna_role.empty()) << saved.dump();

  people = Ask("POST", "/api/services/people", {{"action", "rename"}, {"role", anna_role}, {"name", "Anna"}, {"to", "Annie"}},
               200)["people"];
  EXPECT_EQ(people[anna_role][0], "Annie");
  const auto cards = base::ParseJSON(testproc::ReadText(Path("contacts.json")));
  ASSERT_TRUE(cards && cards->is_array() && cards->size() == 1u) << testproc::ReadText(Path("contacts.json"));
  EXPECT_EQ((*cards)[0]["name"], "Annie");
  EXPECT_EQ((*cards)[0]["phone"], "+15415550123");
  EXPECT_EQ(Ask("POST", "/api/services/people", {{"action", "remove"}, {"role", anna_role}, {"name", "Anna"}}, 404),
            (base::Json{{"error", "there's no such service or template"}}));
  StopCleanly();
}

INSTANTIATE_TEST_SUITE_P(Once, EnginePeople, ::testing::Values(SIGTERM));

// The engine with a band whose singer has a monitor mix of her own, for the
// routes the phones' pages call.
class EnginePhones : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 1, y_m: 1}
    monitor: {type: iem, path: /mtx/1}
    sources: [{name: Vox, kind: vocal-mic, port: A.3, channel: 1}]
)",
                                       0644));
    ASSERT_FALSE(base::WriteFileAtomic(
        Path("config.yaml"),
        fmt::format("proxy:\n  name: E2E Phones\n  answer_discovery: false\n"
                    "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                    "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
                    "admin:\n  listen: {}\n"
                    "meters:\n  enabled: false\n"
                    "band:\n  file: band.yaml\n",
                    console->OSCPort(), console->DiscoveryPort(), host.Address(), admin.String()),
        0644));
  }
  // One raw body to a route: its status and JSON answer (a text answer as a
  // JSON string).
  std::pair<int, base::Json> Raw(std::string_view target, const std::string& body) {
    auto web = httpd::TestClient::Dial(admin);
    EXPECT_TRUE(web) << web.error().Message();
    if (!web) return {0, nullptr};
    httpd::Headers h;
    h.Set("Content-Type", "application/json");
    auto r = web->Do("POST", target, h, body);
    EXPECT_TRUE(r) << r.error().Message();
    if (!r) return {0, nullptr};
    return {r->Status, base::ParseJSON(r->Body).value_or(base::Json(r->Body))};
  }
};

// Every route a phone's page sends to, given values of the wrong kind,
// answers in the words of the musician or volunteer holding the phone: no
// parser's reason, no console path, nothing a phone page can't say.
TEST_F(EnginePhones, ThePhoneRoutesAnswerWrongTypesInTheirPeoplesWords) {
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir});
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"state: read complete\"", 120s))
      << testproc::ReadText(Path("engine.log"));
  const std::string mix = Ask("POST", "/api/stage/people/link", {{"name", "Ana"}})["link"];
  ASSERT_TRUE(mix.starts_with("/m/")) << mix;
  const std::string me = "/api/me/" + mix.substr(3);
  const base::Json made = Ask("POST", "/api/handoff", {{"volunteer", "Val"}, {"main", true}, {"main_start", -10}});
  ASSERT_TRUE(made.contains("link")) << made.dump();
  const std::string h = "/api/h/" + made["link"]["token"].get<std::string>() + "/do";

  const std::string unread = "That tap didn't come through right: reload the page and try again.";
  struct Row {
    std::string name, target, body;
    int code;
    std::string error;  // the exact words
  } rows[] = {
      {"a level as text", me + "/set", R"({"changes": [{"path": "/mtx/1/fdr", "value": "loud"}]})", 422,
       "Type a number of dB, like -6"},
      {"a level left out", me + "/set", R"({"changes": [{"path": "/mtx/1/fdr"}]})", 422, "Type a number of dB, like -6"},
      {"a mute as text", me + "/set", R"({"changes": [{"path": "/mtx/1/mute", "value": "on"}]})", 422,
       "That one is a switch: turn it on or off"},
      {"changes as text", me + "/set", R"({"changes": "louder"})", 400, unread},
      {"a path as a number", me + "/set", R"({"changes": [{"path": 5, "value": 1}]})", 400, unread},
      {"what as a number", me + "/set", R"({"what": 5, "changes": [{"path": "/mtx/1/fdr", "value": -6}]})", 400,
       unread},
      {"not JSON", me + "/set", "louder please", 400, unread},
      {"a step as text", me + "/rebalance", R"({"me": true, "delta_db": "more"})", 400, unread},
      {"a request as a number", me + "/ask", R"({"text": 5})", 400, unread},
      {"a notice's id as text", me + "/dismiss", R"({"id": "first"})", 400, unread},
      {"a direction as text", h, R"({"do": "level", "path": "/main/1/fdr", "dir": "up"})", 400, unread},
      {"an action as a number", h, R"({"do": 5})", 400, unread},
      {"a list", h, "[1, 2]", 400, unread},
  };
  for (const auto& row : rows) {
    auto [code, j] = Raw(row.target, row.body);
    EXPECT_EQ(code, row.code) << row.name << ": " << j.dump();
    ASSERT_TRUE(j.is_object()) << row.name << ": not the JSON a phone page reads: " << j.dump();
    const std::string said = j.value("error", "");
    EXPECT_EQ(said, row.error) << row.name;
    for (std::string_view parser : {"JSON", "type must", "strconv", "ParseFloat", "parsing", "/mtx/"}) {
      EXPECT_EQ(said.find(parser), std::string::npos) << row.name << ": " << said;
    }
  }
  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// A socket to addr, connecting without waiting (past the listener's backlog
// a connection waits in the system, not here), and the request sent once
// it connects; -1 when none can be made.
int Crowding(const base::Endpoint& addr, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  (void)::connect(fd, addr.Sockaddr(), addr.SockaddrLen());
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 200) == 1 && (p.revents & POLLOUT) != 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  return fd;
}

// The engine with the 1,024 descriptors a service gets by default: a crowd
// of browser console sessions from one login and of event streams gets
// what each listener's share gives it, and the engine keeps descriptors
// for its pages: the health check and a page of the browser console are
// answered, and it never runs out.
TEST_F(EngineTest, ACrowdLeavesTheEngineItsDescriptors) {
  auto ports = testkit::OwnHostPorts(2);
  ASSERT_EQ(ports.Ports.size(), 2u);
  // The admin listener's port was chosen the same way: the other one.
  const base::Endpoint web = ports.Host.WithPort(ports.Ports[0] != admin.Port() ? ports.Ports[0] : ports.Ports[1]);
  auto hashed = testproc::Run({kEngine, "-hash-password"}, {.Stdin = "crowd-pass\n"});
  ASSERT_EQ(hashed.Code, 0) << hashed.Err;
  const std::string hash(base::TrimSpace(hashed.Out));
  ASSERT_FALSE(base::WriteFileAtomic(
      Path("config.yaml"),
      fmt::format("proxy:\n  answer_discovery: false\n"
                  "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                  "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
                  "admin:\n  listen: {}\n"
                  "web:\n  listen: {}\n  tls: false\n"
                  "users: [{{name: ana, role: operator, login: {{password_hash: '{}'}}}}]\n"
                  "meters:\n  enabled: false\n",
                  console->OSCPort(), console->DiscoveryPort(), host.Address(), admin.String(), web.String(), hash),
      0644));
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir, .StderrFile = Path("stderr.txt"),
                                          .Descriptors = 1024});
  // The browser console's WebSocket waits for the first full read.
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"state: read complete\"", 120s))
      << testproc::ReadText(Path("engine.log"));
  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  auto login = httpd::Fetch(web, "POST", "/api/login", json, R"({"user":"ana","password":"crowd-pass"})");
  ASSERT_TRUE(login) << login.error().Message() << testproc::ReadText(Path("stderr.txt"));
  ASSERT_EQ(login->Status, 200) << login->Body;
  const std::string token = base::ParseJSON(login->Body).value_or(base::Json()).value("token", std::string());

  // 300 WebSockets from the login and 300 pages on the event stream, none
  // of which reads: as many descriptors as the engine has, and more.
  const std::string upgrade = fmt::format(
      "GET /ws HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer {}\r\n\r\n",
      web.String(), token);
  const std::string stream = fmt::format("GET /api/events HTTP/1.1\r\nHost: {}\r\n\r\n", admin.String());
  std::vector<int> crowd;
  for (int i = 0; i < 300; ++i) {
    crowd.push_back(Crowding(web, upgrade));
    crowd.push_back(Crowding(admin, stream));
  }

  // Once the crowd is in (sessions started up to the login's share and
  // the rest refused, or the descriptors gone), the health check and the
  // browser console's page answer.
  auto in = [&] {
    const std::string log = testproc::ReadText(Path("engine.log"));
    size_t started = 0;
    for (size_t at = 0; (at = log.find("msg=\"web session started\"", at)) != std::string::npos; ++at) ++started;
    return log.find("msg=\"web: session refused\"") != std::string::npos ||
           log.find("too many open files") != std::string::npos || started >= 300;
  };
  ASSERT_TRUE(testproc::WaitUntil({dir}, in, 60s)) << testproc::ReadText(Path("engine.log"));
  auto health = httpd::Fetch(admin, "GET", "/api/health");
  ASSERT_TRUE(health) << health.error().Message();
  EXPECT_EQ(health->Status, 200);
  httpd::Headers bearer;
  bearer.Set("Authorization", "Bearer " + token);
  EXPECT_TRUE(testproc::WaitUntil({dir}, [&] {
    auto me = httpd::Fetch(web, "GET", "/api/me", bearer);
    return me && me->Status == 200;
  }, 30s));
  for (int fd : crowd) {
    if (fd >= 0) ::close(fd);
  }
  const std::string log = testproc::ReadText(Path("engine.log"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("too many open files"))) << log;
  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// A crowd of pages opening the event stream at once: sockets that connect
// without waiting for each other, each sending its request once it is
// connected, read by one epoll loop.
class StreamCrowd {
 public:
  struct Page {
    int fd = -1;
    bool sent = false;
    int status = 0;       // the answer's, once its header came
    size_t length = 0;    // a refusal's length
    std::string body;     // a refusal's
    std::string frames;   // a stream's, not yet read whole
    bool opened = false;  // its first status frame came
    bool event = false;   // the event looked for came
    bool ended = false;

    // Whether the whole answer came: a stream's first picture, or a refusal.
    bool Answered() const { return opened || (status != 0 && status != 200 && (body.size() >= length || ended)); }
  };

  StreamCrowd(const base::Endpoint& at, size_t n, std::string want) : want_(std::move(want)), pages_(n) {
    get_ = fmt::format("GET /api/events HTTP/1.1\r\nHost: {}\r\nAccept: text/event-stream\r\n\r\n", at.String());
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < n; ++i) {
      Page& p = pages_[i];
      p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (p.fd < 0) continue;
      (void)::connect(p.fd, at.Sockaddr(), at.SockaddrLen());
      epoll_event e{.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP, .data = {.u64 = i}};
      (void)::epoll_ctl(ep_, EPOLL_CTL_ADD, p.fd, &e);
    }
  }
  ~StreamCrowd() {
    for (auto& p : pages_) {
      if (p.fd >= 0) ::close(p.fd);
    }
    if (ep_ >= 0) ::close(ep_);
  }

  // Reads what comes until done() holds or the time runs out; done()'s last
  // answer.
  bool Until(const std::function<bool()>& done, base::Duration timeout) {
    std::array<epoll_event, 256> ev{};
    std::array<char, 65536> buf{};
    for (base::Deadline until(timeout); !done();) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until.Remaining()).count();
      if (left <= 0) return false;
      const int n =
          ::epoll_wait(ep_, ev.data(), static_cast<int>(ev.size()), static_cast<int>(std::min<int64_t>(left, 200)));
      for (int i = 0; i < n; ++i) {
        const size_t at = ev[static_cast<size_t>(i)].data.u64;
        const uint32_t what = ev[static_cast<size_t>(i)].events;
        Page& p = pages_[at];
        if (!p.sent && (what & EPOLLOUT) != 0) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err == 0 && ::send(p.fd, get_.data(), get_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get_.size())) {
            p.sent = true;
          } else {
            End(p);
            continue;
          }
          epoll_event e{.events = EPOLLIN | EPOLLRDHUP, .data = {.u64 = at}};
          (void)::epoll_ctl(ep_, EPOLL_CTL_MOD, p.fd, &e);
        }
        if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) continue;
        for (;;) {
          const ssize_t got = ::recv(p.fd, buf.data(), buf.size(), 0);
          if (got > 0) {
            p.frames.append(buf.data(), static_cast<size_t>(got));
            continue;
          }
          if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) End(p);
          break;
        }
        Read(p);
      }
    }
    return true;
  }

  size_t Count(const std::function<bool(const Page&)>& pred) const {
    return static_cast<size_t>(std::count_if(pages_.begin(), pages_.end(), pred));
  }
  const std::vector<Page>& Pages() const { return pages_; }

 private:
  void End(Page& p) {
    p.ended = true;
    (void)::epoll_ctl(ep_, EPOLL_CTL_DEL, p.fd, nullptr);
  }
  void Read(Page& p) {
    if (p.status == 0) {
      const size_t end = p.frames.find("\r\n\r\n");
      if (end == std::string::npos) return;
      p.status = std::atoi(p.frames.c_str() + std::min<size_t>(9, p.frames.size()));
      const std::string head = base::ToLower(p.frames.substr(0, end));
      if (const size_t cl = head.find("\r\ncontent-length:"); cl != std::string::npos) {
        p.length = static_cast<size_t>(std::atoll(head.c_str() + cl + 17));
      }
      p.frames.erase(0, end + 4);
    }
    if (p.status != 200) {
      p.body += p.frames;
      p.frames.clear();
      return;
    }
    size_t start = 0;
    for (size_t end; (end = p.frames.find("\n\n", start)) != std::string::npos; start = end + 2) {
      const std::string_view frame(p.frames.data() + start, end - start);
      if (frame.find("event: status\n") != std::string_view::npos) p.opened = true;
      if (frame.find("event: event\n") != std::string_view::npos && frame.find(want_) != std::string_view::npos) {
        p.event = true;
      }
    }
    p.frames.erase(0, start);
  }

  std::string want_;
  std::vector<Page> pages_;
  std::string get_;
  int ep_ = -1;
};

// The test's own descriptors, raised for a crowd of sockets (as root past
// the hard limit too); whether it has at least n.
bool DescriptorsFor(rlim_t n) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur >= n) return true;
  l.rlim_cur = n;
  l.rlim_max = std::max(l.rlim_max, n);
  return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// The number after "name=" in the engine's line "msg=descriptors".
size_t BudgetOf(const std::string& log, std::string_view name) {
  const size_t line = log.find("msg=descriptors");
  if (line == std::string::npos) return 0;
  const size_t at = log.find(std::string(name) + "=", line);
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::atoll(log.c_str() + at + name.size() + 1));
}

constexpr size_t kCrowd = 1000;

// Parameter: the engine's descriptors (0: as many as it raises itself to).
class EngineStreamCrowd : public EngineTest, public ::testing::WithParamInterface<unsigned> {};

// 1,000 pages open the event stream at the same moment: the engine, stopped
// meanwhile so that none is taken before the last comes, finds them all
// waiting in its listener's queue, and each is answered: a stream that
// starts with the full picture and carries the next event, or, past the
// engine's bound on streams (which its descriptors set), a refusal in a
// sentence. None is left unanswered or cut, and the engine runs on.
TEST_P(EngineStreamCrowd, AThousandPagesOpenTheEventStreamAtOnce) {
  ASSERT_TRUE(DescriptorsFor(kCrowd + 256)) << "the test needs " << kCrowd + 256 << " descriptors";
  ASSERT_FALSE(
      base::WriteFileAtomic(Path("config.yaml"),
                            fmt::format("proxy:\n  answer_discovery: false\n"
                                        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
                                        "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
                                        "admin:\n  listen: {}\n"
                                        "meters:\n  enabled: false\n",
                                        console->OSCPort(), console->DiscoveryPort(), host.Address(), admin.String()),
                            0644));
  auto engine = testproc::Process::Start(
      {kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
      {.Env = {kClosedFeed}, .Dir = dir, .StderrFile = Path("stderr.txt"), .Descriptors = GetParam()});
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"admin UI listening\"", 60s))
      << testproc::ReadText(Path("engine.log")) << testproc::ReadText(Path("stderr.txt"));
  const size_t bound = BudgetOf(testproc::ReadText(Path("engine.log")), "event_streams");
  ASSERT_GT(bound, 0u) << testproc::ReadText(Path("engine.log"));
  const size_t streams = std::min(bound, kCrowd);

  // Every connection is made while the engine takes none: the listener's
  // queue holds the whole crowd.
  engine.Signal(SIGSTOP);
  struct Resume {
    const testproc::Process& p;
    ~Resume() { p.Signal(SIGCONT); }
  } resume{engine};
  StreamCrowd crowd(admin, kCrowd, "\"client\":\"127.3.0.1\"");
  const auto sent = [](const StreamCrowd::Page& p) { return p.sent; };
  EXPECT_TRUE(crowd.Until([&] { return crowd.Count(sent) == kCrowd; }, 20s))
      << crowd.Count(sent) << " of " << kCrowd << " connected while the engine took none (the system's queue: "
      << base::TrimSpace(testproc::ReadText("/proc/sys/net/core/somaxconn")) << ")";
  engine.Signal(SIGCONT);

  // Each is answered: the streams with their first picture, the rest
  // refused with the sentence.
  const auto answered = [](const StreamCrowd::Page& p) { return p.Answered(); };
  ASSERT_TRUE(crowd.Until([&] { return crowd.Count(answered) == kCrowd; }, 120s))
      << crowd.Count(answered) << " of " << kCrowd << " answered\n"
      << testproc::ReadText(Path("engine.log"));
  const auto streaming = [](const StreamCrowd::Page& p) { return p.status == 200 && p.opened && !p.ended; };
  EXPECT_EQ(crowd.Count(streaming), streams);
  const std::string refusal = fmt::format(
      "{{\"error\":\"{} pages follow the engine already, as many as it can serve: close one of them, then reload "
      "this page.\"}}\n",
      bound);
  for (const auto& p : crowd.Pages()) {
    if (p.status == 200) continue;
    EXPECT_EQ(p.status, 503);
    EXPECT_EQ(p.body, refusal);
  }

  // The next event reaches every stream.
  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  auto block = httpd::Fetch(admin, "POST", "/api/clients/block", json, R"({"client":"127.3.0.1"})");
  ASSERT_TRUE(block) << block.error().Message();
  ASSERT_EQ(block->Status, 200) << block->Body;
  const auto got = [](const StreamCrowd::Page& p) { return p.event; };
  EXPECT_TRUE(crowd.Until([&] { return crowd.Count(got) == streams; }, 60s))
      << crowd.Count(got) << " of " << streams << " streams got the event";
  EXPECT_EQ(crowd.Count(streaming), streams) << "a stream ended";

  auto health = httpd::Fetch(admin, "GET", "/api/health");
  ASSERT_TRUE(health) << health.error().Message();
  EXPECT_EQ(health->Status, 200);
  const std::string log = testproc::ReadText(Path("engine.log"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("too many open files"))) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr("accept failed"))) << log;
  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// As many descriptors as the engine raises itself to, where the whole crowd
// gets its streams, and the 1,024 a service gets by default, where the
// engine's bound on streams refuses those past it.
INSTANTIATE_TEST_SUITE_P(Descriptors, EngineStreamCrowd, ::testing::Values(0u, 1024u),
                         [](const ::testing::TestParamInfo<unsigned>& p) {
                           return p.param == 0 ? std::string("Raised") : fmt::format("Limit{}", p.param);
                         });

// The config of a crowd's engine: the simulator, the listener, the admin
// pages and any more lines.
std::string CrowdConfig(const wingsim::TestConsole& console, const base::Endpoint& host, const base::Endpoint& admin,
                        std::string_view more = {}) {
  return fmt::format(
      "proxy:\n  answer_discovery: false\n"
      "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
      "listeners:\n  - name: foh\n    address: {}\n    allow: [127.0.0.0/8]\n"
      "admin:\n  listen: {}\n{}"
      "meters:\n  enabled: false\n",
      console.OSCPort(), console.DiscoveryPort(), host.Address(), admin.String(), more);
}

// 1,000 pages open the event stream at once while the engine, under the
// 1,024 descriptors a service gets, serves the first of them already: with
// its connections taken, the pages still waiting for their turn find the
// first ones in, some with their request not yet sent. Each page is
// answered all the same: a stream up to the bound on streams, the rest
// refused in a sentence (the stream's, or the one of a connection that made
// room), and none is closed without an answer.
TEST_F(EngineTest, AThousandPagesArrivingWhileItServesAreEachAnswered) {
  ASSERT_TRUE(DescriptorsFor(kCrowd + 256)) << "the test needs " << kCrowd + 256 << " descriptors";
  ASSERT_FALSE(base::WriteFileAtomic(Path("config.yaml"), CrowdConfig(*console, host, admin), 0644));
  auto engine = testproc::Process::Start(
      {kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
      {.Env = {kClosedFeed}, .Dir = dir, .StderrFile = Path("stderr.txt"), .Descriptors = 1024});
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"admin UI listening\"", 60s))
      << testproc::ReadText(Path("engine.log")) << testproc::ReadText(Path("stderr.txt"));
  const std::string started = testproc::ReadText(Path("engine.log"));
  const size_t bound = BudgetOf(started, "event_streams");
  const size_t conns = BudgetOf(started, "admin_connections");
  ASSERT_GT(bound, 0u) << started;
  ASSERT_LT(conns, kCrowd) << "the crowd must be more than the engine's connections";

  StreamCrowd crowd(admin, kCrowd, "\"client\":\"127.3.0.2\"");
  const auto settled = [](const StreamCrowd::Page& p) { return p.Answered() || p.ended; };
  ASSERT_TRUE(crowd.Until([&] { return crowd.Count(settled) == kCrowd; }, 120s))
      << crowd.Count(settled) << " of " << kCrowd << " pages answered or closed\n"
      << testproc::ReadText(Path("engine.log"));

  const auto unanswered = [](const StreamCrowd::Page& p) { return p.status == 0; };
  EXPECT_EQ(crowd.Count(unanswered), 0u) << "pages closed by the engine without an answer";
  const auto streaming = [](const StreamCrowd::Page& p) { return p.status == 200 && p.opened && !p.ended; };
  EXPECT_EQ(crowd.Count(streaming), bound);
  const std::string stream_refusal = fmt::format(
      "{{\"error\":\"{} pages follow the engine already, as many as it can serve: close one of them, then reload "
      "this page.\"}}\n",
      bound);
  const std::string conn_refusal = fmt::format(
      "The engine has {} connections open already, as many as it can serve: try again in a moment.\n", conns);
  for (const auto& p : crowd.Pages()) {
    if (p.status == 200 || p.status == 0) continue;
    EXPECT_EQ(p.status, 503);
    EXPECT_THAT(p.body, ::testing::AnyOf(stream_refusal, conn_refusal));
  }

  // The streams are whole: the next event reaches every one.
  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  auto block = httpd::Fetch(admin, "POST", "/api/clients/block", json, R"({"client":"127.3.0.2"})");
  ASSERT_TRUE(block) << block.error().Message();
  ASSERT_EQ(block->Status, 200) << block->Body;
  const auto got = [](const StreamCrowd::Page& p) { return p.event; };
  EXPECT_TRUE(crowd.Until([&] { return crowd.Count(got) == bound; }, 60s))
      << crowd.Count(got) << " of " << bound << " streams got the event";
  const std::string log = testproc::ReadText(Path("engine.log"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("too many open files"))) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr("accept failed"))) << log;
  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// The browser console's listener holds a crowd arriving at once in the
// system's queue, as the admin listener does: with the engine taking none
// meanwhile, every connection of 1,000 is made, where a queue of 128 left
// the rest to the system's next tries, a second and more apart.
TEST_F(EngineTest, TheBrowserConsolesListenerHoldsACrowdInItsQueue) {
  ASSERT_TRUE(DescriptorsFor(kCrowd + 256)) << "the test needs " << kCrowd + 256 << " descriptors";
  auto ports = testkit::OwnHostPorts(2);
  ASSERT_EQ(ports.Ports.size(), 2u);
  // The admin listener's port was chosen the same way: the other one.
  const base::Endpoint web = ports.Host.WithPort(ports.Ports[0] != admin.Port() ? ports.Ports[0] : ports.Ports[1]);
  auto hashed = testproc::Run({kEngine, "-hash-password"}, {.Stdin = "crowd-pass\n"});
  ASSERT_EQ(hashed.Code, 0) << hashed.Err;
  ASSERT_FALSE(base::WriteFileAtomic(
      Path("config.yaml"),
      CrowdConfig(*console, host, admin,
                  fmt::format("web:\n  listen: {}\n  tls: false\n"
                              "users: [{{name: ana, role: operator, login: {{password_hash: '{}'}}}}]\n",
                              web.String(), base::TrimSpace(hashed.Out))),
      0644));
  auto engine = testproc::Process::Start({kEngine, "-config", Path("config.yaml"), "-log", Path("engine.log")},
                                         {.Env = {kClosedFeed}, .Dir = dir, .StderrFile = Path("stderr.txt")});
  ASSERT_TRUE(testproc::WaitForText(Path("engine.log"), "msg=\"web API listening\"", 60s))
      << testproc::ReadText(Path("engine.log")) << testproc::ReadText(Path("stderr.txt"));

  engine.Signal(SIGSTOP);
  struct Resume {
    const testproc::Process& p;
    ~Resume() { p.Signal(SIGCONT); }
  } resume{engine};
  StreamCrowd crowd(web, kCrowd, "");
  const auto sent = [](const StreamCrowd::Page& p) { return p.sent; };
  EXPECT_TRUE(crowd.Until([&] { return crowd.Count(sent) == kCrowd; }, 20s))
      << crowd.Count(sent) << " of " << kCrowd << " connected while the engine took none (the system's queue: "
      << base::TrimSpace(testproc::ReadText("/proc/sys/net/core/somaxconn")) << ")";
  engine.Signal(SIGCONT);
  engine.Signal(SIGTERM);
  auto code = engine.Wait(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace tovanel
