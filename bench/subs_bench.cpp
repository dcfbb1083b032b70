// The subscription hub against its baselines, on loopback:
//   - fan-out: console events a second that the hub reads, decodes and hands
//     to 1, 10 and 50 subscribers, with subscribers that take the event in
//     memory and with subscribers that send it on as a datagram each (as a
//     relay does); baseline: the same datagrams read and decoded by a plain
//     socket with no fan-out;
//   - latency: from the console's datagram to a subscriber's datagram through
//     the hub (median and 99th percentile), against one direct loopback hop
//     console -> subscriber; the difference is what the hub adds.
//
//   subs_bench                 everything
//   subs_bench fanout latency  only those parts

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/subs/hub.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPaths = 3000;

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

double Rate(uint64_t n, Clock::duration d) {
  return static_cast<double>(n) / std::chrono::duration<double>(d).count();
}

// The console's end: a socket the hub subscribes at, and the hub's address
// once its first "/*s" came in.
struct FakeConsole {
  base::UdpSocket sock = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  base::Endpoint hub;

  void WaitSubscribed() {
    std::array<std::byte, 256> buf;
    auto d = sock.RecvFrom(buf, std::stop_token(), 10s);
    if (!d) {
      fmt::print(stderr, "the hub did not subscribe: {}\n", d.error().Message());
      std::exit(1);
    }
    hub = d->from;
  }
};

// The processor time a thread has used so far.
Clock::duration ThreadCPU(std::jthread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Runs a hub against a fake console for the life of the object.
struct RunningHub {
  FakeConsole console;
  subs::Hub hub;
  std::jthread serve;

  RunningHub() {
    hub.Upstream = console.sock.LocalEndpoint().String();
    serve = std::jthread([this](std::stop_token st) { (void)hub.Serve(st); });
    console.WaitSubscribed();
  }
};

// Sends all packets through the hub, keeping at most `window` of them in
// flight (so the 1 MiB receive buffer never overflows), and waits until the
// counter of the last subscriber has seen them all.
Clock::duration Pump(RunningHub& h, const std::vector<std::vector<uint8_t>>& packets, size_t rounds,
                     std::atomic<uint64_t>& seen, uint64_t window) {
  uint64_t total = rounds * packets.size();
  uint64_t start = seen.load();
  auto t0 = Clock::now();
  uint64_t sent = 0;
  for (size_t r = 0; r < rounds; ++r) {
    for (const auto& p : packets) {
      while (sent - (seen.load(std::memory_order_acquire) - start) >= window) std::this_thread::yield();
      (void)h.console.sock.SendTo(p, h.console.hub);
      ++sent;
    }
  }
  while (seen.load(std::memory_order_acquire) - start < total) std::this_thread::yield();
  return Clock::now() - t0;
}

void BenchFanout() {
  auto packets = Packets();
  constexpr size_t kRounds = 40;  // 120,000 events per run
  const uint64_t total = kRounds * packets.size();

  // Baseline: a plain socket reads and decodes the same datagrams.
  {
    base::UdpSocket rx = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    base::UdpSocket tx = *base::UdpSocket::Dial(rx.LocalEndpoint());
    int size = 1 << 20;
    setsockopt(rx.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::atomic<uint64_t> seen{0};
    std::jthread reader([&](std::stop_token st) {
      std::vector<std::byte> buf(65536);
      for (;;) {
        auto n = rx.Recv(buf, st);
        if (!n) return;
        auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), *n));
        if (m) seen.fetch_add(1, std::memory_order_release);
      }
    });
    uint64_t sent = 0;
    auto t0 = Clock::now();
    auto cpu0 = ThreadCPU(reader);
    for (size_t r = 0; r < kRounds; ++r) {
      for (const auto& p : packets) {
        while (sent - seen.load(std::memory_order_acquire) >= 256) std::this_thread::yield();
        (void)tx.Send(p);
        ++sent;
      }
    }
    while (seen.load() < total) std::this_thread::yield();
    auto took = Clock::now() - t0;
    double cpuRate = Rate(total, ThreadCPU(reader) - cpu0);
    fmt::print("baseline, read and decode only, no hub:          {:>9.0f} events/s; reader thread {:>9.0f} events/s of "
               "processor time ({:.2f} us/event)\n",
               Rate(total, took), cpuRate, 1e6 / cpuRate);
  }

  for (bool udp : {false, true}) {
    for (int n : {1, 10, 50}) {
      RunningHub h;
      std::atomic<uint64_t> last{0};
      // Each subscriber's own receiver, when it sends on.
      base::UdpSocket sink = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
      base::UdpSocket out = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
      base::Endpoint to = sink.LocalEndpoint();
      std::jthread drain([&](std::stop_token st) {
        std::vector<std::byte> buf(2048);
        while (sink.Recv(buf, st)) {
        }
      });
      for (int i = 0; i < n; ++i) {
        subs::Subscriber s;
        s.Key = fmt::format("10.0.0.{}:10023", i);
        s.Format = i % 2 == 0 ? subs::Format::kFull : subs::Format::kCompact;
        s.Allow = [](std::string_view p) { return p.size() > 1; };
        s.Permanent = true;
        bool isLast = i == n - 1;
        if (udp) {
          s.Deliver = [&out, to, &last, isLast](const osc::Message& m) {
            auto b = m.Encode();
            if (b) (void)out.SendTo(*b, to);
            if (isLast) last.fetch_add(1, std::memory_order_release);
          };
        } else {
          s.Deliver = [&last, isLast](const osc::Message& m) {
            if (isLast) last.fetch_add(1, std::memory_order_release);
            (void)m;
          };
        }
        h.hub.Subscribe(std::move(s));
      }
      // Warm up (fills the known paths), then measure.
      Pump(h, packets, 2, last, 256);
      auto cpu0 = ThreadCPU(h.serve);
      auto took = Pump(h, packets, kRounds, last, 256);
      auto cpu = ThreadCPU(h.serve) - cpu0;
      double rate = Rate(total, took);
      double cpuRate = Rate(total, cpu);
      fmt::print("fan-out to {:>2} subscriber{} ({}): {:>9.0f} events/s, {:>9.0f} deliveries/s; "
                 "hub thread {:>9.0f} events/s of processor time ({:.2f} us/event)\n",
                 n, n == 1 ? " " : "s", udp ? "each sends a datagram" : "in memory          ", rate, rate * n,
                 cpuRate, 1e6 / cpuRate);
    }
  }
}

// Latency percentiles from samples in nanoseconds.
std::string Percentiles(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return static_cast<double>(ns[static_cast<size_t>(q * (ns.size() - 1))]) / 1000.0; };
  return fmt::format("median {:6.1f} us, p99 {:6.1f} us", at(0.5), at(0.99));
}

void BenchLatency() {
  constexpr int kSamples = 5000;
  auto packets = Packets();
  std::array<std::byte, 2048> buf;

  // Baseline: one loopback hop, console -> subscriber.
  std::vector<int64_t> direct;
  {
    base::UdpSocket rx = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    base::UdpSocket tx = *base::UdpSocket::Dial(rx.LocalEndpoint());
    for (int i = 0; i < kSamples; ++i) {
      auto t0 = Clock::now();
      (void)tx.Send(packets[i % packets.size()]);
      (void)rx.Recv(buf, std::stop_token(), 10s);
      direct.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    }
  }

  for (int n : {1, 10, 50}) {
    RunningHub h;
    base::UdpSocket rx = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    base::UdpSocket sink = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    base::UdpSocket out = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    std::jthread drain([&](std::stop_token st) {
      std::vector<std::byte> b(2048);
      while (sink.Recv(b, st)) {
      }
    });
    // The measured subscriber comes last in key order; the others send to a sink.
    for (int i = 0; i < n; ++i) {
      bool measured = i == n - 1;
      base::Endpoint to = measured ? rx.LocalEndpoint() : sink.LocalEndpoint();
      subs::Subscriber s;
      s.Key = fmt::format("client{:03}", i);
      s.Format = subs::Format::kCompact;
      s.Permanent = true;
      s.Deliver = [&out, to](const osc::Message& m) {
        if (auto b = m.Encode()) (void)out.SendTo(*b, to);
      };
      h.hub.Subscribe(std::move(s));
    }
    std::vector<int64_t> through;
    for (int i = 0; i < kSamples + 200; ++i) {
      auto t0 = Clock::now();
      (void)h.console.sock.SendTo(packets[i % packets.size()], h.console.hub);
      auto got = rx.Recv(buf, std::stop_token(), 10s);
      if (!got) {
        fmt::print(stderr, "no datagram through the hub: {}\n", got.error().Message());
        std::exit(1);
      }
      if (i >= 200) through.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    }
    std::vector<int64_t> added;
    std::sort(direct.begin(), direct.end());
    int64_t directMedian = direct[direct.size() / 2];
    for (auto t : through) added.push_back(t - directMedian);
    fmt::print("latency, {:>2} subscriber{}, console -> hub -> last subscriber: {}; added over one direct hop: {}\n", n,
               n == 1 ? " " : "s", Percentiles(through), Percentiles(added));
  }
  fmt::print("latency, baseline, one direct loopback hop:                {}\n", Percentiles(direct));
}

}  // namespace

int main(int argc, char** argv) {
  bool all = argc < 2;
  auto want = [&](const char* name) {
    if (all) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
  };
  if (want("fanout")) BenchFanout();
  if (want("latency")) BenchLatency();
  return 0;
}
