// A tester waits for the preview of a problem report: Build takes the last
// 300 lines of a full 256 KiB recent log and scrubs them; an error report's
// stack of 6,000 bytes is scrubbed with 500 learned names (channels, people,
// the console). Goal: each within 50 ms. Prints the time of each and, at the
// end, both against the goal.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/base/log.h"
#include "internal/betareport/report.h"
#include "internal/telemetry/scrub.h"

namespace {

using namespace tovanel;

// A full recent log of engine lines, with addresses, tokens and paths in them.
base::RecentLog& FullLog() {
  static base::RecentLog* log = [] {
    auto* r = new base::RecentLog(base::RecentLog::kProcessBound);
    for (int i = 0; r->Size() < base::RecentLog::kProcessBound - 400 || i < 3000; ++i) {
      r->Write(fmt::format(
          "time=2026-01-31T20:15:{:02}.041+01:00 level=INFO msg=\"relay: client joined\" client=192.168.1.{}:{} "
          "session=tok_{:08x} path=/home/tech/src/tovanel/internal/relay/udp.cpp url=https://cloud.tovanel.app/x?k={}\n",
          i % 60, i % 250, 10000 + i, i * 7919, i));
    }
    return r;
  }();
  return *log;
}

std::string Stack() {
  std::string s;
  for (int i = 0; s.size() < 6000; ++i) {
    s += fmt::format("tovanel::relay::UDP::Core::FromClient{}()\n\t/home/tech/src/tovanel/internal/relay/udp.cpp:{}\n",
                     i, 100 + i);
  }
  s.resize(6000);
  return s;
}

std::vector<std::string> Names() {
  std::vector<std::string> n;
  for (int i = 0; i < 500; ++i) n.push_back(fmt::format("Channel Name {} Ünïcode", i));
  return n;
}

void Preview(benchmark::State& state) {
  const base::RecentLog& log = FullLog();
  for (auto _ : state) benchmark::DoNotOptimize(betareport::BuildFrom("the faders froze after 10.0.0.5 dropped", log));
}

void ScrubStack(benchmark::State& state) {
  const std::string stack = Stack();
  const std::vector<std::string> names = Names();
  for (auto _ : state) benchmark::DoNotOptimize(telemetry::Scrub(stack, names));
}

void PrintGoal(const tovanel::bench::TimesReporter& times) {
  std::printf("\n");
  for (const auto& [name, ms] : times.All()) {
    std::printf("%s: %.2f ms (goal: 50 ms) %s\n", name.c_str(), ms, ms <= 50 ? "met" : "NOT MET");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Preview", Preview)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ScrubStack", ScrubStack)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovanel::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintGoal(reporter);
  benchmark::Shutdown();
  return 0;
}
