// The admin web server against its baselines, on loopback:
//   - serve: the admin server (whole handler chain) and, as the baseline, the
//     bare HTTP kit answering a fixed text, each on a port of its own, for
//     bench/web_bench.sh to load with wrk (GET /api/health, GET /api/status,
//     GET /api/state?limit=500 over a cache the size of a console's tree, the
//     same 500 values through the MCP tool get (POST /mcp), and a versioned
//     asset of the web application);
//   - fanout: the event stream fanned out to 1 and to 100 browsers: monitor
//     events published at a steady rate, the time from publication to each
//     browser's frame (median, 99th percentile, worst), and what was missed;
//     the 1-browser run is the baseline of the 100-browser one;
//   - meters: the Stage page's meter stream to 100 browsers, its levels
//     from a meters client reading the console simulator's reports over
//     loopback: frames a second per stream (at most 30) and the CPU each
//     stream costs, against 100 event streams carrying as many frames
//     (goal: within 2x of the event stream's cost per client).
//
//   web_bench serve PORTFILE      writes "ADMIN_PORT BARE_PORT ASSET_PATH", serves until stdin closes
//   web_bench fanout [N...]       streams to N browsers (default 1 and 100)
//   web_bench meters [N]          N meter streams (default 100)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/assets.h"
#include "internal/admin/server.h"
#include "internal/assistant/service.h"
#include "internal/assistant/tools.h"
#include "internal/base/net.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/meters/meters.h"
#include "internal/monitor/monitor.h"
#include "internal/monitor/web/web.h"
#include "internal/relay/relay.h"
#include "internal/stage/service.h"
#include "internal/stage/views/web/web.h"
#include "internal/state/cache.h"
#include "internal/state/web/web.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<monitor::Monitor> NewMonitor() {
  auto mon = monitor::New("tovanel", "0.4.8", "127.0.0.1", 2223,
                          {monitor::Listener{.Name = "foh", .Address = "127.0.0.1", .VirtualName = "FOH",
                                             .Allow = {}, .Role = "operator"}});
  return mon;  // never served: no console is probed
}

relay::Session Session(uint64_t id) {
  relay::Session s;
  s.ID = id;
  s.Listener = "foh";
  s.Client = *base::Endpoint::Parse("127.0.0.2:40000");
  s.Start = base::Time::FromSys(std::chrono::system_clock::now());
  s.Allowed = true;
  return s;
}

int Serve(const std::string& portFile) {
  auto mon = NewMonitor();
  for (uint64_t i = 1; i <= 20; ++i) {
    auto s = Session(i);
    s.End = s.Start;
    mon->SessionEnded(s);
  }
  // A console's worth of parameters as a full read leaves them: 64 strips of
  // 474 values each (names, faders, mutes, pans and the rest), 30,336 in all.
  auto cache = std::make_shared<state::Cache>();
  for (int ch = 1; ch <= 64; ++ch) {
    std::string base = fmt::format("/ch/{}", ch);
    cache->Set(base + "/name", fmt::format("Input {}", ch), "", "dump");
    cache->Set(base + "/fdr", ch % 7 == 0 ? -144.0 : 0.75, ch % 7 == 0 ? "-oo" : "-2.5", "dump");
    cache->Set(base + "/mute", 0.0, "", "dump");
    cache->Set(base + "/pan", 0.0, "", "dump");
    for (int i = 1; i <= 470; ++i) cache->Set(fmt::format("{}/p/{}", base, i), i * 0.001, "", "dump");
  }
  admin::Server srv;
  srv.Monitor = mon;
  srv.State = cache;
  srv.Routes = {monitor::web::Register({.Monitor = mon}), state::web::Register({.State = cache})};
  // The MCP tools over the same cache: tools/call get against /api/state.
  auto svc = std::make_shared<assistant::Service>();
  svc->Cache = cache;
  srv.MCP = assistant::Handler(svc, {});
  auto adminL = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  auto bareL = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  if (!adminL || !bareL) {
    std::fprintf(stderr, "listen failed\n");
    return 1;
  }
  srv.Listen = adminL->LocalEndpoint().String();
  httpd::Server bare;
  bare.Handler = [](httpd::ResponseWriter& w, httpd::Request&) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write("ok\n");
  };
  std::jthread a([&](std::stop_token st) {
    if (auto err = srv.ServeListener(*adminL, st)) std::fprintf(stderr, "%s\n", err.Message().c_str());
  });
  std::jthread b([&](std::stop_token st) { (void)bare.Serve(*bareL, st); });
  {
    std::ofstream out(portFile + ".tmp");
    // The style sheet as the main page refers to it: with its version, so
    // it is answered as a browser keeps it, for a year.
    const auto& css = admin::kit::UIAssets().at("style.css");
    out << adminL->LocalEndpoint().Port() << " " << bareL->LocalEndpoint().Port() << " /style.css?v=" << css.Version
        << "\n";
  }
  std::rename((portFile + ".tmp").c_str(), portFile.c_str());
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

struct Result {
  size_t clients = 0;
  size_t events = 0;
  size_t delivered = 0;
  double p50us = 0, p99us = 0, maxus = 0;
};

Result Fanout(size_t clients, size_t events, std::chrono::microseconds every) {
  auto mon = NewMonitor();
  admin::Server srv;
  srv.Monitor = mon;
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  if (!l) return {};
  base::Endpoint addr = l->LocalEndpoint();
  srv.Listen = addr.String();
  std::jthread serving([&](std::stop_token st) { (void)srv.ServeListener(*l, st); });

  std::vector<Clock::time_point> published(events + 1);
  std::mutex mu;
  std::vector<double> latencies;
  latencies.reserve(clients * events);
  std::atomic<size_t> ready{0}, delivered{0};
  std::vector<std::jthread> readers;
  std::vector<httpd::TestClient> conns(clients);
  for (size_t i = 0; i < clients; ++i) {
    auto c = httpd::TestClient::Dial(addr);
    if (!c) {
      std::fprintf(stderr, "dial: %s\n", c.error().Message().c_str());
      return {};
    }
    conns[i] = std::move(*c);
  }
  for (size_t i = 0; i < clients; ++i) {
    readers.emplace_back([&, i] {
      httpd::TestClient& c = conns[i];
      c.SetTimeout(30s);
      if (c.Send("GET", "/api/events") || !c.ReadHeader()) return;
      while (true) {  // the opening frames end with the alerts
        auto ev = c.NextEvent();
        if (!ev) return;
        if (ev->Name == "alerts") break;
      }
      ready.fetch_add(1);
      std::vector<double> mine;
      size_t got = 0;
      while (got < events) {
        auto ev = c.NextEvent();
        if (!ev) break;
        if (ev->Name != "event") continue;
        auto now = Clock::now();
        size_t pos = ev->Data.find("\"session\":");
        if (pos == std::string::npos) continue;
        uint64_t id = std::strtoull(ev->Data.c_str() + pos + 10, nullptr, 10);
        if (id == 0 || id > events) continue;
        mine.push_back(std::chrono::duration<double, std::micro>(now - published[id]).count());
        ++got;
        if (id == events) break;
      }
      delivered.fetch_add(mine.size());
      std::lock_guard lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(1ms);

  auto next = Clock::now();
  for (size_t id = 1; id <= events; ++id) {
    std::this_thread::sleep_until(next);
    published[id] = Clock::now();
    mon->SessionStarted(Session(id));
    next += every;
  }
  readers.clear();  // joins: every reader saw the last event or gave up
  serving.request_stop();
  serving.join();

  Result r;
  r.clients = clients;
  r.events = events;
  r.delivered = delivered.load();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    r.p50us = latencies[latencies.size() / 2];
    r.p99us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    r.maxus = latencies.back();
  }
  return r;
}

// The process's CPU time so far (user and system), in seconds.
double CPUSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct StreamCost {
  size_t streams = 0;
  double seconds = 0;
  double cpu = 0;              // CPU seconds of the whole process over the run
  std::vector<size_t> frames;  // per stream
};

// clients streams of target read for the run's length; publish (when set)
// is called every interval meanwhile, on this thread.
StreamCost ReadStreams(const base::Endpoint& addr, std::string_view target, std::string_view event, size_t clients,
                       std::chrono::milliseconds run, const std::function<void()>& publish,
                       std::chrono::microseconds every) {
  StreamCost out;
  out.streams = clients;
  out.frames.assign(clients, 0);
  std::atomic<size_t> ready{0};
  std::atomic<bool> counting{false}, done{false};
  std::vector<httpd::TestClient> conns(clients);
  for (size_t i = 0; i < clients; ++i) {
    auto c = httpd::TestClient::Dial(addr);
    if (!c) {
      std::fprintf(stderr, "dial: %s\n", c.error().Message().c_str());
      return out;
    }
    conns[i] = std::move(*c);
    conns[i].SetTimeout(5s);
  }
  std::vector<std::jthread> readers;
  for (size_t i = 0; i < clients; ++i) {
    readers.emplace_back([&, i] {
      httpd::TestClient& c = conns[i];
      if (c.Send("GET", target) || !c.ReadHeader()) return;
      ready.fetch_add(1);
      while (!done.load()) {
        auto ev = c.NextEvent();
        if (!ev) return;
        if (ev->Name == event && counting.load()) ++out.frames[i];
      }
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);  // past the opening frames
  const double cpu0 = CPUSeconds();
  const auto t0 = Clock::now();
  counting = true;
  auto next = t0;
  while (Clock::now() - t0 < run) {
    if (publish) {
      std::this_thread::sleep_until(next);
      publish();
      next += every;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  counting = false;
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  out.cpu = CPUSeconds() - cpu0;
  done = true;
  for (auto& c : conns) c.Close();
  readers.clear();
  return out;
}

int MeterStreams(size_t clients) {
  // The simulator sends a meter report every 50 ms, as the console does.
  auto console = wingsim::TestConsole::Start({.Snapshot = {}, .Identity = {}, .Discovery = false, .Native = true});
  if (!console) {
    std::fprintf(stderr, "simulator: %s\n", console.error().Message().c_str());
    return 1;
  }
  auto udp = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  if (!udp) return 1;
  const uint16_t udpPort = udp->LocalEndpoint().Port();
  (void)udp->Close();
  auto m = std::make_shared<meters::Client>();
  m->Host = "127.0.0.1";
  m->Port = (*console)->NativePort();
  m->UDPPort = udpPort;
  std::jthread metering([m](std::stop_token st) { (void)m->Serve(st); });
  for (int i = 0; i < 300 && !m->Levels(); ++i) std::this_thread::sleep_for(10ms);
  if (!m->Levels()) {
    std::fprintf(stderr, "no meter report from the simulator\n");
    return 1;
  }
  auto svc = std::make_shared<stage::Service>();
  svc->Meters = m;
  auto mon = NewMonitor();
  admin::Server srv;
  srv.Monitor = mon;
  srv.Routes.push_back(stage::views::web::Register({.Stage = svc}));
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  if (!l) return 1;
  const base::Endpoint addr = l->LocalEndpoint();
  srv.Listen = addr.String();
  std::jthread serving([&](std::stop_token st) { (void)srv.ServeListener(*l, st); });

  constexpr auto kRun = 5000ms;
  // What the process spends with nobody watching: the simulator and the
  // meters client on their own.
  StreamCost idle = ReadStreams(addr, "/api/stage/meters/stream", "meters", 0, kRun, nullptr, {});
  StreamCost meterCost = ReadStreams(addr, "/api/stage/meters/stream", "meters", clients, kRun, nullptr, {});
  // The event stream carrying as many frames a second as the meter streams
  // got, the monitor's events published at that rate.
  size_t total = 0, most = 0, least = SIZE_MAX;
  for (size_t f : meterCost.frames) {
    total += f;
    most = std::max(most, f);
    least = std::min(least, f);
  }
  const double perStream = static_cast<double>(total) / static_cast<double>(clients) / meterCost.seconds;
  uint64_t id = 0;
  const auto every = std::chrono::microseconds(static_cast<int64_t>(1e6 / std::max(1.0, perStream)));
  StreamCost eventCost = ReadStreams(
      addr, "/api/events", "event", clients, kRun, [&] { mon->SessionStarted(Session(++id)); }, every);
  size_t events = 0;
  for (size_t f : eventCost.frames) events += f;

  auto cpuPerStream = [&](const StreamCost& c) {
    const double idleRate = idle.cpu / idle.seconds;
    return 1000.0 * (c.cpu / c.seconds - idleRate) / static_cast<double>(clients);  // ms of CPU a second
  };
  fmt::print("meter stream: {} browsers for {:.1f} s, levels from the simulator's reports every 50 ms\n", clients,
             meterCost.seconds);
  fmt::print("  frames a second per stream: {:.1f} on average, {:.1f} to {:.1f} (at most 30)\n", perStream,
             static_cast<double>(least) / meterCost.seconds, static_cast<double>(most) / meterCost.seconds);
  fmt::print("  CPU per meter stream: {:.3f} ms a second\n", cpuPerStream(meterCost));
  fmt::print("event stream: {} browsers, {:.1f} frames a second each\n", clients,
             static_cast<double>(events) / static_cast<double>(clients) / eventCost.seconds);
  fmt::print("  CPU per event stream: {:.3f} ms a second\n", cpuPerStream(eventCost));
  if (cpuPerStream(eventCost) > 0) {
    fmt::print("  meter stream against event stream: {:.2f}x (goal: within 2x)\n",
               cpuPerStream(meterCost) / cpuPerStream(eventCost));
  }
  serving.request_stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "serve") {
    if (args.size() < 2) {
      std::fprintf(stderr, "usage: web_bench serve PORTFILE\n");
      return 2;
    }
    return Serve(args[1]);
  }
  std::vector<size_t> counts;
  for (size_t i = 1; i < args.size(); ++i) counts.push_back(std::stoul(args[i]));
  if (!args.empty() && args[0] == "meters") return MeterStreams(counts.empty() ? 100 : counts.front());
  if (args.empty() || args[0] != "fanout") {
    std::fprintf(stderr, "usage: web_bench serve PORTFILE | web_bench fanout [N...] | web_bench meters [N]\n");
    return 2;
  }
  if (counts.empty()) counts = {1, 100};
  // A busy show (100 events a second) and a flood (1,000 a second, as many
  // OSC messages as a fast app sends).
  for (int rate : {100, 1000}) {
    size_t events = static_cast<size_t>(rate) * 2;
    auto every = std::chrono::microseconds(1000000 / rate);
    fmt::print("event stream fan-out: {} monitor events at {} a second\n", events, rate);
    fmt::print("{:>8} {:>10} {:>10} {:>10} {:>10} {:>14}\n", "browsers", "delivered", "p50 µs", "p99 µs", "max µs",
               "frames/s");
    Result base;
    for (size_t n : counts) {
      auto t0 = Clock::now();
      Result r = Fanout(n, events, every);
      double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      fmt::print("{:>8} {:>9.2f}% {:>10.0f} {:>10.0f} {:>10.0f} {:>14.0f}\n", n,
                 100.0 * static_cast<double>(r.delivered) / static_cast<double>(r.clients * r.events), r.p50us,
                 r.p99us, r.maxus, static_cast<double>(r.delivered) / secs);
      if (n == counts.front()) {
        base = r;
      } else if (base.p99us > 0) {
        fmt::print("         p99 against {} browser(s): {:.1f}x\n", base.clients, r.p99us / base.p99us);
      }
    }
  }
  return 0;
}
