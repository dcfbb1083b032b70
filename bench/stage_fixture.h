#pragma once
// The console and stage service the stage page benchmarks run against.
//
// ConsoleCache: a console-sized cache as a full read leaves it, 64 strips of
// 474 values each, 30,336 in all: each strip's name, fader, mute, pan,
// input routing, main send, low cut, dynamics, equaliser, matrix and bus
// sends, then the rest of its parameters.
//
// StageFixture: that cache behind an assistant service, a stage service on
// it and a fresh folder for the benchmark's files. UseBand writes a band
// file there and puts it on the service.
//
//   struct Fixture : bench::StageFixture {
//     Fixture() : StageFixture("floorview_bench") { UseBand(text); }
//   };

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/assistant/service.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::bench {

std::shared_ptr<state::Cache> ConsoleCache();

struct StageFixture {
  std::shared_ptr<state::Cache> cache = ConsoleCache();
  std::shared_ptr<assistant::Service> change = std::make_shared<assistant::Service>();
  stage::Service svc;
  // A new folder /tmp/<name>_XXXXXX; the benchmark exits if it cannot be made.
  std::string dir;

  explicit StageFixture(const std::string& name);

  // Writes text to <dir>/band.yaml and puts that file on the service with
  // the cache. A band file written less than 2 s ago is parsed again on
  // every load (its time stamp may not show a change yet); a show's file is
  // older, so this one is dated a minute back.
  void UseBand(const std::string& text);
};

// The yardstick of the stage benches' goals: one assistant::Build of the
// fixture's console values.
inline void BuildOnce(benchmark::State& st, const StageFixture& f) {
  const std::shared_ptr<const assistant::Values> values = f.change->Model().Values;
  for (auto _ : st) benchmark::DoNotOptimize(assistant::Build(values));
}

}  // namespace tovanel::bench
