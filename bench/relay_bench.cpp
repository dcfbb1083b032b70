// The OSC relay on loopback, in one run:
//   - decided messages per second through one listener, with a policy of 20
//     roles (writes of faders, clamped, from an app identified as a user);
//   - the latency the relay adds per round trip (p50, p99) against a direct
//     round trip to the same fake console;
//   - the same through socat as a plain UDP forwarder (the baseline).
//
//   relay_bench [--messages N] [--round-trips N]
//
// Prints figures, never a verdict on time. The latencies move with the
// machine's load: on a shared machine `taskset -c N relay_bench` compares
// what each path costs on one processor (socat included), and
// `chrt -f 50 relay_bench` the wake-ups of an idle one, where each hop wakes
// a sleeping processor.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/relay/udp.h"
#include "internal/testkit/fake_console.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace tovanel;
using Clock = std::chrono::steady_clock;

// Twenty roles of five rules each, as a venue might write them: one per
// position (monitor engineers, band members, broadcast...). The bench's app
// is identified as a user of r10, whose fader rule is its fourth.
std::shared_ptr<const policy::Policy> TwentyRoles() {
  std::map<std::string, policy::RoleSpec> roles;
  for (int i = 0; i < 20; i++) {
    policy::RoleSpec r;
    auto rule = [](std::vector<std::string> ops, bool allow, std::vector<std::string> paths) {
      policy::RuleSpec s;
      for (auto& o : ops) (allow ? s.Allow : s.Deny).push_back(o);
      for (auto& p : paths) s.Paths.push_back(p);
      return s;
    };
    r.Rules.push_back(rule({"set"}, false, {fmt::format("/ch/{}/mix/**", i + 1), "/main/**"}));
    r.Rules.push_back(rule({"set"}, true, {fmt::format("/bus/{}/**", i % 16 + 1), fmt::format("/aux/{}/**", i % 8 + 1)}));
    r.Rules.push_back(rule({"set"}, false, {"/cfg/**", "/$stat/**"}));
    policy::RuleSpec faders = rule({"set"}, true, {"/ch/1..40/fdr", "/ch/1..40/mute"});
    faders.Clamp = policy::ClampSpec();
    faders.Clamp->Max = 0.9;
    r.Rules.push_back(faders);
    r.Rules.push_back(rule({"read", "subscribe"}, true, {"/**"}));
    roles[fmt::format("r{:02d}", i)] = r;
  }
  std::vector<policy::UserSpec> users;
  for (int i = 0; i < 20; i++) {
    policy::UserSpec u;
    u.Name = fmt::format("user{}", i);
    u.Role = fmt::format("r{:02d}", i);
    u.Match.IP = {fmt::format("10.0.{}.0/24", i)};
    users.push_back(u);
  }
  users[10].Match.IP.push_back("127.0.0.2");
  auto p = policy::Compile(roles, users);
  if (!p) {
    fmt::print(stderr, "policy: {}\n", p.error().Message());
    std::exit(1);
  }
  return *p;
}

std::vector<uint8_t> Encode(const osc::Message& m) { return *m.Encode(); }

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.99)};
}

// An app on 127.0.0.2.
base::UdpSocket App() {
  auto app = base::UdpSocket::Listen(*base::Endpoint::FromAddress("127.0.0.2", 0));
  if (!app) {
    fmt::print(stderr, "app: {}\n", app.error().Message());
    std::exit(1);
  }
  return std::move(*app);
}

// Round trips of a read from the app to `to`, in microseconds.
std::optional<std::vector<double>> RoundTrips(base::UdpSocket& app, const base::Endpoint& to, int n) {
  auto read = Encode(osc::Message{"/ch/1/fdr", "", {}});
  std::vector<std::byte> buf(2048);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(n));
  int lost = 0;
  for (int i = -100; i < n; i++) {  // the first hundred warm up
    auto t0 = Clock::now();
    if (app.SendTo(read, to)) return std::nullopt;
    auto got = app.Recv(buf, std::stop_token(), 200ms);
    if (!got) {
      // Lost on the way (a receive buffer overflowed): not a round trip.
      if (++lost > 100) return std::nullopt;
      i--;
      continue;
    }
    auto dt = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (i >= 0) out.push_back(dt);
  }
  if (lost > 0) fmt::print("  ({} reads lost and sent again)\n", lost);
  return out;
}

// socat forwarding one UDP peer at a time: its pid and where it listens.
struct Socat {
  pid_t pid = -1;
  base::Endpoint at;
};

std::optional<Socat> StartSocat(base::UdpSocket& app, const base::Endpoint& console) {
  auto probe = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  if (!probe) return std::nullopt;
  base::Endpoint at = probe->LocalEndpoint();
  probe->Close();
  std::string listen = fmt::format("UDP4-LISTEN:{},bind=127.0.0.1,reuseaddr", at.Port());
  std::string target = fmt::format("UDP4:{}", console.String());
  const char* argv[] = {"socat", "-T", "600", listen.c_str(), target.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    return std::nullopt;
  }
  // Ready once a read comes back through it; it then forwards for that app
  // only.
  auto read = Encode(osc::Message{"/ch/1/fdr", "", {}});
  std::vector<std::byte> buf(2048);
  for (int i = 0; i < 50; i++) {
    (void)app.SendTo(read, at);
    if (app.Recv(buf, std::stop_token(), 100ms)) return Socat{pid, at};
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

void StopSocat(const Socat& s) {
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 300000;
  int trips = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--round-trips") == 0) trips = std::atoi(argv[i + 1]);
  }

  auto fake = testkit::FakeConsole::Start();
  if (!fake) {
    fmt::print(stderr, "fake console: {}\n", fake.error().Message());
    return 1;
  }
  testkit::FakeConsole& console = **fake;
  console.SetValue("/ch/1/fdr", "-6.0", 0.5f, -6.0f);

  auto pol = TwentyRoles();
  std::atomic<int64_t> decided{0};
  std::atomic<int64_t> lastDecided{0};  // steady-clock nanoseconds
  relay::UDP r;
  r.Name = "bench/osc";
  r.Listen = base::Endpoint::Loopback(0);
  r.Upstream = console.Addr();
  r.Allow = [](const base::Endpoint&) { return true; };
  r.Identity = [] { return std::optional<wing::Identity>(); };
  r.Subject = [pol](const base::Endpoint& ip) { return pol->Subject(ip, "observer"); };
  r.OnMessage = [&](const relay::Message& m) {
    if (m.Dir != relay::Direction::kUp) return;
    lastDecided.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (decided.fetch_add(1, std::memory_order_relaxed) % 64 == 63) decided.notify_all();
  };
  std::jthread serve([&](std::stop_token st) {
    if (auto err = r.Serve(st)) fmt::print(stderr, "relay: {}\n", err.Message());
  });
  auto ready = r.Ready().PopFor(std::stop_token(), 10s);
  if (!ready) return 1;
  const base::Endpoint relayAt = *ready;

  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) fmt::print("machine load average: {}", load);
    std::fclose(f);
  }

  // ---- Decided messages per second ----
  {
    base::UdpSocket app = App();
    std::vector<std::vector<uint8_t>> writes;
    for (int ch = 1; ch <= 40; ch++) {
      writes.push_back(Encode(osc::Message{fmt::format("/ch/{}/fdr", ch), "f", {0.95f}}));  // clamped to 0.9
      writes.push_back(Encode(osc::Message{fmt::format("/ch/{}/mute", ch), "i", {int32_t{1}}}));
    }
    // Keep at most `window` datagrams between the app and the decisions, so
    // none is lost in the listener's receive buffer and the figure is the
    // relay's own pace. The app sends 32 at a time (sendmmsg), so that it is
    // not the slower side.
    constexpr int64_t window = 512, burst = 32;
    std::vector<mmsghdr> hdrs(burst);
    std::vector<iovec> iov(burst);
    int64_t base0 = decided.load();
    auto t0 = Clock::now();
    for (int64_t sent = 0; sent < messages;) {
      for (;;) {
        int64_t d = decided.load(std::memory_order_relaxed) - base0;
        if (sent - d <= window - burst) break;
        decided.wait(d + base0, std::memory_order_relaxed);
      }
      int64_t n = std::min<int64_t>(burst, messages - sent);
      for (int64_t i = 0; i < n; i++) {
        auto& w = writes[static_cast<size_t>(sent + i) % writes.size()];
        iov[i] = iovec{w.data(), w.size()};
        hdrs[i] = mmsghdr{};
        hdrs[i].msg_hdr.msg_name = const_cast<sockaddr*>(relayAt.Sockaddr());
        hdrs[i].msg_hdr.msg_namelen = relayAt.SockaddrLen();
        hdrs[i].msg_hdr.msg_iov = &iov[i];
        hdrs[i].msg_hdr.msg_iovlen = 1;
      }
      int done = ::sendmmsg(app.fd(), hdrs.data(), static_cast<unsigned>(n), 0);
      if (done <= 0) {
        fmt::print(stderr, "sendmmsg: {}\n", std::strerror(errno));
        return 1;
      }
      sent += done;
    }
    // The last few come without a notify: look every 100 µs until all are
    // in or nothing moved for a second (a datagram lost on the way).
    for (int64_t seen = -1, still = 0; decided.load() - base0 < messages && still < 10000;) {
      std::this_thread::sleep_for(100us);
      int64_t now = decided.load();
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
    double secs = std::chrono::duration<double>(Clock::time_point(Clock::duration(lastDecided.load())) - t0).count();
    int64_t got = decided.load() - base0;
    fmt::print("relay throughput: {} decided messages in {:.3f} s = {:.0f} messages/s per listener "
               "(policy of 20 roles, clamped fader writes; goal >= 100000)\n",
               got, secs, static_cast<double>(got) / secs);
    // Let the fake console work off what it still has queued before the
    // round trips are timed.
    for (size_t seen = 0, still = 0; still < 10; std::this_thread::sleep_for(10ms)) {
      size_t now = console.Count();
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
    console.ClearReceived();
  }

  // ---- Added latency per round trip ----
  // The three are measured in turns of a thousand reads, so that a change in
  // the machine's load during the run falls on all of them alike.
  base::UdpSocket directApp = App(), relayApp = App(), socatApp = App();
  auto socat = StartSocat(socatApp, console.Endpoint());
  std::optional<std::vector<double>> direct(std::in_place), relayed(std::in_place), forwarded;
  if (socat) forwarded.emplace();
  auto add = [](std::optional<std::vector<double>>& all, std::optional<std::vector<double>> part) {
    if (!all) return;
    if (!part) {
      all.reset();
      return;
    }
    all->insert(all->end(), part->begin(), part->end());
  };
  for (int done = 0; done < trips; done += 1000) {
    int n = std::min(1000, trips - done);
    add(direct, RoundTrips(directApp, console.Endpoint(), n));
    add(relayed, RoundTrips(relayApp, relayAt, n));
    if (socat) add(forwarded, RoundTrips(socatApp, socat->at, n));
  }
  if (socat) StopSocat(*socat);
  if (!direct || !relayed) {
    fmt::print(stderr, "round trips failed\n");
    return 1;
  }
  Percentiles d = Of(*direct), rl = Of(*relayed);
  fmt::print("round trip, {} reads each (microseconds):\n", trips);
  fmt::print("  direct to the fake console   p50 {:8.1f}  p99 {:8.1f}\n", d.p50, d.p99);
  fmt::print("  through the relay            p50 {:8.1f}  p99 {:8.1f}  added p50 {:7.1f}  p99 {:7.1f}\n", rl.p50,
             rl.p99, rl.p50 - d.p50, rl.p99 - d.p99);
  if (forwarded && !forwarded->empty()) {
    Percentiles s = Of(*forwarded);
    fmt::print("  through socat (baseline)     p50 {:8.1f}  p99 {:8.1f}  added p50 {:7.1f}  p99 {:7.1f}\n", s.p50,
               s.p99, s.p50 - d.p50, s.p99 - d.p99);
    fmt::print("relay vs socat: added latency at p50 {:.2f}x, at p99 {:.2f}x the baseline's (goal at p50: <= 1x)\n",
               (rl.p50 - d.p50) / std::max(0.001, s.p50 - d.p50), (rl.p99 - d.p99) / std::max(0.001, s.p99 - d.p99));
  } else {
    fmt::print("  through socat (baseline)     not measured: socat did not start or lost too much (Debian package socat)\n");
  }
  serve.request_stop();
  return 0;
}
