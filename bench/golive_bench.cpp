// Every GO waits on its plan. On a console-sized cache (30,336 values,
// bench/stage_fixture.h, with the boost bus and an in-ear mix named) and a
// band of 40 inputs, four of them vocals, planning a song cue that moves
// the lead from one singer to another, the first singer's ducking brought
// back and the others ducked again, must stay within 8x of one
// assistant::Build of the same values. Prints the best and median against
// the goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/service.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  golive::live::ServiceState state;

  Fixture() : StageFixture("golive_bench") {
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmix:\n  boost: {bus: Lead Boost}\nmusicians:\n";
    for (int p = 0; p < 8; ++p) {
      band += fmt::format("  - name: Player {}\n    role: guitar\n    position: {{x_m: {}, y_m: 2}}\n    sources:\n",
                          p + 1, p - 4);
      for (int s = 0; s < 5; ++s) {
        const int n = p * 5 + s;
        band += fmt::format("      - {{name: Src {}, kind: {}, channel: {}}}\n", n + 1,
                            s == 0 && p < 4 ? "vocal-mic" : "di", n + 1);
      }
    }
    cache->Set("/bus/4/name", std::string("LEAD BOOST"), "", "dump");
    cache->Set("/mtx/2/name", std::string("PLAYER 1 IEM"), "", "dump");
    UseBand(band);
    // The state after a song led by the first singer.
    auto first = stage::goplan::PlanCue(svc, {.Lead = "/ch/1"}, {}, {});
    if (!first || first->Ducked.empty()) {
      std::fprintf(stderr, "golive_bench: the first lead did not duck the others: %s\n",
                   !first ? first.error().Message().c_str() : "nothing ducked");
      std::exit(1);
    }
    state.Lead = first->Lead;
    state.Ducked = first->Ducked;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) { bench::BuildOnce(st, F()); }

void BM_PlanCue(benchmark::State& st) {
  auto& f = F();
  const cues::Changes song{.Lead = "/ch/6"};
  for (auto _ : st) benchmark::DoNotOptimize(stage::goplan::PlanCue(f.svc, song, {}, f.state));
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("PlanCue", BM_PlanCue));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Build", {{"PlanCue", 8}}));
}
