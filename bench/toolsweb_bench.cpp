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
// The signal chain page asks for its chain again after every change: GET
// /api/chain?from=ch.1 on the simulator's full console with every channel
// routed to the main and four buses, against one ChainFrom of the same
// strip on the same model; the goal is within 1.5 times that.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench toolsweb_bench
//   build/bench/bench/toolsweb_bench

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/goal_reporter.h"
#include "bench/scratch.h"
#include "internal/assistant/chain.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/assistant/web/web.h"
#include "internal/base/files.h"
#include "internal/console/backup.h"
#include "internal/console/backups.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/console/web/internal.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/snapshot.h"

namespace {

using namespace tovanel;

constexpr int kNodes = 6000;
constexpr int kParams = 5;
const char* const kTops[] = {"ch", "aux", "bus", "main", "mtx", "dca", "mgrp", "fx", "io"};
constexpr const char* kID = "20260301-200000";

struct Fixture {
  bench::Scratch dir{"toolsweb-bench"};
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

// The simulator's console in a state cache, as a full read leaves it, with
// every channel on the main and on four buses and the buses on the main.
struct ChainFixture {
  std::shared_ptr<state::Cache> cache = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> stage = std::make_shared<stage::Service>();
  httpd::Router table;

  ChainFixture() {
    auto snap = wingsim::Builtin();
    if (!snap) {
      std::fprintf(stderr, "built-in tree: %s\n", snap.error().Message().c_str());
      std::exit(1);
    }
    for (const auto& [path, reply] : snap->Leaves) {
      osc::Message m = reply.Message(path);
      if (auto n = wing::SettableInt(m)) {
        cache->Set(path, static_cast<double>(*n), "", "dump");
      } else if (!m.Args.empty()) {
        cache->Set(path, m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0]) ? m.Args.back() : m.Args[0],
                   "", "dump");
      }
    }
    for (int n = 1; n <= 40; ++n) {
      const std::string p = "/ch/" + std::to_string(n);
      cache->Set(p + "/main/1/on", 1.0, "", "dump");
      for (int b = 1; b <= 4; ++b) {
        cache->Set(p + "/send/" + std::to_string(b) + "/on", 1.0, "", "dump");
        cache->Set(p + "/send/" + std::to_string(b) + "/lvl", -6.0, "", "dump");
      }
    }
    for (int b = 1; b <= 16; ++b) cache->Set("/bus/" + std::to_string(b) + "/main/1/on", 1.0, "", "dump");
    change->Cache = cache;
    stage->Assistant = change;
    assistant::web::Register({.Stage = stage, .State = cache})(table);
  }
};

ChainFixture& SharedChain() {
  static ChainFixture f;
  return f;
}

void BM_ChainFrom(benchmark::State& st) {
  ChainFixture& f = SharedChain();
  const auto memo = f.change->SharedModel();
  const assistant::Strip& ch = *memo->Model().StripAt("/ch/1");
  size_t nodes = 0;
  for (auto _ : st) {
    assistant::Chain c = memo->Model().ChainFrom(ch);
    nodes = c.Nodes.size();
    benchmark::DoNotOptimize(c);
  }
  st.counters["nodes"] = static_cast<double>(nodes);
}

void BM_ChainRoute(benchmark::State& st) {
  ChainFixture& f = SharedChain();
  size_t bytes = 0;
  for (auto _ : st) {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/chain?from=ch.1");
    f.table.Serve(w, *r);
    if (w.Code() != 200) {
      st.SkipWithError(w.Body().c_str());
      return;
    }
    bytes = w.Body().size();
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::Repeated(benchmark::RegisterBenchmark("Values/30000", BM_Values));
  bench::Repeated(benchmark::RegisterBenchmark("Load/30000", BM_Load));
  bench::Repeated(benchmark::RegisterBenchmark("Differences/30000", BM_Differences));
  bench::Repeated(benchmark::RegisterBenchmark("ChainFrom/ch.1", BM_ChainFrom));
  bench::Repeated(benchmark::RegisterBenchmark("ChainRoute/ch.1", BM_ChainRoute));
  bench::GoalReporter reporter([](const std::string& name, const bench::Times& times) {
    const char* against = name == "Differences/30000" ? "Values/30000" : name == "ChainRoute/ch.1" ? "ChainFrom/ch.1" : "";
    const double times_over = name == "Differences/30000" ? 2 : 1.5;
    auto base = times.find(against);
    if (base == times.end()) return 0.0;
    return times_over * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
