// Every stage planner takes one sourcetypes::Set per operation, and the
// store reads, decodes and merges its file each time. Snapshot of a full
// store (80 types: the 24 built-in ones edited, and 56 of the user's own
// with presets) plus For over a band of 40 sources must stay within 2x of
// reading and decoding the file alone. Prints the time of each and, at the
// end, the ratio against the goal.

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/sourcetypes/store.h"

namespace {

using namespace tovanel;

struct Fixture {
  std::string dir;
  sourcetypes::Store store;
  size_t bytes = 0;
  band::File band;

  Fixture() {
    char tmpl[] = "/tmp/sourcetypes_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
    store.File = dir + "/source-types.json";
    for (auto& t : sourcetypes::Defaults()) {
      t.About += " (edited)";
      if (!store.Save(t)) std::exit(1);
    }
    const auto kick = sourcetypes::Defaults()[0];
    for (int i = 0; i < 56; ++i) {
      sourcetypes::Type t{.ID = fmt::format("own-{}", i), .Name = fmt::format("Own type {}", i), .Group = "other",
                          .About = "a type of the user's own", .Color = {1 + i % 18, i % 2 == 0},
                          .Treatment = kick.Treatment, .Presets = kick.Presets, .Crest = 14};
      if (auto s = store.Save(t); !s) {
        std::fprintf(stderr, "the bench's store: %s\n", s.error().Message().c_str());
        std::exit(1);
      }
    }
    bytes = base::ReadFile(store.File)->size();

    const char* roles[] = {"Drums", "Bass", "Guitar", "Keys", "Vocals", "Fiddle", "Sax", "Pastor"};
    const char* names[] = {"Kick In", "Snare", "OH L", "DI", "Lead Vox", "Mic", "Tpt", "Lectern"};
    for (int m = 0; m < 8; ++m) {
      band::Musician mu{.Name = fmt::format("Player {}", m + 1), .Role = roles[m], .Sings = m == 4 ? "lead" : ""};
      for (int s = 0; s < 5; ++s) {
        band::Source src{.Name = fmt::format("{} {}", names[(m + s) % 8], s + 1), .Kind = s == 4 ? "vocal-mic" : ""};
        if (s == 2) src.SourceType = fmt::format("own-{}", m);
        mu.Sources.push_back(std::move(src));
      }
      band.Musicians.push_back(std::move(mu));
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void ReadAndDecode(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = base::ReadFile(F().store.File);
    std::vector<sourcetypes::Type> types;
    base::Error err = base::DecodeJSONWith(*bytes, 0, [&](const base::Json& j) { base::ReadField(j, "types", types); });
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(types);
  }
}

void SnapshotAndFor(benchmark::State& state) {
  for (auto _ : state) {
    auto [set, err] = F().store.Snapshot();
    int64_t ranks = 0;
    for (const auto& p : sourcetypes::Sources(F().band)) ranks += set.For(p.Musician, *p.Source).Order;
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(ranks);
  }
}

void PrintRatio(const bench::TimesReporter& times) {
  auto read = times.Time("ReadAndDecode"), snap = times.Time("SnapshotAndFor");
  if (!read || !snap) return;
  const double ratio = *snap / *read;
  std::printf("\nstore of 80 types, %zu bytes: read and decode %.1f us, Snapshot + For x40 %.1f us: %.2fx (goal: within 2x) %s\n",
              F().bytes, *read, *snap, ratio, ratio <= 2 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("ReadAndDecode", ReadAndDecode)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SnapshotAndFor", SnapshotAndFor)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  F();  // the store is written before any timing starts
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
