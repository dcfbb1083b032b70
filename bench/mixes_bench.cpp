// The Mixes page and the user controls read the Mixes page's record often.
// On a console-sized cache (30,336 values, bench/stage_fixture.h) with a
// band of 20 sources, monitor mixes and speech mics among them, and a venue
// with its output notes, one page must stay within 2x of one
// assistant::Build of the same values. Prints each case's best and median
// against its goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/base/files.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  Fixture() : StageFixture("mixes_bench") {
    std::string band = "band: Twenty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 5; ++p) {
      band += fmt::format(
          "  - name: Player {}\n    role: guitar\n    position: {{x_m: {}, y_m: 2}}\n"
          "    monitor: {{type: iem, mix: P{}.IEM, path: /mtx/{}}}\n    sources:\n",
          p + 1, p - 2, p + 1, p + 1);
      for (int s = 0; s < 4; ++s) {
        const int n = p * 4 + s;
        band += fmt::format("      - {{name: Src {}, kind: di, channel: {}}}\n", n + 1, n + 1);
      }
    }
    band += "  - name: Dan Hope\n    role: pastor\n    sings: speaking\n    position: {x_m: 0, y_m: 0}\n"
            "    sources:\n      - {name: Lectern, kind: vocal-mic, stand: lectern, channel: 21}\n"
            "      - {name: Lav, kind: vocal-mic, mic: lav, channel: 22}\n";
    const std::string venues = R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
      "drops": [], "outputs": {"LCL.1": {"goes_to": "Front of house"}},
      "spaces": [{"id": "main", "name": "Sanctuary", "main": true, "outputs": ["/main/1"]}]}}]})";
    svc.Venues = std::make_shared<stage::floor::Venues>();
    svc.Venues->File = dir + "/venues.json";
    if (base::WriteFileAtomic(svc.Venues->File, venues, 0640)) std::exit(1);
    UseBand(band);
    auto view = stage::mixes::Mixes(svc);
    if (!view || view->Slots.size() != 28) {
      std::fprintf(stderr, "mixes_bench: the page is not what the fixture says: %s\n",
                   view ? "not 28 slots" : view.error().Message().c_str());
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) { bench::BuildOnce(st, F()); }

void BM_Mixes(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(stage::mixes::Mixes(f.svc));
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("Mixes", BM_Mixes));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Build", {{"Mixes", 2}}));
}
