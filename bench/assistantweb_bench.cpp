// The signal chain page asks for its chain again after every change: GET
// /api/chain?from=ch.1 on the simulator's full console with every channel
// routed to the main and four buses, against one ChainFrom of the same
// strip on the same model; the goal is within 1.5 times that.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench assistantweb_bench
//   build/bench/bench/assistantweb_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "bench/goal_reporter.h"
#include "internal/assistant/chain.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/assistant/web/web.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/snapshot.h"

namespace {

using namespace tovanel;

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
  bench::Repeated(benchmark::RegisterBenchmark("ChainFrom/ch.1", BM_ChainFrom));
  bench::Repeated(benchmark::RegisterBenchmark("ChainRoute/ch.1", BM_ChainRoute));
  bench::GoalReporter reporter([](const std::string& name, const bench::Times& times) {
    if (name != "ChainRoute/ch.1") return 0.0;
    auto base = times.find("ChainFrom/ch.1");
    if (base == times.end()) return 0.0;
    return 1.5 * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
