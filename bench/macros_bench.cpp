// GO and Back pressed mid-show, against their goals:
//   Go/snap20    an OSC "/proxy/macro/go" datagram to the engine's relay,
//                playing a snap macro of 20 faders, from the datagram sent
//                to the 20th write reaching the simulator (the journal's
//                read-back after it is not timed);
//   Direct/20    the same 20 writes sent straight to the simulator from
//                one socket, until the 20th has reached it;
//   Direct/20/rested  the same after as long a rest as a GO's own (its
//                read-back's settle), printed beside the goal, not in it:
//                a GO starts on a machine idle since the last one, and on
//                a virtual machine an idle processor's wake-up alone can
//                cost more than the GO's own work;
//   Go/one       the same GO of a snap macro of one fader;
//   Relay/1      one bare set of that fader sent to the engine's relay,
//                until it has reached the simulator;
//   Relay/1/rested  the same after a GO's rest, printed beside the goal,
//                not in it: Relay/1's sets come back to back, to a relay
//                reader still awake, where a GO meets one asleep;
//   Back/20      Back on a library of one macro of 20 steps;
//   Back/10000   Back on a library of one macro of 10,000 steps.
// Goals: Go/snap20 within 1.5 times Direct/20's best, Go/one within 1.2
// times Relay/1's, Back/10000 within twice Back/20's. The GO runs against the simulator on loopback; the core
// is the engine's own (app::BuildCoreWith), its relay on 127.0.0.2. The
// cases' repetitions are interleaved at random, so each pair is measured
// side by side on whatever else the machine is doing; the end prints each
// against its goal and the two ratios. Figures: bench/GO.md.
//
//   macros_bench [--benchmark_filter=Go]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/goal_reporter.h"
#include "bench/simcount.h"
#include "internal/app/core.h"
#include "internal/app/runner.h"
#include "internal/base/net.h"
#include "internal/macros/macros.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;

constexpr int kFaders = 20;
// The fader of the one-step cases, none of the 20: each case's write
// changes what the last one left.
constexpr std::string_view kOne = "/ch/21/fdr";
// The look the one-step cases last set, shared by both.
size_t one_look = 0;
const std::vector<double> kLooks = {-10, -20};
// About what a GO's read-back waits before the next GO can start.
constexpr auto kRest = std::chrono::milliseconds(160);

struct Rig {
  std::string dir;
  // Before the simulator, so it goes after it.
  std::unique_ptr<bench::SimCount> counted;
  std::unique_ptr<wingsim::TestConsole> console;
  std::unique_ptr<app::Core> core;
  std::jthread run;
  base::Endpoint relay;
  base::Endpoint sim;
  base::UdpSocket app;
  std::vector<std::string> looks;  // one macro id per look
  std::vector<std::string> ones;   // the same looks of one fader

  [[noreturn]] static void Fail(const std::string& what) {
    std::fprintf(stderr, "macros_bench: %s\n", what.c_str());
    std::exit(1);
  }

  Rig() {
    dir = (std::filesystem::temp_directory_path() / "macros-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) Fail("no temporary folder");
    wingsim::TestConsole::Options opts;
    opts.Native = true;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    if (!c) Fail(c.error().Message());
    console = std::move(*c);
    counted = std::make_unique<bench::SimCount>(console->Sim().Desk());
    auto cfg = config::Parse(fmt::format(
        "console:\n  host: 127.0.0.1\n  osc_port: {}\n  native_port: {}\n"
        "assistant:\n  journal: {}/journal.jsonl\n"
        "listeners:\n  - {{name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}}\n"
        "meters:\n  enabled: false\n",
        console->OSCPort(), console->DiscoveryPort(), dir));
    if (!cfg) Fail(cfg.error().Message());
    auto built = app::BuildCoreWith(std::stop_token(), *cfg, dir, nullptr, false, "");
    if (!built) Fail(built.error().Message());
    core = std::move(*built);
    run = std::jthread([this](std::stop_token st) { (void)app::RunAll(st, core->Services); });
    for (int i = 0; i < 600 && core->Cache->Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (core->Cache->Ready()) Fail("the first full read didn't finish");
    relay = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", console->OSCPort()));
    sim = *base::Endpoint::Parse(console->OSCAddr());
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    if (!s) Fail(s.error().Message());
    app = std::move(*s);
    for (double v : kLooks) {
      for (int faders : {kFaders, 1}) {
        std::vector<macros::Step> steps;
        for (int f = 1; f <= faders; ++f) {
          steps.push_back({faders == 1 ? std::string(kOne) : fmt::format("/ch/{}/fdr", f), v, 0});
        }
        auto m = core->Macros->Put(fmt::format("Look {} of {}", v, faders), "snap", 0, "", steps);
        if (!m) Fail(m.error().Message());
        (faders == 1 ? ones : looks).push_back(m->ID);
      }
    }
  }
  ~Rig() {
    run.request_stop();
    run.join();
    core->Close();
    std::filesystem::remove_all(dir);
  }

  void Send(const base::Endpoint& to, const osc::Message& m) {
    auto bytes = m.Encode();
    if (!bytes || app.SendTo(*bytes, to)) Fail("can't send " + m.Address);
  }
  // When the simulator took its nth change after before; fails after ten
  // seconds.
  Clock::time_point Reached(uint64_t before, int n) {
    const auto at = counted->After(before, static_cast<uint64_t>(n));
    if (!at) {
      Fail(fmt::format("{} of {} writes reached the simulator: {}", console->Sim().Changes() - before, n, Reply()));
    }
    return *at;
  }
  size_t Entries() { return core->Journal->Entries(1000).size(); }
  // Waits for the relay's answer at address.
  bool Answered(std::string_view address) {
    std::array<std::byte, 65536> buf;
    while (auto got = app.RecvFrom(buf, std::stop_token(), std::chrono::seconds(10))) {
      auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
      if (m && m->Address == address) return true;
    }
    return false;
  }
  // The relay's last answer to this socket, for a failure's words.
  std::string Reply() {
    std::array<std::byte, 65536> buf;
    std::string last = "no answer";
    while (auto got = app.RecvFrom(buf, std::stop_token(), std::chrono::milliseconds(200))) {
      auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size));
      if (m) last = m->String();
    }
    return last;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

// A library of one macro of so many steps on a file of its own, with no
// console: Back touches only the cue list.
struct Library {
  std::string dir;
  std::shared_ptr<macros::Manager> m;

  explicit Library(int steps) {
    dir = (std::filesystem::temp_directory_path() / "macros-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) Rig::Fail("no temporary folder");
    auto opened = macros::Open(nullptr, dir + "/macros.json");
    if (!opened) Rig::Fail(opened.error().Message());
    m = *opened;
    std::vector<macros::Step> list;
    for (int i = 0; i < steps; ++i) list.push_back({fmt::format("/ch/{}/fdr", 1 + i % kFaders), -10.0 - i % 7, i});
    auto put = m->Put("Long", "timed", 0, "", std::move(list));
    if (!put) Rig::Fail(put.error().Message());
  }
  ~Library() { std::filesystem::remove_all(dir); }
};

void Back(benchmark::State& state, int steps) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  auto& lib = libraries[steps];
  if (!lib) lib = std::make_unique<Library>(steps);
  for (auto _ : state) {
    if (lib->m->Back()) state.SkipWithError("Back failed");
  }
}

void GoSnap(benchmark::State& state, int faders) {
  Rig& r = rig();
  const std::vector<std::string>& looks = faders == 1 ? r.ones : r.looks;
  static size_t many_look = 0;  // across repetitions: each GO and each write changes something
  size_t& look = faders == 1 ? one_look : many_look;
  for (auto _ : state) {
    look = 1 - look;
    if (r.core->Macros->SetNext(looks[look])) state.SkipWithError("no such look");
    const size_t entries = r.Entries();
    const uint64_t before = r.console->Sim().Changes();
    const auto t0 = Clock::now();
    r.Send(r.relay, osc::Message{"/proxy/macro/go", "", {}});
    state.SetIterationTime(std::chrono::duration<double>(r.Reached(before, faders) - t0).count());
    // The entry's read-back, untimed, before the next GO: the entry is
    // journaled at the last write and completed after the settle wait, which
    // holds the faders' sections; the next GO would wait for them. The
    // relay's answer comes once GO has moved the pointer, which the next
    // SetNext must not race (on a slow build the read-back outlasts any
    // fixed wait).
    if (!r.Answered("/proxy/macro/go")) Rig::Fail("no answer to the GO");
    if (r.Entries() == entries) Rig::Fail("the GO left no journal entry");
  }
}

void Direct(benchmark::State& state, bool rested) {
  Rig& r = rig();
  static size_t look = 0;  // across repetitions: each GO and each write changes something
  for (auto _ : state) {
    look = 1 - look;
    if (rested) std::this_thread::sleep_for(kRest);
    const uint64_t before = r.console->Sim().Changes();
    const auto t0 = Clock::now();
    for (int f = 1; f <= kFaders; ++f) {
      r.Send(r.sim, osc::Message{fmt::format("/ch/{}/fdr", f), "f", {static_cast<float>(kLooks[look])}});
    }
    state.SetIterationTime(std::chrono::duration<double>(r.Reached(before, kFaders) - t0).count());
  }
}

// One bare set through the relay, as an app's fader move comes: what a
// one-step GO is held to.
void RelaySet(benchmark::State& state, bool rested) {
  Rig& r = rig();
  size_t& look = one_look;
  for (auto _ : state) {
    look = 1 - look;
    if (rested) std::this_thread::sleep_for(kRest);
    const uint64_t before = r.console->Sim().Changes();
    const auto t0 = Clock::now();
    r.Send(r.relay, osc::Message{std::string(kOne), "f", {static_cast<float>(kLooks[look])}});
    state.SetIterationTime(std::chrono::duration<double>(r.Reached(before, 1) - t0).count());
  }
}

// The ratio of a case's times to its base's, best to best and median to
// median, beside the goal (none: a figure for comparison only).
void PrintRatio(const tovanel::bench::Times& t, const std::string& name, const std::string& base, double goal) {
  auto a = t.find(name), b = t.find(base);
  if (a == t.end() || b == t.end()) return;
  const std::string beside = goal > 0 ? fmt::format("(goal ≤{:.1f}×)", goal) : "(beside the goal, not in it)";
  std::printf("%-10s / %-16s %6.2f× best %6.2f× median %s\n", name.c_str(), base.c_str(),
              a->second.first / b->second.first, a->second.second / b->second.second, beside.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = tovanel::bench;
  bench::Repeated(benchmark::RegisterBenchmark("Direct/20", Direct, false))->UseManualTime()->Iterations(20);
  bench::Repeated(benchmark::RegisterBenchmark("Direct/20/rested", Direct, true))->UseManualTime()->Iterations(5);
  bench::Repeated(benchmark::RegisterBenchmark("Go/snap20", GoSnap, kFaders))->UseManualTime()->Iterations(5);
  bench::Repeated(benchmark::RegisterBenchmark("Relay/1", RelaySet, false))->UseManualTime()->Iterations(20);
  bench::Repeated(benchmark::RegisterBenchmark("Relay/1/rested", RelaySet, true))->UseManualTime()->Iterations(5);
  bench::Repeated(benchmark::RegisterBenchmark("Go/one", GoSnap, 1))->UseManualTime()->Iterations(5);
  bench::Repeated(benchmark::RegisterBenchmark("Back/20", Back, 20))->Iterations(50);
  bench::Repeated(benchmark::RegisterBenchmark("Back/10000", Back, 10000))->Iterations(50);
  // Side by side: each case's repetitions between the others'.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  bench::GoalReporter reporter(bench::MultiplesOfEach(
      {{"Go/snap20", {"Direct/20", 1.5}}, {"Go/one", {"Relay/1", 1.2}}, {"Back/10000", {"Back/20", 2}}}));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  std::printf("\n");
  PrintRatio(reporter.times(), "Go/snap20", "Direct/20", 1.5);
  PrintRatio(reporter.times(), "Go/one", "Relay/1", 1.2);
  PrintRatio(reporter.times(), "Back/10000", "Back/20", 2);
  PrintRatio(reporter.times(), "Go/snap20", "Direct/20/rested", 0);
  PrintRatio(reporter.times(), "Go/one", "Relay/1/rested", 0);
  benchmark::Shutdown();
  return 0;
}
