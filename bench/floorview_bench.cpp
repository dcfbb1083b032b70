// The floorplan page builds its whole view on every request, the re-patch
// plan and the cable runs included. On a console-sized cache (30,336
// values, bench/stage_fixture.h) with a band of 40 sources on four stage
// boxes of the current venue's floorplan, one view (with the re-patch count, and with no console
// to re-read the device status from, so the device reads are not timed)
// must stay within 2x of one assistant::Build of the same values.
// Prints each case's best and median against its goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/stage_fixture.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/state/cache.h"

namespace {

using namespace tovanel;

struct Fixture : bench::StageFixture {
  Fixture() : StageFixture("floorview_bench") {
    cache->Set("/$stat/A/dev", std::string("SD16,SD16"), "", "dump");
    cache->Set("/$stat/B/dev", std::string("SD16,SD16"), "", "dump");
    std::string band = "band: Forty\nstage: {width_m: 12, depth_m: 8}\nmusicians:\n";
    for (int p = 0; p < 10; ++p) {
      band += fmt::format("  - name: Player {}\n    role: guitar\n    position: {{x_m: {}, y_m: 2}}\n    sources:\n",
                          p + 1, p - 5);
      for (int s = 0; s < 4; ++s) {
        const int n = p * 4 + s;
        band += fmt::format("      - {{name: Src {}, kind: di, port: {}.{}, channel: {}}}\n", n + 1,
                            n < 32 ? "A" : "B", n % 32 + 1, n + 1);
      }
    }
    std::string drops;
    for (int b = 0; b < 4; ++b) {
      drops += fmt::format(
          R"({}{{"id": "d{}", "label": "Box {}", "port": "{}", "chain": {}, "model": "SD16", "first": {}, "last": {},
             "at": {{"x": {}, "y": 0.3}}}})",
          b ? "," : "", b + 1, b + 1, b < 2 ? "A" : "B", b % 2 + 1, b % 2 * 16 + 1, b % 2 * 16 + 16, 0.2 + b * 0.2);
    }
    const std::string venues = R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
      "width": 1000, "height": 800, "drops": [)" + drops + R"(], "console": {"model": "wing", "at": {"x": 0.5, "y": 0.9}}}}]})";
    svc.Venues = std::make_shared<stage::floor::Venues>();
    svc.Venues->File = dir + "/venues.json";
    if (base::WriteFileAtomic(svc.Venues->File, venues, 0640)) std::exit(1);
    UseBand(band);
    auto view = stage::views::FloorplanPage(svc);
    if (!view || (*view)["players"].size() != 10) {
      std::fprintf(stderr, "floorview_bench: the view is not what the fixture says\n");
      std::exit(1);
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Build(benchmark::State& st) { bench::BuildOnce(st, F()); }

void BM_Floorplan(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) benchmark::DoNotOptimize(stage::views::FloorplanPage(f.svc));
}

}  // namespace

int main(int argc, char** argv) {
  bench::Repeated(benchmark::RegisterBenchmark("Build", BM_Build));
  bench::Repeated(benchmark::RegisterBenchmark("Floorplan", BM_Floorplan));
  return bench::RunWithGoals(argc, argv, bench::MultiplesOf("Build", {{"Floorplan", 2}}));
}
