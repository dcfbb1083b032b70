// A fader set and the console's echo of it, on loopback, through the two
// roads an operator has to the console, measured side by side in one run:
//   - the OSC relay (an app's datagram, the relay's decision, the console,
//     the echo relayed back): the baseline;
//   - the browser console (a frame over its WebSocket with TLS, as the page
//     sends it, the same decision, the console, the echo as a frame).
// Both reach the same fake console, which answers each set with its echo,
// under one policy; the two are timed in turns of a thousand, so a change
// in the machine's load falls on both alike. Goal: the browser console
// within 1.2 times the relay's round trip at p50 and 1.5 times at p99.
//
//   consoleecho_bench [--round-trips N]   (default 20,000 each)
//
// Prints the percentiles and the ratios, never a verdict on time. On a
// shared machine `taskset -c N,M consoleecho_bench` keeps both on the same
// processors.
//
// On the 15-core machine of the change beside other developers' builds
// (load average 9 to 14), Release, 20,000 each: the relay 60 to 80 us at
// p50; the browser console 1,298 us (16x) while a read waiting on TLS held
// the stream's lock a millisecond, 150 us once it didn't, 120 to 154 us
// (1.8x to 2.4x) with the echo written on the console reader; at p99 the
// browser console 280 to 400 us against the relay's 130 to 660 us (0.6x to
// 2.2x; the relay's tail moves most with the machine's load).
//
// Then (2026-12-31, load average 8 to 13), with perf's syscall trace timing
// each hop: the console's answer woke a thread of its own that had slept
// since the last echo, 28 us against the relay reader's 17 (a processor
// long idle wakes slower); the echo left as two TLS records (the frame's
// header, then its payload), so the client woke twice; reading a frame's
// JSON took 5 us and writing the echo's 4. Now the browser's reader takes
// the console's answers while it waits, as the relay's reader does, a
// frame goes out in one record, and the plainest frames and the echoes
// skip the JSON tree (1.2 us and 1.3 us). Three runs of 20,000: the relay
// 67 to 71 us at p50, the browser console 84 to 108 us (1.24x to 1.52x);
// at p99 113 to 120 us against 157 to 170 us (1.32x to 1.42x; 1.28x to
// 1.65x over nine runs). What is left, per round trip, is TCP's longer
// path on loopback than UDP's (4 to 7 us a hop), TLS at both ends (the
// server's read and write of a record take 4 to 5 us each beyond the
// socket's), and the frame's reading and checks (3.7 us from the frame to
// the console's socket, against the relay's 3). The goal of 1.2x at p50 is
// not met; 1.5x at p99 is, in most runs.
//
// Later the same day the browser's reader came down to the relay's six
// system calls a round trip (OpenSSL on the socket through a BIO of the
// connection's own, no read that finds nothing, the waits registered
// once, the console's answers taken several at a time): p50 1.46x to
// 1.53x against 1.41x to 1.69x before, load average 18 to 20; the
// figures and what is left are in bench/GO.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/tls.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/relay/udp.h"
#include "internal/testkit/fake_console.h"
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

constexpr double kGoalP50 = 1.2;
constexpr double kGoalP99 = 1.5;
constexpr int kTurn = 1000;
constexpr int kWarmUp = 200;
const std::string kPath = "/ch/1/fdr";

[[noreturn]] void Fail(const std::string& what) {
  fmt::print(stderr, "consoleecho_bench: {}\n", what);
  std::exit(1);
}

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.99)};
}

// Round trips of n sets through the relay at `to`, in microseconds.
std::vector<double> RelayTrips(base::UdpSocket& app, const base::Endpoint& to, int n) {
  const std::vector<uint8_t> set = *osc::Message{kPath, "f", {0.5f}}.Encode();
  std::vector<std::byte> buf(2048);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    auto t0 = Clock::now();
    if (app.SendTo(set, to)) Fail("the app's send failed");
    if (!app.Recv(buf, std::stop_token(), 2s)) Fail("no echo through the relay");
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return out;
}

// A browser's session of the browser console, as the page opens it.
struct Browser {
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  std::unique_ptr<WS> ws;
  beast::flat_buffer buf;

  void Open(uint16_t port, const std::string& token) {
    ctx.set_verify_mode(asio::ssl::verify_none);
    ws = std::make_unique<WS>(io, ctx);
    beast::error_code ec;
    beast::get_lowest_layer(*ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) beast::get_lowest_layer(*ws).set_option(asio::ip::tcp::no_delay(true), ec);
    if (!ec) ws->next_layer().handshake(asio::ssl::stream_base::client, ec);
    ws->set_option(wsock::stream_base::decorator(
        [token](wsock::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
    if (!ec) ws->handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (ec) Fail("the browser session did not open: " + ec.message());
    ws->text(true);
    ws->read(buf, ec);  // "hello"
    if (ec) Fail("no hello: " + ec.message());
    buf.clear();
  }

  // Round trips of n sets, as the page sends a fader move (no id: the
  // frame that comes back is the echo), in microseconds.
  std::vector<double> Trips(int n) {
    const std::string set = R"({"address":"/ch/1/fdr","tags":"f","args":[0.5]})";
    std::vector<double> out;
    out.reserve(static_cast<size_t>(n));
    beast::error_code ec;
    for (int i = 0; i < n; i++) {
      auto t0 = Clock::now();
      ws->write(asio::buffer(set), ec);
      if (!ec) ws->read(buf, ec);
      if (ec) Fail("no echo through the browser console: " + ec.message());
      out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (i == 0 && beast::buffers_to_string(buf.data()).find(R"("type":"osc")") == std::string::npos) {
        Fail("the browser console answered with something else: " + beast::buffers_to_string(buf.data()));
      }
      buf.clear();
    }
    return out;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int trips = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--round-trips") == 0) trips = std::atoi(argv[i + 1]);
  }
  if (trips < 1) Fail("usage: consoleecho_bench [--round-trips N]");

  auto fake = testkit::FakeConsole::Start();
  if (!fake) Fail("fake console: " + (*fake ? std::string() : fake.error().Message()));
  testkit::FakeConsole& console = **fake;
  // The console's echo of a set: the value it now holds.
  console.On(testkit::FakeConsole::Kind::kOther, kPath, {osc::Message{kPath, "f", {0.5f}}});

  auto pol = policy::Compile({}, {{.Name = "ana", .Role = "operator", .Match = {.IP = {"127.0.0.2"}}}});
  if (!pol) Fail(pol.error().Message());
  std::shared_ptr<const policy::Policy> policy = *pol;

  relay::UDP r;
  r.Name = "bench/osc";
  r.Listen = base::Endpoint::Loopback(0);
  r.Upstream = console.Addr();
  r.Allow = [](const base::Endpoint&) { return true; };
  r.Identity = [] { return std::optional<wing::Identity>(); };
  r.Subject = [policy](const base::Endpoint& ip) { return policy->Subject(ip, "observer"); };
  r.OnMessage = [](const relay::Message&) {};
  std::jthread relaying([&](std::stop_token st) {
    if (auto err = r.Serve(st)) fmt::print(stderr, "relay: {}\n", err.Message());
  });
  auto relayAt = r.Ready().PopFor(std::stop_token(), 10s);
  if (!relayAt) Fail("the relay did not listen");

  auto pem = tlsutil::detail::SelfSigned({"127.0.0.1"});
  if (!pem) Fail(pem.error().Message());
  auto tls = httpd::NewTLS(pem->Cert, pem->Key);
  if (!tls) Fail(tls.error().Message());
  web::Server srv;
  srv.Listen = "127.0.0.1:0";
  srv.TLS = *tls;
  srv.Policy = policy;
  srv.Upstream = console.Addr();
  srv.Log = base::DiscardLogger();
  srv.OnMessage = [](const relay::Message&) {};
  std::jthread serving([&](std::stop_token st) { (void)srv.Serve(st); });
  auto webAt = srv.Ready().PopFor(std::stop_token(), 10s);
  if (!webAt) Fail("the browser console did not listen");
  auto login = srv.sessions().New("ana", "127.0.0.2");
  if (!login) Fail("no login");

  // The app is the same user on the same address as the browser.
  auto app = base::UdpSocket::Listen(*base::Endpoint::FromAddress("127.0.0.2", 0));
  if (!app) Fail("app: " + app.error().Message());
  Browser browser;
  browser.Open(webAt->Port(), login->Token);

  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) fmt::print("machine load average: {}", load);
    std::fclose(f);
  }

  (void)RelayTrips(*app, *relayAt, kWarmUp);
  (void)browser.Trips(kWarmUp);
  std::vector<double> relayed, browsed;
  for (int done = 0; done < trips; done += kTurn) {
    const int n = std::min(kTurn, trips - done);
    auto a = RelayTrips(*app, *relayAt, n);
    auto b = browser.Trips(n);
    relayed.insert(relayed.end(), a.begin(), a.end());
    browsed.insert(browsed.end(), b.begin(), b.end());
    console.ClearReceived();
  }

  const Percentiles rl = Of(relayed), br = Of(browsed);
  fmt::print("set and echo, {} round trips each (microseconds):\n", trips);
  fmt::print("  OSC relay (baseline)            p50 {:8.1f}  p99 {:8.1f}\n", rl.p50, rl.p99);
  fmt::print("  browser console (WebSocket/TLS) p50 {:8.1f}  p99 {:8.1f}\n", br.p50, br.p99);
  fmt::print("browser console against the relay: p50 {:.2f}x (goal {:.1f}x), p99 {:.2f}x (goal {:.1f}x)\n",
             br.p50 / rl.p50, kGoalP50, br.p99 / rl.p99, kGoalP99);
  serving.request_stop();
  relaying.request_stop();
  return 0;
}
