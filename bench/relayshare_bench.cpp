// An app restarting mid-show on a computer that holds its whole share of the
// OSC relay's slots: 16 sessions of 127.0.0.2, quiet for 2 s (past the
// relay's grace), and then new sockets from the same address, each sending
// one read at once. The goal: every new socket answered within 100 ms.
//
//   Restart/20  twenty new sockets, as measured on a show computer: the
//               time until all twenty are answered; those still unanswered
//               when the watch ends (500 ms) count as the watch's length,
//               "answered" says how many were and "last_answer_ms" when the
//               last of them came. Sixteen slots are the address's share:
//               the four beyond it find only active sessions there and are
//               turned away, as at any full share;
//   Restart/16  as many new sockets as the address's share: the time until
//               all sixteen are answered.
//
// The quiet time is the fake clock's, so a run waits for nothing; the
// sockets, the relay's readers and the fake console are real, on loopback.
// The end prints the best and the median of nine runs against the goal.
//
//   relayshare_bench [--benchmark_filter=Restart/16]

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/goal_reporter.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/relay/udp.h"
#include "internal/testkit/fake_console.h"

namespace {

using namespace std::chrono_literals;
using namespace tovanel;
using Clock = std::chrono::steady_clock;

constexpr int kShare = 16;
constexpr auto kQuiet = 2s;
constexpr auto kWatch = 500ms;
constexpr double kGoalNs = 100e6;

[[noreturn]] void Fail(std::string_view what, const base::Error& err) {
  fmt::print(stderr, "{}: {}\n", what, err.Message());
  std::exit(1);
}

base::UdpSocket App() {
  auto s = base::UdpSocket::Listen(*base::Endpoint::FromAddress("127.0.0.2", 0));
  if (!s) Fail("app", s.error());
  return std::move(*s);
}

const std::vector<uint8_t>& Read() {
  static const std::vector<uint8_t> bytes = *osc::Message{"/ch/1/fdr", "", {}}.Encode();
  return bytes;
}

// One read through the relay, answered (the setup's: nothing is timed).
void RoundTrip(base::UdpSocket& app, const base::Endpoint& relay) {
  std::vector<std::byte> buf(2048);
  if (auto err = app.SendTo(Read(), relay)) Fail("send", err);
  if (auto got = app.Recv(buf, std::stop_token(), 10s); !got) Fail("setup read", got.error());
}

// A relay on the fake clock whose address 127.0.0.2 holds its share, every
// session of it quiet for kQuiet, with its pace of new sessions recovered.
struct QuietShare {
  explicit QuietShare(const testkit::FakeConsole& console) {
    relay.Name = "bench/osc";
    relay.Listen = base::Endpoint::Loopback(0);
    relay.Upstream = console.Addr();
    relay.Allow = [](const base::Endpoint&) { return true; };
    relay.Log = base::DiscardLogger();
    relay.MaxPerAddress = kShare;
    relay.clock = &clock;
    serve = std::jthread([this](std::stop_token st) {
      if (auto err = relay.Serve(st)) Fail("relay", err);
    });
    auto ready = relay.Ready().PopFor(std::stop_token(), 10s);
    if (!ready) Fail("relay", base::Errorf("not listening after 10 s"));
    at = *ready;
    for (int i = 0; i < kShare; i++) {
      old.push_back(App());
      RoundTrip(old.back(), at);
    }
    // Each spoke once more a while after it started, then went quiet.
    clock.Advance(3s);
    for (auto& app : old) RoundTrip(app, at);
    clock.Advance(kQuiet);
  }
  ~QuietShare() {
    serve.request_stop();
    serve.join();
  }

  base::FakeClock clock;
  relay::UDP relay;
  std::jthread serve;
  base::Endpoint at;
  std::vector<base::UdpSocket> old;
};

struct Outcome {
  int answered = 0;
  Clock::duration last{};  // the last answer's time, from the first send
};

// Sends one read from each new socket at once and waits, up to kWatch, for
// every answer.
Outcome Newcomers(std::vector<base::UdpSocket>& fresh, const base::Endpoint& relay) {
  std::vector<pollfd> fds;
  for (auto& s : fresh) fds.push_back(pollfd{.fd = s.fd(), .events = POLLIN, .revents = 0});
  Outcome out;
  const auto t0 = Clock::now();
  for (auto& s : fresh) {
    if (auto err = s.SendTo(Read(), relay)) Fail("send", err);
  }
  std::vector<bool> got(fresh.size(), false);
  std::vector<std::byte> buf(2048);
  for (;;) {
    const auto left = kWatch - (Clock::now() - t0);
    if (out.answered == static_cast<int>(fresh.size()) || left <= Clock::duration::zero()) break;
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    if (::poll(fds.data(), fds.size(), ms) <= 0) continue;
    const auto now = Clock::now();
    for (size_t i = 0; i < fds.size(); i++) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      if (::recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT) < 0 || got[i]) continue;
      got[i] = true;
      out.answered++;
      out.last = now - t0;
    }
  }
  return out;
}

void Restart(benchmark::State& state, testkit::FakeConsole* console, size_t n) {
  int answered = 0;
  double last_ms = 0;
  for (auto _ : state) {
    QuietShare share(*console);
    std::vector<base::UdpSocket> fresh;
    for (size_t i = 0; i < n; i++) fresh.push_back(App());
    Outcome o = Newcomers(fresh, share.at);
    const auto took = o.answered == static_cast<int>(n) ? o.last : Clock::duration(kWatch);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    answered += o.answered;
    last_ms += std::chrono::duration<double, std::milli>(o.last).count();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["answered"] = static_cast<double>(answered) / runs;
  state.counters["last_answer_ms"] = last_ms / runs;
}

}  // namespace

int main(int argc, char** argv) {
  auto fake = testkit::FakeConsole::Start();
  if (!fake) Fail("fake console", fake.error());
  (*fake)->SetValue("/ch/1/fdr", "-6.0", 0.5f, -6.0f);
  for (size_t n : {size_t{16}, size_t{20}}) {
    bench::Repeated(benchmark::RegisterBenchmark(fmt::format("Restart/{}", n).c_str(), Restart, fake->get(), n)
                        ->UseManualTime()
                        ->Iterations(3));
  }
  return bench::RunWithGoals(argc, argv, [](const std::string&, const bench::Times&) { return kGoalNs; });
}
