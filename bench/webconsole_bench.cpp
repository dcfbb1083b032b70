// Browser console sessions on the subscription hub, on loopback: console
// change events a second that the hub reads and hands to 8 browser
// sessions (real sessions of web::Server over TLS, each with its shared
// subscription, read by a WebSocket client of its own) beside 8 OSC
// subscribers that send each event on as a datagram and hand its record to
// the monitor (as the OSC relay does for an app), against the same events
// to 16 OSC subscribers. Half of either kind take the compact form. Delivery runs on the hub's one thread, so a browser
// session's delivery (the OSC encoding, the monitor's record, the JSON and
// the queue) must not slow the others: goal within 1.5 times the baseline's
// time per event.
//
//   webconsole_bench [--rounds N] [--runs N]   (default 20 rounds of 3,000
//                                               events, 5 runs of each case)
//
// Prints each case's events a second and the hub thread's processor time
// per event (medians of the runs, taken in turns), then the ratios against
// the goal; never a verdict on time. The browsers' clients, writers and TLS
// run on other threads; the share of events the browsers received shows
// whether their queues overflowed meanwhile (those are dropped, as a slow
// browser's are, without holding the hub up).
//
// On the 15-core machine of the change, under taskset -c 6-14 beside five
// other developers' builds (load average 14 to 16), Release, two runs of the
// default (medians of 5 runs of 60,000 events each): 16 OSC subscribers
// 16,140 and 13,118 events/s, the hub thread 61.9 and 74.9 us of processor
// time per event; 8 browser sessions beside 8 OSC 11,046 and 9,842
// events/s, 79.7 and 82.8 us per event, every browser receiving every
// event. Against the baseline: 1.46x and 1.33x the wall time per event,
// 1.29x and 1.11x the hub's processor time (goal 1.5x). The machine's load
// moves each figure by a quarter from run to run; the browsers' 8 writers,
// their TLS and the 8 clients reading share the cores with the hub.

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/httpd/tls.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/relay/records.h"
#include "internal/subs/hub.h"
#include "internal/tlsutil/tlsutil.h"
#include "internal/web/web.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wsock = boost::beast::websocket;
using WS = wsock::stream<beast::ssl_stream<asio::ip::tcp::socket>>;

constexpr int kPaths = 3000;
constexpr int kSubscribers = 16;
constexpr int kBrowsers = 8;
constexpr double kGoal = 1.5;
// Events in flight at most, so the hub's 1 MiB receive buffer never
// overflows.
constexpr uint64_t kWindow = 256;

[[noreturn]] void Fail(const std::string& what) {
  fmt::print(stderr, "webconsole_bench: {}\n", what);
  std::exit(1);
}

// Typical console traffic: half reply-shaped (,sff "-3.2" 0.6 -3.2), half a
// bare float, over a few thousand parameters.
std::vector<std::vector<uint8_t>> Packets() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kPaths; ++i) {
    std::string path = fmt::format("/ch/{}/mix/{}/lvl", i % 40 + 1, i / 40 + 1);
    osc::Message m = i % 2 == 0 ? osc::Message{path, "sff", {std::string("-3.2"), 0.6f, -3.2f}}
                                : osc::Message{path, "f", {-12.5f}};
    out.push_back(*m.Encode());
  }
  return out;
}

// The processor time a thread has used so far.
Clock::duration ThreadCPU(std::jthread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// One WebSocket client of the browser console on its own thread: opens the
// session, asks for the shared subscription and reads until the session
// closes, counting the events.
struct Browser {
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  std::unique_ptr<WS> ws;
  std::atomic<uint64_t> events{0};
  std::jthread reader;

  void Open(uint16_t port, const std::string& token, bool compact) {
    ctx.set_verify_mode(asio::ssl::verify_none);
    ws = std::make_unique<WS>(io, ctx);
    beast::error_code ec;
    beast::get_lowest_layer(*ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) ws->next_layer().handshake(asio::ssl::stream_base::client, ec);
    ws->set_option(wsock::stream_base::decorator(
        [token](wsock::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
    if (!ec) ws->handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (ec) Fail("a browser session did not open: " + ec.message());
    beast::flat_buffer buf;
    ws->read(buf, ec);  // "hello"
    ws->write(asio::buffer(std::string(compact ? R"({"id":1,"address":"/*S"})" : R"({"id":1,"address":"/*s"})")), ec);
    buf.clear();
    if (!ec) ws->read(buf, ec);
    std::string ack = beast::buffers_to_string(buf.data());
    if (ec || ack.find("(shared subscription)") == std::string::npos) Fail("no shared subscription: " + ack);
    reader = std::jthread([this] {
      beast::flat_buffer b;
      beast::error_code e;
      for (;;) {
        b.clear();
        ws->read(b, e);
        if (e) return;
        events.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
};

// The console, the hub and the browser console for one case; `delivered`
// counts every delivery, browser or OSC.
struct Rig {
  base::UdpSocket console = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  base::Endpoint hubPeer;
  std::shared_ptr<subs::Hub> hub = std::make_shared<subs::Hub>();
  std::jthread hubbing;
  web::Server srv;
  std::jthread serving;
  std::vector<std::unique_ptr<Browser>> browsers;
  // The OSC subscribers' datagrams go to one sink that drains them.
  base::UdpSocket sink = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  std::vector<std::unique_ptr<base::UdpSocket>> outs;
  std::jthread drain;
  std::atomic<uint64_t> delivered{0};

  // The monitor's record of each event, from either kind of subscriber,
  // counted where the monitor would take it.
  void onMessage(const relay::Message& m) {
    if (m.Kind == relay::MessageKind::kEvent) delivered.fetch_add(1, std::memory_order_release);
  }

  explicit Rig(int browserCount) {
    hub->Upstream = console.LocalEndpoint().String();
    hub->Log = base::DiscardLogger();
    // The browsers subscribe once: no lapse within a run.
    hub->Lifetime = std::chrono::hours(1);
    hubbing = std::jthread([h = hub](std::stop_token st) { (void)h->Serve(st); });
    std::array<std::byte, 256> buf;
    auto d = console.RecvFrom(buf, std::stop_token(), 10s);
    if (!d) Fail("the hub did not subscribe: " + d.error().Message());
    hubPeer = d->from;

    drain = std::jthread([this](std::stop_token st) {
      std::vector<std::byte> b(2048);
      while (sink.Recv(b, st)) {
      }
    });
    const base::Endpoint to = sink.LocalEndpoint();
    for (int i = 0; i < kSubscribers - browserCount; ++i) {
      outs.push_back(std::make_unique<base::UdpSocket>(*base::UdpSocket::Listen(base::Endpoint::Loopback(0))));
      subs::Subscriber s;
      s.Key = fmt::format("127.0.0.1:{}", 20000 + i);
      s.Format = i % 2 == 0 ? subs::Format::kFull : subs::Format::kCompact;
      s.Permanent = true;
      s.Deliver = [out = outs.back().get(), to, this, i](const osc::Message& m) {
        // As the OSC relay delivers an event to an app: sent on, then its
        // record for the monitor.
        auto b = m.Encode();
        if (!b || out->SendTo(*b, to)) {
          delivered.fetch_add(1, std::memory_order_release);  // the relay gives up on it here
          return;
        }
        relay::Message r;
        r.Session = static_cast<uint64_t>(i + 1);
        r.Client = to;
        r.Dir = relay::Direction::kDown;
        r.Kind = relay::MessageKind::kEvent;
        r.Allowed = true;
        r.Time = base::Now();
        r.Listener = "foh";
        r.Size = static_cast<int64_t>(b->size());
        r.Hex = relay::HexPrefix(*b);
        r.Address = m.Address;
        r.Tags = m.Tags;
        r.Args = m.ArgsString();
        r.OSC = m;
        onMessage(r);
      };
      hub->Subscribe(std::move(s));
    }
    if (browserCount == 0) return;

    auto pem = tlsutil::detail::SelfSigned({"127.0.0.1"});
    if (!pem) Fail(pem.error().Message());
    auto tls = httpd::NewTLS(pem->Cert, pem->Key);
    if (!tls) Fail(tls.error().Message());
    auto pol = policy::Compile({}, {{.Name = "ana", .Role = "operator", .Match = {.IP = {"192.0.2.1"}}}});
    if (!pol) Fail(pol.error().Message());
    srv.Listen = "127.0.0.1:0";
    srv.TLS = *tls;
    srv.Policy = *pol;
    srv.Upstream = console.LocalEndpoint().String();
    srv.Hub = hub;
    srv.Log = base::DiscardLogger();
    srv.OnMessage = [this](const relay::Message& m) { onMessage(m); };
    serving = std::jthread([this](std::stop_token st) { (void)srv.Serve(st); });
    auto bound = srv.Ready().Pop(std::stop_token());
    if (!bound) Fail("the browser console did not listen");
    for (int i = 0; i < browserCount; ++i) {
      auto token = srv.sessions().New("ana", "127.0.0.1");
      if (!token) Fail("no login");
      browsers.push_back(std::make_unique<Browser>());
      browsers.back()->Open(bound->Port(), token->Token, i % 2 == 1);
    }
  }

  ~Rig() {
    // The server's stop closes the sessions; their clients' reads end. The
    // hub stops before the subscribers' sockets go.
    if (serving.joinable()) {
      serving.request_stop();
      serving.join();
    }
    browsers.clear();
    hubbing.request_stop();
    hubbing.join();
  }

  uint64_t BrowserEvents() const {
    uint64_t n = 0;
    for (const auto& b : browsers) n += b->events.load();
    return n;
  }

  // Sends the packets `rounds` times, at most kWindow events behind the
  // deliveries, and waits until every subscriber has had every event.
  Clock::duration Pump(const std::vector<std::vector<uint8_t>>& packets, size_t rounds) {
    const uint64_t total = rounds * packets.size();
    const uint64_t start = delivered.load();
    const auto done = [&] { return (delivered.load(std::memory_order_acquire) - start) / kSubscribers; };
    const auto deadline = Clock::now() + 120s;
    auto t0 = Clock::now();
    uint64_t sent = 0;
    for (size_t r = 0; r < rounds; ++r) {
      for (const auto& p : packets) {
        while (sent - done() >= kWindow) {
          if (Clock::now() > deadline) Fail("deliveries stopped");
          std::this_thread::yield();
        }
        (void)console.SendTo(p, hubPeer);
        ++sent;
      }
    }
    while (done() < total) {
      if (Clock::now() > deadline) Fail("deliveries stopped");
      std::this_thread::yield();
    }
    return Clock::now() - t0;
  }
};

struct Run {
  double rate = 0;   // events a second
  double cpuNs = 0;  // hub thread, per event
  double received = 0;  // share of the browsers' events that reached them
};

Run Measure(int browsers, const std::vector<std::vector<uint8_t>>& packets, size_t rounds) {
  Rig rig(browsers);
  rig.Pump(packets, 2);  // warm up: the hub learns the paths
  const uint64_t before = rig.BrowserEvents();
  auto cpu0 = ThreadCPU(rig.hubbing);
  auto took = rig.Pump(packets, rounds);
  auto cpu = ThreadCPU(rig.hubbing) - cpu0;
  const double events = static_cast<double>(rounds * packets.size());
  Run r;
  r.rate = events / std::chrono::duration<double>(took).count();
  r.cpuNs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(cpu).count()) / events;
  if (browsers > 0) {
    // What the writers still had queued reaches the clients shortly after.
    const uint64_t want = static_cast<uint64_t>(rounds * packets.size()) * browsers;
    for (auto end = Clock::now() + 1s; rig.BrowserEvents() - before < want && Clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
    }
    r.received = static_cast<double>(rig.BrowserEvents() - before) / (events * browsers);
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t rounds = 20;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = static_cast<size_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  if (rounds < 1 || runs < 1) Fail("usage: webconsole_bench [--rounds N] [--runs N]");
  auto packets = Packets();
  std::vector<double> baseRate, baseCPU, mixedRate, mixedCPU, received;
  for (int i = 0; i < runs; ++i) {
    Run b = Measure(0, packets, rounds);
    Run m = Measure(kBrowsers, packets, rounds);
    baseRate.push_back(b.rate);
    baseCPU.push_back(b.cpuNs);
    mixedRate.push_back(m.rate);
    mixedCPU.push_back(m.cpuNs);
    received.push_back(m.received);
    fmt::print("run {}: 16 OSC {:>8.0f} events/s ({:.2f} us/event on the hub); 8 browsers + 8 OSC {:>8.0f} "
               "events/s ({:.2f} us/event), browsers received {:.1f}%\n",
               i + 1, b.rate, b.cpuNs / 1e3, m.rate, m.cpuNs / 1e3, 100 * m.received);
  }
  const double br = Median(baseRate), bc = Median(baseCPU), mr = Median(mixedRate), mc = Median(mixedCPU);
  fmt::print("\nmedians of {} runs of {} events each:\n", runs, rounds * packets.size());
  fmt::print("  16 OSC subscribers (baseline):        {:>9.0f} events/s, hub thread {:.2f} us/event\n", br, bc / 1e3);
  fmt::print("  8 browser sessions + 8 OSC:           {:>9.0f} events/s, hub thread {:.2f} us/event; browsers "
             "received {:.1f}%\n",
             mr, mc / 1e3, 100 * Median(received));
  fmt::print("  time per event against the baseline:  {:.2f}x wall, {:.2f}x hub processor time (goal {:.1f}x)\n",
             br / mr, mc / bc, kGoal);
  return 0;
}
