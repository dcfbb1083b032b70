// A small engine for the web application's browser test and its benchmark:
// the simulated console on loopback, its state cache filled by a full read,
// the session monitor, one OSC relay listener ("foh") and the admin web
// server, wired as the start-up code wires them.
//
//   webui_testserver [--alert] [--read] [--startup] [--stage DIR [--band FILE] [--fixed-types]]
//
// Prints one JSON line once everything listens:
//   {"admin":"http://127.0.0.1:41234/","osc":"127.0.0.1:41235"}
// and serves until its standard input ends (the test runner went away) or
// it gets SIGINT or SIGTERM. --alert raises one lead alert at the start;
// --read waits for the first full read of the console before printing;
// --startup serves the start-up question about a virtual console "Sunday"
// standing in for "FOH WING" (two minutes to answer) instead of the pages;
// --stage serves the stage store routes over a stage service whose venue,
// console and people stores keep their files in DIR (with a gear link
// table for imports); --band makes FILE its band file in use, else
// DIR/band.yaml when there is one; --fixed-types leaves the source types
// without a file to save to, so their page is read-only.

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/monitor/monitor.h"
#include "internal/policy/policy.h"
#include "internal/relay/udp.h"
#include "internal/console/client.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floorplan_test_links.h"
#include "internal/stage/people_store.h"
#include "internal/stage/service.h"
#include "internal/stage/venues.h"
#include "internal/sourcetypes/store.h"
#include "internal/stageweb/stageweb.h"
#include "internal/texting/texting.h"
#include "internal/state/cache.h"
#include "internal/state/reader.h"
#include "internal/state/refresher.h"
#include "internal/virtualwing/question.h"
#include "internal/wingsim/testconsole.h"

using namespace tovanel;
using namespace std::chrono_literals;

namespace {

int Fail(std::string_view what, const base::Error& err) {
  std::cerr << "webui_testserver: " << what << ": " << err.Message() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool alert = false, waitRead = false, startup = false;
  std::string stageDir, bandFile;
  bool fixedTypes = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--alert") {
      alert = true;
    } else if (a == "--read") {
      waitRead = true;
    } else if (a == "--startup") {
      startup = true;
    } else if (a == "--stage" && i + 1 < argc) {
      stageDir = argv[++i];
    } else if (a == "--band" && i + 1 < argc) {
      bandFile = argv[++i];
    } else if (a == "--fixed-types") {
      fixedTypes = true;
    } else {
      std::cerr << "usage: webui_testserver [--alert] [--read] [--startup] [--stage DIR [--band FILE] [--fixed-types]]\n";
      return 2;
    }
  }

  // SIGINT and SIGTERM are taken by a thread of their own (below).
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  auto log = base::NewLogger("warn", "text", base::FdOutput(2));

  auto console = wingsim::TestConsole::Start();
  if (!console) return Fail("console simulator", console.error());

  auto pol = policy::Compile({}, {});
  if (!pol) return Fail("policy", pol.error());

  auto mon = monitor::New("Tovanel", "test", "127.0.0.1", (*console)->DiscoveryPort(),
                          {monitor::Listener{.Name = "foh", .Address = "127.0.0.1", .VirtualName = "FOH",
                                             .Allow = {}, .Role = "operator"}});
  monitor::Monitor* m = mon.get();

  auto cache = std::make_shared<state::Cache>();
  cache->ExpectFullRead();
  auto reader = std::make_shared<state::Reader>();
  reader->Upstream = (*console)->OSCAddr();
  reader->Timeout = 1s;
  reader->MinInterval = std::chrono::microseconds(100);
  auto refresher = std::make_shared<state::Refresher>();
  refresher->Cache = cache;
  refresher->Reader = reader;
  // The refresher's log says when a full read ended (--read waits for it).
  std::mutex readMu;
  std::condition_variable_any readCv;
  bool readDone = false;
  refresher->Log = std::make_shared<base::Logger>(
      base::Level::kInfo, base::LogFormat::kText, [&, err = base::FdOutput(2)](std::string_view line) {
        if (line.find("state: read complete") != std::string_view::npos) {
          std::lock_guard lock(readMu);
          readDone = true;
          readCv.notify_all();
        } else if (line.find("level=INFO") == std::string_view::npos) {
          return err(line);
        }
        return base::Error{};
      });

  auto udp = std::make_shared<relay::UDP>();
  udp->Name = "foh/osc";
  udp->Listen = base::Endpoint::Loopback(0);
  udp->Upstream = (*console)->OSCAddr();
  udp->Log = log;
  udp->Allow = [m](const base::Endpoint& ip) { return m->Allowed(ip); };
  udp->Subject = [p = *pol](const base::Endpoint& ip) { return p->Subject(ip, "operator"); };
  udp->OnStart = [m](const relay::Session& s) { m->SessionStarted(s); };
  udp->OnSession = [m](const relay::Session& s) { m->SessionEnded(s); };
  udp->OnMessage = [m](const relay::Message& msg) { m->OSC(msg); };
  mon->AddRelay("foh/osc", monitor::RelayOf(udp));

  admin::Server srv;
  srv.Listen = "127.0.0.1:0";
  srv.Monitor = mon;
  srv.Log = log;
  srv.Policy = *pol;
  srv.Listeners["foh"] = admin::PolicyListener{.DefaultRole = "operator",
                                               .Allows = [](const base::Endpoint&) { return true; }};
  srv.State = cache;
  srv.RefreshState = [refresher] { return refresher->Refresh(); };
  std::shared_ptr<stage::Service> stageSvc;
  if (!stageDir.empty()) {
    stageSvc = std::make_shared<stage::Service>();
    stageSvc->Venues = std::make_shared<stage::Venues>();
    stageSvc->Venues->File = stageDir + "/venues.json";
    stageSvc->Consoles = std::make_shared<stage::Consoles>();
    stageSvc->Consoles->File = stageDir + "/consoles.json";
    stageSvc->People = std::make_shared<stage::People>();
    stageSvc->People->File = stageDir + "/people.json";
    stageSvc->SourceTypes = std::make_shared<sourcetypes::Store>();
    if (!fixedTypes) stageSvc->SourceTypes->File = stageDir + "/source-types.json";
    if (bandFile.empty() && std::ifstream(stageDir + "/band.yaml").good()) bandFile = stageDir + "/band.yaml";
    stageSvc->SetBandFile(bandFile);
    // The Stage page and the stage-box routes read the console through a
    // change service over the same cache, with a client of the simulator for
    // the fresh reads.
    auto stageClient = std::make_shared<console::Client>();
    stageClient->Addr = (*console)->OSCAddr();
    auto change = std::make_shared<assistant::Service>();
    change->Cache = cache;
    change->Console = assistant::ClientConsole(stageClient);
    // Every console change lands in a journal, as in the engine (in memory here).
    change->Journal = *assistant::OpenJournal("");
    // The soundcheck saves the show as a console snapshot in DIR.
    change->Snapshots = stageDir + "/snapshots";
    stageSvc->Assistant = change;
    stageweb::Pages pages{.Stage = stageSvc, .Console = {}};
    // The gear kinds the stage package's tests link, standing in for the
    // catalogue: enough for the floorplan files the browser test imports.
    pages.GearLinks = [] { return base::Result<std::map<std::string, std::string>>(stage::testing::GearLinks()); };
    // Texts go to the outbox file in DIR, never to a phone.
    auto texter = std::make_shared<texting::Mock>();
    texter->File = stageDir + "/texts-outbox.jsonl";
    pages.Texter = texter;
    // New band files (first connect, drafts, builds) go to DIR/bands.
    pages.BandsDir = [stageDir] { return stageDir + "/bands"; };
    srv.Routes.push_back(stageweb::Routes(std::move(pages)));
  }
  if (alert) {
    srv.Alerts().Raise(admin::LeadAlert{.Kind = "talk", .Title = "Request", .Who = "Sam (bass)",
                                        .Where = "on their phone", .What = "More vocals in my mix, please",
                                        .At = base::Now()});
  }

  if (startup) {
    srv.Startup = virtualwing::NewQuestion({.ID = "sunday", .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}},
                                           {.ID = "sunday", .Name = "Sunday"}, "", base::Now(), 120s);
  }

  auto listener = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  if (!listener) return Fail("admin listener", listener.error());

  std::stop_source stop;
  std::vector<std::jthread> threads;
  auto run = [&](auto fn) { threads.emplace_back([fn, &stop] { fn(stop.get_token()); }); };
  run([m](std::stop_token st) { (void)m->Serve(st); });
  run([udp](std::stop_token st) {
    if (auto err = udp->Serve(st)) std::cerr << "webui_testserver: osc relay: " << err.Message() << "\n";
  });
  run([refresher](std::stop_token st) { (void)refresher->Serve(st); });
  run([&srv, &listener, &stop](std::stop_token st) {
    if (auto err = srv.ServeListener(*listener, st)) {
      std::cerr << "webui_testserver: " << err.Message() << "\n";
      stop.request_stop();
    }
  });

  auto osc = udp->Ready().PopFor(stop.get_token(), 10s);
  if (!osc) return Fail("osc relay", base::NewError("did not start"));
  if (waitRead) {
    std::unique_lock lock(readMu);
    readCv.wait(lock, stop.get_token(), [&] { return readDone; });
  }

  base::Json ready = base::Json::object();
  ready["admin"] = "http://" + listener->LocalEndpoint().String() + "/";
  ready["osc"] = osc->String();
  ready["values"] = cache->Stats().Values;
  std::cout << *base::MarshalJSON(ready) << std::endl;

  // The end: standard input closing, or a signal.
  std::jthread input([&stop] {
    char buf[256];
    while (true) {
      auto ready = base::WaitReadable(0, stop.get_token());
      if (!ready || *ready != base::WaitStatus::kReady || ::read(0, buf, sizeof buf) <= 0) break;
    }
    stop.request_stop();
  });
  std::jthread signals([&stop, sigs] {
    int sig = 0;
    sigwait(&sigs, &sig);
    stop.request_stop();
  });
  std::stop_callback wake(stop.get_token(), [] { ::kill(::getpid(), SIGTERM); });
  signals.join();
  stop.request_stop();
  threads.clear();
  return 0;
}
