// Comparing a backup with the console.
//
// A console-sized backup (6,000 nodes of 5 settings: 30,000 values) is kept
// in a backup folder, and the state cache holds every one of its settings,
// one in a hundred of them changed. The comparison (loading the backup,
// flattening it, one cache look-up and one likeness test per setting, the
// sort of what differs) is set against one flattening of the same backup
// with Backup::Values, the work it cannot do without; the goal is within
// twice that.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench consoleweb_bench
//   build/bench/bench/consoleweb_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/goal_reporter.h"
#include "bench/scratch.h"
#include "internal/base/files.h"
#include "internal/console/backup.h"
#include "internal/console/backups.h"
#include "internal/console/web/internal.h"
#include "internal/state/cache.h"

namespace {

using namespace tovanel;

constexpr int kNodes = 6000;
constexpr int kParams = 5;
const char* const kTops[] = {"ch", "aux", "bus", "main", "mtx", "dca", "mgrp", "fx", "io"};
constexpr const char* kID = "20260301-200000";

struct Fixture {
  bench::Scratch dir{"consoleweb-bench"};
  std::shared_ptr<console::Backups> store = std::make_shared<console::Backups>();
  console::web::Context pages;
  console::Backup backup;

  Fixture() {
    pages.State = std::make_shared<state::Cache>();
    store->Dir = dir.dir + "/backups";
    pages.Backups = store;
    backup.Name = "Sunday";
    backup.Console = "Bench S1";
    int value = 0;
    for (int n = 0; n < kNodes; ++n) {
      const std::string node = std::string("/") + kTops[n % 9] + "/" + std::to_string(n / 9 + 1);
      std::string bulk;
      for (int p = 0; p < kParams; ++p, ++value) {
        const double stored = (value % 97) - 48.5;
        bulk += (p ? ",p" : "p") + std::to_string(p) + "=" + std::to_string(stored);
        const double now = value % 100 == 0 ? stored + 3 : stored;
        pages.State->Set(node + "/p" + std::to_string(p), now, "", "dump");
      }
      backup.Nodes.push_back({node, bulk});
    }
    if (base::EnsureDir(store->Dir, 0750) ||
        base::WriteFileAtomic(store->Dir + "/" + kID + ".json", backup.ToJSON(), 0640)) {
      std::fprintf(stderr, "can't write the backup\n");
    }
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_Values(benchmark::State& st) {
  Fixture& f = Shared();
  for (auto _ : st) benchmark::DoNotOptimize(f.backup.Values());
}

void BM_Load(benchmark::State& st) {
  Fixture& f = Shared();
  for (auto _ : st) benchmark::DoNotOptimize(f.store->Load(kID));
}

void BM_Differences(benchmark::State& st) {
  Fixture& f = Shared();
  size_t found = 0;
  for (auto _ : st) {
    auto c = console::web::detail::Differences(f.pages, kID);
    if (!c) {
      st.SkipWithError(c.error().Message().c_str());
      return;
    }
    found = c->Differences.size();
    benchmark::DoNotOptimize(c);
  }
  st.counters["differences"] = static_cast<double>(found);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Repeated(benchmark::RegisterBenchmark("Values/30000", BM_Values));
  bench::Repeated(benchmark::RegisterBenchmark("Load/30000", BM_Load));
  bench::Repeated(benchmark::RegisterBenchmark("Differences/30000", BM_Differences));
  bench::GoalReporter reporter([](const std::string& name, const bench::Times& times) {
    if (name != "Differences/30000") return 0.0;
    auto base = times.find("Values/30000");
    if (base == times.end()) return 0.0;
    return 2 * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
