// The Phones page and the handoff pages read the volunteer-mix view every
// 3 s, and every view plans the group-bus set-up with its level check. On a
// console-sized cache (30,336 values, bench/stage_fixture.h) with a band of
// 16 sources and a speech mic, the view of the house and one planned talking
// step must each stay within 3x of one assistant::Build of the same values.
// Prints each case's best and median against its goal.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  Fixture() : StageFixture("volunteer_bench") {
    const char* kinds[] = {"vocal-mic", "keyboard", "di", "di"};
    // The fixture's console names its channels "Input N"; the band's
    // sources carry the same names.
    std::string band = "band: Sixteen\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 4; ++p) {
      band += fmt::format("  - name: Player {}\n    sources:\n", p + 1);
      for (int s = 0; s < 4; ++s) {
        const int n = p * 4 + s;
        band += fmt::format("      - {{name: Input {}, kind: {}, channel: {}}}\n", n + 1, kinds[s], n + 1);
      }
    }
    cache->Set("/ch/17/name", std::string("Pastor"), "", "dump");
    UseBand(band);
    auto view = stage::volunteer::GroupsIn(svc, "");
    if (!view || view->Groups.size() != 2 || !view->Setup) {
      std::fprintf(stderr, "volunteer_bench: the view is not what the fixture says (%s, %zu groups, %s)\n",
                   view ? "a view" : view.error().Message().c_str(), view ? view->Groups.size() : 0,
                   view && view->Setup ? "a set-up" : "no set-up");
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) { bench::BuildOnce(st, F()); }

void BM_GroupsIn(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(stage::volunteer::GroupsIn(f.svc, ""));
}

void BM_PlanGroupStep(benchmark::State& st) {
  auto& f = F();
  const stage::volunteer::GroupStep step{.Group = "talking", .Dir = 1};
  for (auto _ : st) benchmark::DoNotOptimize(stage::volunteer::PlanGroupStep(f.svc, step));
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("GroupsIn", BM_GroupsIn));
  bench::Repeated(benchmark::RegisterBenchmark("PlanGroupStep", BM_PlanGroupStep));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Build", {{"GroupsIn", 3}, {"PlanGroupStep", 3}}));
}
