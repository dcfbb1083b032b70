// The OSC relay while the monitor pages watch it, on loopback:
//   - streams: apps write at 30,000 messages a second through one listener
//     for a few seconds while 0, 5, 50 and 200 browsers follow the live
//     event stream (GET /api/events); for each, the share of the writes the
//     console never got (relay loss) and the latency of reads made meanwhile
//     (p50, p99). The run with no stream is the baseline of the others.
//   - soak: 64 apps at 30,000 messages a second in all with 20 open streams
//     for some minutes; resident memory every 10 s and the loss.
//   - flood: 64 apps on several threads sending as fast as they can; decided
//     messages a second before the listener's receive buffers overflow.
//
//   stream_bench streams [N...]      (default 0 5 50 200)
//   stream_bench soak [minutes]      (default 10)
//   stream_bench flood [messages] [sending threads] [relay readers]
//                                    (default 1,000,000, 4, by the cores)
//
// Prints figures, never a verdict on time.

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/server.h"
#include "internal/base/net.h"
#include "internal/httpd/testclient.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/relay/udp.h"
#include "internal/testkit/fake_console.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "stream_bench: {}\n", what);
  std::exit(1);
}

// The relay, the monitor and the admin server wired as the engine wires them.
struct Rig {
  std::unique_ptr<testkit::FakeConsole> console;
  std::shared_ptr<monitor::Monitor> mon;
  relay::UDP relay;
  admin::Server web;
  base::Endpoint relayAt, webAt;
  base::TcpListener webL;
  std::jthread relayThread, webThread;
  std::atomic<int64_t> decided{0};

  explicit Rig(int readers = 0) {
    auto c = testkit::FakeConsole::Start();
    if (!c) Die("fake console: " + c.error().Message());
    console = std::move(*c);
    console->SetValue("/ch/1/fdr", "-6.0", 0.5f, -6.0f);
    mon = monitor::New("tovanel", "bench", "127.0.0.1", 2223, {});
    relay.Name = "bench/osc";
    relay.Listen = base::Endpoint::Loopback(0);
    relay.Upstream = console->Addr();
    relay.MaxClients = 70;
    relay.Readers = readers;
    relay.Allow = [m = mon.get()](const base::Endpoint& ip) { return m->Allowed(ip); };
    relay.Identity = [] { return std::optional<wing::Identity>(); };
    relay.OnMessage = [this](const relay::Message& m) {
      mon->OSC(m);
      if (m.Dir == relay::Direction::kUp) decided.fetch_add(1, std::memory_order_relaxed);
    };
    relay.OnStart = [m = mon.get()](const relay::Session& s) { m->SessionStarted(s); };
    relay.OnSession = [m = mon.get()](const relay::Session& s) { m->SessionEnded(s); };
    mon->AddRelay("bench/osc", monitor::RelayOf(relay));
    relayThread = std::jthread([this](std::stop_token st) {
      if (auto err = relay.Serve(st)) fmt::print(stderr, "relay: {}\n", err.Message());
    });
    auto ready = relay.Ready().PopFor(std::stop_token(), 10s);
    if (!ready) Die("relay did not start");
    relayAt = *ready;

    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    if (!l) Die("listen: " + l.error().Message());
    webL = std::move(*l);
    webAt = webL.LocalEndpoint();
    web.Monitor = mon;
    web.Listen = webAt.String();
    webThread = std::jthread([this](std::stop_token st) {
      if (auto err = web.ServeListener(webL, st)) fmt::print(stderr, "web: {}\n", err.Message());
    });
  }
  ~Rig() {
    webThread.request_stop();
    relayThread.request_stop();
  }
};

// Browsers following the event stream, each on a thread of its own that
// reads and drops what comes.
class Browsers {
 public:
  Browsers(const base::Endpoint& at, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      threads_.emplace_back([this, at](std::stop_token st) {
        auto c = httpd::TestClient::Dial(at);
        if (!c || c->Send("GET", "/api/events") || !c->ReadHeader()) {
          failed_.fetch_add(1);
          return;
        }
        open_.fetch_add(1);
        c->SetTimeout(500ms);
        while (!st.stop_requested()) {
          auto got = c->ReadSome();
          if (got) bytes_.fetch_add(static_cast<int64_t>(got->size()), std::memory_order_relaxed);
        }
      });
    }
    for (int i = 0; i < 1000 && open_.load() + failed_.load() < n; ++i) std::this_thread::sleep_for(10ms);
  }
  size_t Open() const { return open_.load(); }
  int64_t Bytes() const { return bytes_.load(); }

 private:
  std::atomic<size_t> open_{0}, failed_{0};
  std::atomic<int64_t> bytes_{0};
  std::vector<std::jthread> threads_;
};

base::UdpSocket App(int host) {
  auto app = base::UdpSocket::Listen(*base::Endpoint::FromAddress(fmt::format("127.0.0.{}", host), 0));
  if (!app) Die("app: " + app.error().Message());
  return std::move(*app);
}

// Apps sending fader writes at rate messages a second in all, in bursts
// every millisecond, for the given time. How many were sent.
int64_t Send(std::vector<base::UdpSocket>& apps, const base::Endpoint& to, int rate, Clock::duration length) {
  std::vector<std::vector<uint8_t>> writes;
  for (int ch = 1; ch <= 40; ch++) writes.push_back(*osc::Message{fmt::format("/ch/{}/fdr", ch), "f", {0.5f}}.Encode());
  int64_t sent = 0;
  const auto t0 = Clock::now();
  for (auto next = t0; Clock::now() - t0 < length; next += 1ms) {
    std::this_thread::sleep_until(next);
    const int64_t due = static_cast<int64_t>(std::chrono::duration<double>(Clock::now() - t0).count() * rate);
    for (; sent < due; ++sent) {
      const auto& w = writes[static_cast<size_t>(sent) % writes.size()];
      (void)apps[static_cast<size_t>(sent) % apps.size()].SendTo(w, to);
    }
  }
  return sent;
}

struct Trips {
  std::vector<double> us;
  int lost = 0;
};

// Reads of one parameter through the relay every 5 ms until stopped.
void RoundTrips(base::UdpSocket& app, const base::Endpoint& to, std::stop_token st, Trips& out) {
  auto read = *osc::Message{"/ch/1/fdr", "", {}}.Encode();
  std::vector<std::byte> buf(2048);
  while (!st.stop_requested()) {
    auto t0 = Clock::now();
    if (app.SendTo(read, to)) return;
    if (app.Recv(buf, std::stop_token(), 200ms)) {
      out.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    } else {
      out.lost++;
    }
    std::this_thread::sleep_until(t0 + 5ms);
  }
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The fake console's count once it stops moving.
size_t Settled(testkit::FakeConsole& console) {
  size_t seen = 0;
  for (int still = 0; still < 20; std::this_thread::sleep_for(10ms)) {
    size_t now = console.Count();
    still = now == seen ? still + 1 : 0;
    seen = now;
  }
  return seen;
}

struct Figures {
  size_t streams = 0;
  double lossPct = 0, p50 = 0, p99 = 0;
};

Figures Streams(size_t n, int apps_n, int rate, Clock::duration length) {
  Rig rig;
  Browsers browsers(rig.webAt, n);
  std::vector<base::UdpSocket> apps;
  for (int i = 0; i < apps_n; ++i) apps.push_back(App(2 + i));
  base::UdpSocket reader = App(100);
  // Every app says hello once, so its session exists before the clock runs.
  Send(apps, rig.relayAt, 1000, 100ms);
  Settled(*rig.console);
  rig.console->ClearReceived();

  Trips trips;
  std::jthread timing([&](std::stop_token st) { RoundTrips(reader, rig.relayAt, st, trips); });
  int64_t sent = Send(apps, rig.relayAt, rate, length);
  timing.request_stop();
  timing.join();
  size_t got = Settled(*rig.console);
  got -= std::min(got, trips.us.size() + static_cast<size_t>(trips.lost));  // the reads reached it too
  Figures f{.streams = browsers.Open()};
  f.lossPct = 100.0 * static_cast<double>(sent - std::min<int64_t>(sent, static_cast<int64_t>(got))) /
              static_cast<double>(std::max<int64_t>(sent, 1));
  f.p50 = Percentile(trips.us, 0.5);
  f.p99 = Percentile(trips.us, 0.99);
  return f;
}

int64_t RSSKiB() {
  std::ifstream in("/proc/self/statm");
  int64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int Soak(int minutes) {
  Rig rig;
  Browsers browsers(rig.webAt, 20);
  std::vector<base::UdpSocket> apps;
  for (int i = 0; i < 64; ++i) apps.push_back(App(2 + i));
  fmt::print("soak: 64 apps at 30000 messages/s in all, {} open streams, {} minutes\n", browsers.Open(), minutes);
  int64_t sent = 0;
  const int64_t warm = RSSKiB();
  for (int slice = 0; slice < minutes * 6; ++slice) {
    sent += Send(apps, rig.relayAt, 30000, 10s);
    fmt::print("  {:4d} s  resident {:7d} KiB  sent {:9d}  console got {:9d}\n", (slice + 1) * 10, RSSKiB(), sent,
               rig.console->Count());
    rig.console->ClearReceived();
  }
  fmt::print("soak: resident memory {} KiB at the start, {} KiB at the end\n", warm, RSSKiB());
  return 0;
}

// Several sending threads, each with apps of its own, so the bench's own
// sends are not what limits the figure.
int Flood(int64_t messages, int senders, int readers) {
  Rig rig(readers);
  std::vector<base::UdpSocket> apps;
  for (int i = 0; i < 64; ++i) apps.push_back(App(2 + i));
  auto w = *osc::Message{"/ch/1/fdr", "f", {0.5f}}.Encode();
  for (auto& a : apps) (void)a.SendTo(w, rig.relayAt);
  Settled(*rig.console);
  const int64_t base0 = rig.decided.load();
  const auto t0 = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < senders; ++t) {
      threads.emplace_back([&, t] {
        // Thread t sends for apps t, t + senders, ...: each app's datagrams
        // leave from one thread, in order.
        // Runs of kRun datagrams per app and system call (sendmmsg), so
        // the senders leave the relay as much of the machine as they can.
        constexpr int64_t kRun = 16;
        sockaddr_storage to{};
        const socklen_t to_len = rig.relayAt.SockaddrLen();
        std::memcpy(&to, rig.relayAt.Sockaddr(), to_len);
        iovec iov{const_cast<uint8_t*>(w.data()), w.size()};
        mmsghdr run[kRun] = {};
        for (auto& h : run) {
          h.msg_hdr.msg_name = &to;
          h.msg_hdr.msg_namelen = to_len;
          h.msg_hdr.msg_iov = &iov;
          h.msg_hdr.msg_iovlen = 1;
        }
        int64_t left = messages / senders + (t < messages % senders ? 1 : 0);
        size_t app = static_cast<size_t>(t);
        while (left > 0) {
          const int64_t n = std::min(left, kRun);
          const int sent = ::sendmmsg(apps[app].fd(), run, static_cast<unsigned>(n), 0);
          left -= sent > 0 ? sent : n;  // a failed run counts as sent and lost
          app += static_cast<size_t>(senders);
          if (app >= apps.size()) app = static_cast<size_t>(t);
        }
      });
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Settled(*rig.console);
  const int64_t got = rig.decided.load() - base0;
  fmt::print(
      "flood: {} sent by 64 apps on {} threads in {:.3f} s ({:.0f}/s), relay readers {}: {} decided ({:.0f}/s, {:.1f} "
      "% lost before the relay)\n",
      messages, senders, secs, static_cast<double>(messages) / secs, readers > 0 ? fmt::to_string(readers) : "by cores",
      got, static_cast<double>(got) / secs,
      100.0 * static_cast<double>(messages - got) / static_cast<double>(messages));
  return 0;
}

void PrintLoad() {
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) fmt::print("machine load average: {}", load);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "streams";
  if (mode == "soak") return Soak(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "flood") {
    PrintLoad();
    return Flood(argc > 2 ? std::atoll(argv[2]) : 1000000, argc > 3 ? std::max(1, std::atoi(argv[3])) : 4,
                 argc > 4 ? std::atoi(argv[4]) : 0);
  }
  if (mode != "streams") Die("unknown mode " + mode);
  std::vector<size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(static_cast<size_t>(std::atoi(argv[i])));
  if (counts.empty()) counts = {0, 5, 50, 200};
  PrintLoad();
  fmt::print("relay at 30000 messages/s from 8 apps for 5 s, reads every 5 ms meanwhile\n");
  std::optional<Figures> none;
  for (size_t n : counts) {
    Figures f = Streams(n, 8, 30000, 5s);
    if (n == 0) none = f;
    fmt::print("  {:3d} streams: relay loss {:6.2f} %  read p50 {:8.1f} us  p99 {:8.1f} us", f.streams, f.lossPct,
               f.p50, f.p99);
    if (none && n != 0 && none->p50 > 0) {
      fmt::print("  (vs none: loss {:+.2f} points, p50 {:+.0f} %, p99 {:+.0f} %)", f.lossPct - none->lossPct,
                 100.0 * (f.p50 / none->p50 - 1), 100.0 * (f.p99 / none->p99 - 1));
    }
    fmt::print("\n");
  }
  fmt::print("goal: with 200 streams no more loss and at most 10 % more latency than with none\n");
  return 0;
}
