// The console read model against its goals: Build of a full console's
// values and Find over the model, each under 1 ms, since both run on every
// request that reads the console; and the analyses over one model, each
// under 5 ms, since the signal-chain page builds a chain per view.
//
// Two value maps of the simulator's built-in tree (29,692 values):
//   simulator   the tree as it comes: channels patched and on main 1, no
//               names, sends off;
//   busy-show   the same tree dressed as a full show: every strip and
//               socket named, every channel and aux on four buses and two
//               matrices (levels, modes, pre switches read), two DCA tags,
//               dynamics on, buses and mains routed on.
//   routed      the simulator's tree with every channel on main 1 and
//               buses 1 to 4, every bus on main 1 and matrices 1 and 2:
//               the chain from channel 1, the chain into main 1, and lint.
// Each case runs nine times; the end prints the best and the median against
// the goal.
//
//   assistant_bench [--benchmark_filter=Find]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/assistant/chain.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/assistant/simvalues_test.h"
#include "internal/wingsim/snapshot.h"

namespace {

using namespace tovanel;
using assistant::Values;

constexpr double kReadGoalNs = 1e6;
constexpr double kAnalysisGoalNs = 5e6;

std::shared_ptr<const Values> simulator() {
  static const auto v = [] {
    auto snap = wingsim::Builtin();
    if (!snap) {
      std::fprintf(stderr, "built-in tree: %s\n", snap.error().Message().c_str());
      std::exit(1);
    }
    return std::make_shared<const Values>(assistant::SimValues(*snap));
  }();
  return v;
}

std::shared_ptr<const Values> busyShow() {
  static const auto v = [] {
    Values show = *simulator();
    const char* names[] = {"Kick", "Snare", "Hat", "Tom", "Bass", "Guitar", "Keys", "Lead Vox", "Choir", "Sax"};
    for (int n = 1; n <= 40; ++n) {
      std::string p = fmt::format("/ch/{}", n);
      show.Set(p + "/name", fmt::format("{} {}", names[n % 10], n));
      show.Set(p + "/in/conn/grp", std::string(n <= 24 ? "A" : "B"));
      show.Set(p + "/in/conn/in", static_cast<double>(n <= 24 ? n : n - 24));
      show.Set(p + "/tags", fmt::format("#D{},#D{},#M1", n % 16 + 1, (n + 5) % 16 + 1));
      show.Set(p + "/dyn/on", 1.0);
      show.Set(p + "/main/1/on", 1.0);
      for (int b : {1, 2, 5, 9}) {
        show.Set(fmt::format("{}/send/{}/on", p, b), 1.0);
        show.Set(fmt::format("{}/send/{}/lvl", p, b), -10.0);
        show.Set(fmt::format("{}/send/{}/pre", p, b), b < 5 ? 1.0 : 0.0);
      }
      for (int x : {1, 2}) show.Set(fmt::format("{}/send/MX{}/on", p, x), 1.0);
    }
    for (const char* g : {"A", "B", "C"}) {
      for (int n = 1; n <= 48; ++n) show.Set(fmt::format("/io/in/{}/{}/name", g, n), fmt::format("Stage {} {}", g, n));
    }
    for (int n = 1; n <= 8; ++n) {
      show.Set(fmt::format("/aux/{}/name", n), fmt::format("Playback {}", n));
      show.Set(fmt::format("/aux/{}/send/3/on", n), 1.0);
    }
    for (int n = 1; n <= 16; ++n) {
      show.Set(fmt::format("/bus/{}/name", n), fmt::format("Mix {}", n));
      show.Set(fmt::format("/bus/{}/main/1/on", n), 1.0);
      show.Set(fmt::format("/bus/{}/send/MX3/on", n), 1.0);
      show.Set(fmt::format("/dca/{}/name", n), fmt::format("Group {}", n));
    }
    for (int n = 1; n <= 4; ++n) show.Set(fmt::format("/main/{}/send/MX{}/on", n, n), 1.0);
    return std::make_shared<const Values>(std::move(show));
  }();
  return v;
}

std::shared_ptr<const Values> routedConsole() {
  static const auto v = [] {
    Values con = *simulator();
    for (int n = 1; n <= 40; ++n) {
      std::string p = fmt::format("/ch/{}", n);
      con.Set(p + "/main/1/on", 1.0);
      for (int b = 1; b <= 4; ++b) {
        con.Set(fmt::format("{}/send/{}/on", p, b), 1.0);
        con.Set(fmt::format("{}/send/{}/lvl", p, b), -6.0);
        con.Set(fmt::format("{}/send/{}/mode", p, b), std::string(b <= 2 ? "PRE" : "POST"));
      }
    }
    for (int n = 1; n <= 16; ++n) {
      con.Set(fmt::format("/bus/{}/main/1/on", n), 1.0);
      for (int x : {1, 2}) con.Set(fmt::format("/bus/{}/send/MX{}/on", n, x), 1.0);
    }
    return std::make_shared<const Values>(std::move(con));
  }();
  return v;
}

const assistant::Model& routedModel() {
  static const assistant::Model m = assistant::Build(routedConsole());
  return m;
}

void ChainFromCase(benchmark::State& state) {
  const auto& m = routedModel();
  const assistant::Strip& ch = *m.StripAt("/ch/1");
  size_t nodes = 0, links = 0;
  for (auto _ : state) {
    assistant::Chain c = m.ChainFrom(ch);
    nodes = c.Nodes.size();
    links = c.Links.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["links"] = static_cast<double>(links);
}

void ChainToCase(benchmark::State& state) {
  const auto& m = routedModel();
  const assistant::Strip& main = *m.StripAt("/main/1");
  size_t nodes = 0, contributors = 0;
  for (auto _ : state) {
    assistant::Chain c = m.ChainTo(main);
    nodes = c.Nodes.size();
    contributors = c.Contributors.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["contributors"] = static_cast<double>(contributors);
}

void LintCase(benchmark::State& state) {
  const auto& m = routedModel();
  size_t found = 0;
  for (auto _ : state) {
    auto findings = m.Lint();
    found = findings.size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(found);
}

const assistant::Model& showModel() {
  static const assistant::Model m = assistant::Build(busyShow());
  return m;
}

void BuildCase(benchmark::State& state, std::shared_ptr<const Values> (*values)()) {
  auto v = values();
  size_t routes = 0;
  for (auto _ : state) {
    assistant::Model m = assistant::Build(v);
    routes = 0;
    for (const auto& [path, s] : m.Strips) routes += s.Mains.size() + s.Sends.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["values"] = static_cast<double>(v->size());
  state.counters["routes"] = static_cast<double>(routes);
}

void FindCase(benchmark::State& state, const char* query) {
  const auto& m = showModel();
  size_t found = 0;
  for (auto _ : state) {
    auto matches = m.Find(query);
    found = matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(found);
}

void ResolveCase(benchmark::State& state) {
  const auto& m = showModel();
  for (auto _ : state) {
    auto s = m.Resolve("lead vox 8");
    benchmark::DoNotOptimize(s);
  }
}

// The goal of a case in nanoseconds.
double goalOf(const std::string& name) {
  for (const char* analysis : {"ChainFrom/", "ChainTo/", "Lint/"}) {
    if (name.rfind(analysis, 0) == 0) return kAnalysisGoalNs;
  }
  return kReadGoalNs;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build/simulator", BuildCase, simulator));
  bench::Repeated(benchmark::RegisterBenchmark("Build/busy-show", BuildCase, busyShow));
  bench::Repeated(benchmark::RegisterBenchmark("Find/busy-show/vox", FindCase, "vox"));
  bench::Repeated(benchmark::RegisterBenchmark("Find/busy-show/1", FindCase, "1"));
  bench::Repeated(benchmark::RegisterBenchmark("Find/busy-show/stage-a-12", FindCase, "stage a 12"));
  bench::Repeated(benchmark::RegisterBenchmark("Find/busy-show/nothing", FindCase, "no such words"));
  bench::Repeated(benchmark::RegisterBenchmark("Resolve/busy-show", ResolveCase));
  bench::Repeated(benchmark::RegisterBenchmark("ChainFrom/routed/ch1", ChainFromCase));
  bench::Repeated(benchmark::RegisterBenchmark("ChainTo/routed/main1", ChainToCase));
  bench::Repeated(benchmark::RegisterBenchmark("Lint/routed", LintCase));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::GoalReporter reporter([](const std::string& name, const bench::Times&) { return goalOf(name); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
