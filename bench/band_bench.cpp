// The band file in use is read for almost every stage page: the services'
// band::Cache (LoadCached below) must answer a hit (one read of its folder's
// notes and one deep copy) at least 10 times faster than Load reads, parses and validates
// the file. The file is a large act's:
// 40 musicians with 120 sources between them (each with console settings),
// a playback rig, equipment, a mix plan, 6 stage boxes and a power plan.
// Prints the time of each and, at the end, Load / LoadCached against the goal.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/goal_reporter.h"
#include "internal/band/cache.h"
#include "internal/band/file.h"

namespace {

using namespace tovanel;

band::File LargeBand() {
  band::File f;
  f.Band = "The Big Band";
  f.Updated = "2026-05-01";
  f.Stage = {.WidthM = 14, .DepthM = 10};
  const char* roles[] = {"vocals", "guitar", "bass", "keys", "drums", "fiddle"};
  for (int m = 0; m < 40; ++m) {
    band::Musician mu{.Name = fmt::format("Player {:02}", m + 1), .Role = roles[m % 6]};
    mu.Position = {.XM = -6.5 + 0.33 * m, .YM = 1.0 + (m % 8), .Facing = 0};
    mu.Power.push_back({.Outlets = 1 + m % 2, .Watts = 60, .For = "pedalboard", .Assumed = m % 3 == 0});
    mu.Monitor = band::Monitor{.Type = m % 2 ? "iem" : "wedge", .Mix = fmt::format("Mix {}", m + 1)};
    for (int s = 0; s < 3; ++s) {
      const int n = m * 3 + s;
      band::Source src{.Name = fmt::format("Input {}", n + 1), .Kind = s == 0 ? "vocal-mic" : "di",
                       .Mic = s == 0 ? "SM58" : "", .Port = fmt::format("{}.{}", "ABC"[n / 48 % 3], n % 48 + 1),
                       .Channel = n + 1, .Buses = {"VOX", "ALL"}, .PreampDB = 20.5};
      src.Settings = {{.Set = "dyn/ratio", .To = band::AnyValue(base::Json(3))},
                      {.Set = "eq/1g", .To = band::AnyValue(base::Json(-2.5))},
                      {.Set = "eq/mdl", .To = band::AnyValue(base::Json("PEQ"))}};
      mu.Sources.push_back(std::move(src));
    }
    f.Musicians.push_back(std::move(mu));
  }
  f.Playback = band::Playback{.Operator = "Player 01", .Position = {.XM = 5, .YM = 9}};
  f.Playback->Sources.push_back({.Name = "Click", .Kind = "playback", .Port = "USB.1", .IEMOnly = true});
  for (int e = 0; e < 10; ++e) {
    f.Equipment.push_back({.Name = fmt::format("Wedge {}", e + 1), .Kind = "wedge", .Position = {.XM = -5.0 + e, .YM = 0.5}});
  }
  f.Mix = band::Mix{.Groups = {"DRUMS", "VOX"}};
  for (int b = 0; b < 8; ++b) {
    f.Mix->Buses.push_back({.Name = fmt::format("BUS{}", b + 1), .Purpose = "group", .Sources = {"input 1*", "input 2?"},
                            .House = true});
  }
  for (int b = 0; b < 6; ++b) {
    f.StageBoxes.push_back({.Port = std::string(1, "ABC"[b / 2]), .Model = b % 2 ? "SD16" : "S32", .CableM = 30});
  }
  f.PowerPlan = power::Plan{.Circuits = {{.ID = "c1", .Name = "Stage left", .Breaker = 16}}};
  return f;
}

struct Fixture {
  std::string dir, path;
  size_t bytes = 0;
  Fixture() {
    char tmpl[] = "/tmp/band_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/band.yaml";
    auto yaml = LargeBand().YAML();
    bytes = yaml->size();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(yaml->data(), 1, yaml->size(), out);
    std::fclose(out);
    // Old enough for the cache to trust it.
    struct timespec past[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), past, 0);
    band::Parsed p = band::Load(path);
    if (!p.file || p.err) {
      std::fprintf(stderr, "the bench's band file: %s\n", p.err.Message().c_str());
      std::exit(1);
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void Load(benchmark::State& state) {
  for (auto _ : state) {
    band::Parsed p = band::Load(F().path);
    benchmark::DoNotOptimize(p);
  }
}

void LoadCached(benchmark::State& state) {
  band::Cache cache;
  (void)cache.Load(F().path);  // the first read fills the cache
  for (auto _ : state) {
    band::Parsed p = cache.Load(F().path);
    benchmark::DoNotOptimize(p);
  }
}

void Clone(benchmark::State& state) {
  const band::File f = *band::Load(F().path).file;
  for (auto _ : state) {
    band::File c = f.Clone();
    benchmark::DoNotOptimize(c);
  }
}

void PrintRatio(const bench::TimesReporter& times) {
  auto load = times.Time("Load"), hit = times.Time("LoadCached");
  if (!load || !hit) return;
  const double ratio = *load / *hit;
  // Times are in the benchmarks' unit, microseconds.
  std::printf("\nband file of %zu bytes: Load %.1f us, LoadCached hit %.1f us: a hit is %.0fx faster (goal: 10x) %s\n",
              F().bytes, *load, *hit, ratio, ratio >= 10 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Load", Load)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("LoadCached", LoadCached)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Clone", Clone)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
